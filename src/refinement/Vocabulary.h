#pragma once

#include "config/VocabularyPrompt.h"
#include "config/VocabularySource.h"
#include "refinement/DictionaryFile.h"

#include <QStringList>

#include <optional>

namespace tv {

// The user's terms in "vocabulary.txt": what recognition and polishing should spell the user's
// way. Notices outside edits by the file's modification time and builds the on-device decoder
// prompt from the list. GUI thread only.
class Vocabulary final : public VocabularyPrompt, public VocabularySource, public DictionaryList<QString> {
public:
    static constexpr int kPromptCharacterCap = 400;

    // Without a path the file is "vocabulary.txt" in the data root as it is now.
    explicit Vocabulary(std::optional<QString> filePath = std::nullopt);

    static QString defaultFilePath();
    static QString defaultFileText();

    void reloadIfChanged() override { DictionaryList::reloadIfChanged(); }
    QStringList currentEntries() const override { return items_; }
    // Trims, drops empty terms and later case-insensitive duplicates, then rewrites the file; the
    // failure of the write, if any.
    std::optional<QString> setEntries(const QStringList& newEntries);
    // False for a term the file would read back as something else: one starting with "#" (a
    // comment) or holding a line break.
    static bool fileCanHold(const QString& term);
    // "Vocabulary: a, b." within 400 user-perceived characters, or "" with nothing to send.
    QString initialPromptText() override;
};

}  // namespace tv
