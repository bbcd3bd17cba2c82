#pragma once

#include "FuzzSupport.h"

// One of the dictionary files as another editor left it: written to the scratch folder, loaded,
// then used as the dictation path uses it.
template <class Dictionary, class Use>
int fuzzDictionaryFile(const uint8_t* data, size_t size, const QString& name, Use use) {
    const QString path = tv::fuzz::writeScratchFile(name, tv::fuzz::bytes(data, size));
    Dictionary dictionary(path);
    use(dictionary);
    return 0;
}
