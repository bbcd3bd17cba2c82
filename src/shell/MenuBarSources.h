#pragma once

#include "config/Choices.h"
#include "config/Provider.h"
#include "config/Snippet.h"
#include "history/TranscriptHistory.h"
#include "platform/audio/AudioCapture.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace tv {

// One recent transcript as the menu shows it and the history keeps it.
using HistoryEntry = TranscriptHistory::Entry;

// Where the menu reads the recent transcripts; newest first.
class RecentTranscriptSource {
public:
    virtual ~RecentTranscriptSource() = default;
    virtual QList<HistoryEntry> entries() const = 0;
};

// The audio inputs and the user's choice, as the microphone submenu needs them.
class MicrophoneChoices {
public:
    virtual ~MicrophoneChoices() = default;
    virtual void refresh() = 0;
    virtual std::vector<AudioInputInfo> devices() const = 0;
    virtual QString selectedDeviceName() const = 0;
    virtual std::optional<QString> selectedUID() const = 0;
    virtual void setSelectedUID(const std::optional<QString>& uid) = 0;
};

// The commands the menu hands to the application object.
class MenuBarActionHandler {
public:
    virtual ~MenuBarActionHandler() = default;
    virtual void openPreferences() = 0;
    virtual void openOnboarding() = 0;
    virtual void openArchiveDirectory() = 0;
    virtual void openVocabularyFile() = 0;
    virtual void openSmartCorrectionsFile() = 0;
    virtual void openWordReplacementsFile() = 0;
    virtual void openSearchHistoryWindow() = 0;
    virtual void copyHistoryEntry(const HistoryEntry& entry) = 0;
    virtual void clearHistory() = 0;
    virtual void selectModel(ModelChoice choice) = 0;
    virtual void selectASRProvider(Provider provider) = 0;
    virtual void selectLLMProvider(Provider provider) = 0;
    virtual void selectLLMEndpoint(const QUuid& id) = 0;
    virtual void injectSnippet(const Snippet& snippet) = 0;
    virtual void toggleLaunchAtLogin() = 0;
    virtual void showLastError() = 0;
};

}  // namespace tv
