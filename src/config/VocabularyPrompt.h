#pragma once

#include <QString>

namespace tv {

// Where the on-device decoder's prompt comes from: the user's vocabulary, which reloads its file
// when it changed and returns "" when there is nothing to send. Asked on the GUI thread before
// each transcription and each live stream.
class VocabularyPrompt {
public:
    virtual ~VocabularyPrompt() = default;
    virtual QString initialPromptText() = 0;
};

}  // namespace tv
