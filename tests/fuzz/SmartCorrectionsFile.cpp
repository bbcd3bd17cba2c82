#include "DictionaryFiles.h"

#include "refinement/SmartCorrections.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzDictionaryFile<tv::SmartCorrections>(
        data, size, QStringLiteral("smart_corrections.txt"),
        [](tv::SmartCorrections& s) { (void)s.aliasHints(); });
}
