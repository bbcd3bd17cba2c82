#include "DictionaryFiles.h"

#include "refinement/Vocabulary.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzDictionaryFile<tv::Vocabulary>(data, size, QStringLiteral("vocabulary.txt"), [](tv::Vocabulary& v) {
        (void)v.initialPromptText();
    });
}
