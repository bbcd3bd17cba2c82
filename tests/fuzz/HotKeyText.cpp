// A style's stored hot key, as a hand-edited settings file may hold it.
#include "FuzzSupport.h"

#include "shell/HotKeyBinding.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto binding = tv::HotKeyBinding::fromRawString(QString::fromUtf8(tv::fuzz::bytes(data, size)));
    if (!binding) return 0;
    (void)binding->displayName();
    (void)binding->registrationKey();
    (void)binding->chordKeyAndModifiers();
    // What is read back is stored the same way again.
    if (tv::HotKeyBinding::fromRawString(binding->rawString()) != binding) std::abort();
    return 0;
}
