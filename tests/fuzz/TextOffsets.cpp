// Offsets an application reports over AT-SPI against its text: 8 bytes of offset (the count the
// application claims, then the offset), the rest is the text as UTF-16.
#include "FuzzSupport.h"

#include "platform/atspi/TextOffsets.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tv::atspi;
    if (size < 8) return 0;
    qint32 reported = 0;
    qint32 offset = 0;
    std::memcpy(&reported, data, 4);
    std::memcpy(&offset, data + 4, 4);
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data + 8), qsizetype((size - 8) / 2));
    const OffsetUnit unit = offsetUnitFor(text, reported);
    (void)codePointCount(text);
    for (const OffsetUnit u : {unit, OffsetUnit::CodePoints, OffsetUnit::Utf16}) {
        const auto utf16 = toUtf16(text, offset, u);
        const auto back = fromUtf16(text, offset, u);
        // An offset inside the text that maps to UTF-16 maps back to itself.
        if (utf16 && *utf16 <= text.size()) {
            const auto again = fromUtf16(text, *utf16, u);
            if (again && *again != offset) std::abort();
        }
        (void)back;
    }
    return 0;
}
