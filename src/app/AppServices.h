#pragma once

#include "app/SessionFacilities.h"
#include "base/CloudASRBackend.h"
#include "config/Choices.h"
#include "config/LocalLLMChoice.h"
#include "config/Polisher.h"
#include "config/Provider.h"
#include "config/VocabularyPrompt.h"
#include "config/VocabularySource.h"
#include "history/TranscriptMetadata.h"
#include "insertion/TextInjector.h"
#include "refinement/SmartCorrections.h"
#include "refinement/WordReplacements.h"
#include "shell/MenuBarSources.h"
#include "shell/OnboardingWindowModel.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace tv {

class Accessibility;
class AudioCapture;
class DesktopServices;
class SettingsDialogs;
class HotKeyBackend;
class WhisperRuntime;
class Workspace;

// --- What the application object uses of the dictionary files, the history and the LLM runtime.
// The real classes live in their own layers; thin adapters bring them to these operations.

// A user-editable file with a default content.
class EditableDictionary {
public:
    virtual ~EditableDictionary() = default;
    // Writes the default content when the file is missing; the file's path in every case.
    virtual QString ensureFileExists() = 0;
    virtual void reload() = 0;
    virtual void reloadIfChanged() = 0;
};

class VocabularyService : public EditableDictionary, public VocabularyPrompt, public VocabularySource {
public:
    void reloadIfChanged() override = 0;  // one reload for both bases
};

class WordReplacementService : public EditableDictionary {
public:
    // Every rule that compiled, in file order.
    virtual QString apply(const QString& text) = 0;
    // Every rule in file order, as the polish hints read them.
    virtual QList<WordReplacementRule> rules() const = 0;
};

class SmartCorrectionService : public EditableDictionary {
public:
    virtual QList<SmartCorrectionsRule> corrections() const = 0;
};

class LearnerService {
public:
    virtual ~LearnerService() = default;
    virtual void record(const QString& raw, const QString& polished) = 0;
    // Reads its file again, writing nothing: for after Clear All.
    virtual void reload() = 0;
};

class HistoryService : public RecentTranscriptSource {
public:
    // The save's failure, if any; the entry is kept and listed either way.
    virtual std::optional<QString> append(const HistoryEntry& entry) = 0;
    // The save's failure, if any; then the entries stay.
    virtual std::optional<QString> clear() = 0;
    // Reads its file again, writing nothing: for after Clear All.
    virtual void reload() = 0;
};

using TranscriptMetadataRecord = TranscriptMetadata;

class MetadataService {
public:
    virtual ~MetadataService() = default;
    // The written file, or none (writing disabled, or a failure logged inside).
    virtual std::optional<QString> save(const TranscriptMetadataRecord& record) = 0;
};

class SearchIndexService {
public:
    virtual ~SearchIndexService() = default;
    virtual bool upsert(const TranscriptMetadataRecord& record) = 0;
    // Returns at once; a worker rebuilds the index from the store's files when they do not match
    // it, then calls `rebuilt` (on that worker). Searches and upserts go on meanwhile.
    virtual void refreshFromDisk(MetadataService& store, std::function<void()> rebuilt) = 0;
    // Releases the database file, so that it can be deleted.
    virtual void close() = 0;
};

// The on-device LLM's model cache.
class LocalLLMService {
public:
    virtual ~LocalLLMService() = default;
    virtual bool isLoaded(LocalLLMChoice choice) const = 0;
    virtual bool isModelOnDisk(LocalLLMChoice choice) const = 0;
    // Loads the model into the shared cache in the background; returns at once.
    virtual void preload(LocalLLMChoice choice) = 0;
};

// A new backend for one cloud dictation, or null when this build has none for the provider.
using CloudBackendFactory = std::function<std::shared_ptr<CloudASRBackend>(
    Provider provider, VolcengineMode mode, std::shared_ptr<VocabularySource> vocabulary)>;

// Everything the application object is built from: the real session's services from main(),
// fakes in tests. Pointers are borrowed and must outlive the application object; an empty
// factory means the service is absent and its steps are skipped.
struct AppServices {
    std::shared_ptr<HotKeyBackend> hotKeys;
    std::shared_ptr<AudioCapture> audioCapture;
    std::shared_ptr<WhisperRuntime> whisperRuntime;
    Workspace* workspace = nullptr;
    Accessibility* accessibility = nullptr;
    TextInjector::Services insertion;
    DesktopServices* desktop = nullptr;
    // The settings window's folder and file choosers and alerts. Unset: QFileDialog and QMessageBox.
    SettingsDialogs* settingsDialogs = nullptr;
    // What each desktop facility uses in this session and what is missing (Wayland); an X11
    // session, the default, has everything.
    SessionFacilities facilities;

    std::function<std::shared_ptr<VocabularyService>()> makeVocabulary;
    std::function<std::shared_ptr<WordReplacementService>()> makeWordReplacements;
    std::function<std::shared_ptr<SmartCorrectionService>()> makeSmartCorrections;
    std::function<std::unique_ptr<HistoryService>()> makeHistory;
    std::function<std::unique_ptr<MetadataService>(const QString& directory)> makeMetadataStore;
    std::function<std::unique_ptr<SearchIndexService>()> makeSearchIndex;
    std::function<std::unique_ptr<LearnerService>()> makeShadowLearner;
    std::shared_ptr<LocalLLMService> localLLM;
    CloudBackendFactory makeCloudBackend;
    // The search window over the index, with its two callbacks (copy a text, reveal a file name).
    std::function<void(SearchIndexService&, std::function<void(const QString&)> onCopy,
                       std::function<void(const QString&)> onReveal)>
        showSearchWindow;
    // Hands the index to the search window when one was made: it recounts and searches again.
    std::function<void(SearchIndexService&)> refreshSearchWindow;
    // What the onboarding window asks of the desktop (the microphone); empty: no onboarding
    // window in this build. Accessibility trust and the settings pages come from the members above.
    std::function<OnboardingServices()> onboardingServices;
    // Asks before a clear-all; empty: a message box.
    std::function<bool()> confirmClearAll;
};

}  // namespace tv
