#pragma once

#include <QStringList>

namespace tv {

// The user's vocabulary as the cloud backends and the polish context read it: reload the file when
// it changed, then take the terms in file order. The dictionary layer implements it; the cloud
// backends sit beside that layer and reach it only through this. GUI thread only.
class VocabularySource {
public:
    virtual ~VocabularySource() = default;
    virtual void reloadIfChanged() = 0;
    virtual QStringList currentEntries() const = 0;
};

}  // namespace tv
