// One transcript's metadata file; what decodes is saved and decodes back as the same file.
#include "FuzzSupport.h"

#include "history/TranscriptMetadataStore.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto record = tv::TranscriptMetadataStore::decode(tv::fuzz::bytes(data, size));
    if (!record) return 0;
    (void)tv::TranscriptMetadataStore::fileName(*record);
    const QByteArray saved = tv::TranscriptMetadataStore::encode(*record);
    const auto back = tv::TranscriptMetadataStore::decode(saved);
    if (!back || tv::TranscriptMetadataStore::encode(*back) != saved) std::abort();
    return 0;
}
