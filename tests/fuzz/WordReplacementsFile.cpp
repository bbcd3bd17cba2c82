#include "DictionaryFiles.h"

#include "refinement/WordReplacements.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzDictionaryFile<tv::WordReplacements>(
        data, size, QStringLiteral("word_replacements.txt"), [](tv::WordReplacements& w) {
            (void)w.apply(QStringLiteral("teh quick brown fox, kubernetes and GitHub: 3 x 4 = 12 \u00e9t\u00e9 \u4e2d\u6587"));
            (void)w.replacementHints();
        });
}
