#pragma once

#include "app/AppServices.h"
#include "platform/desktop/DesktopServices.h"

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tv::test {

// --- Dictionary files, history and index in memory.

class FakeVocabulary final : public VocabularyService {
public:
    QStringList entries;
    int ensured = 0, reloads = 0;
    QString ensureFileExists() override { ++ensured; return QStringLiteral("/fake/vocabulary.txt"); }
    void reload() override { ++reloads; }
    void reloadIfChanged() override {}
    QString initialPromptText() override { return {}; }
    QStringList currentEntries() const override { return entries; }
};

// Replaces each `from` by its `to`, literally.
class FakeWordReplacements final : public WordReplacementService {
public:
    QList<std::pair<QString, QString>> list;
    int ensured = 0, reloads = 0;
    QString ensureFileExists() override { ++ensured; return QStringLiteral("/fake/word_replacements.txt"); }
    void reload() override { ++reloads; }
    void reloadIfChanged() override {}
    QString apply(const QString& text) override;
    QList<WordReplacementRule> rules() const override;
};

class FakeSmartCorrections final : public SmartCorrectionService {
public:
    QList<SmartCorrectionsRule> hints;
    int ensured = 0;
    QString ensureFileExists() override { ++ensured; return QStringLiteral("/fake/smart_corrections.txt"); }
    void reload() override {}
    void reloadIfChanged() override {}
    QList<SmartCorrectionsRule> corrections() const override { return hints; }
};

class FakeLearner final : public LearnerService {
public:
    QList<std::pair<QString, QString>> recorded;
    int reloaded = 0;
    void record(const QString& raw, const QString& polished) override { recorded.append({raw, polished}); }
    void reload() override { ++reloaded; }
};

class FakeHistory final : public HistoryService {
public:
    QList<HistoryEntry> list;  // newest first
    QList<HistoryEntry> entries() const override { return list; }
    std::optional<QString> saveFailure;  // what every append and clear answers
    int reloaded = 0;
    std::optional<QString> append(const HistoryEntry& entry) override {
        list.prepend(entry);
        return saveFailure;
    }
    std::optional<QString> clear() override {
        if (!saveFailure) list.clear();
        return saveFailure;
    }
    // No file behind it: what a reload finds is nothing.
    void reload() override {
        list.clear();
        ++reloaded;
    }
    QStringList texts() const;
};

class FakeMetadataStore final : public MetadataService {
public:
    QList<TranscriptMetadataRecord> saved;
    std::optional<QString> save(const TranscriptMetadataRecord& record) override;
};

class FakeSearchIndex final : public SearchIndexService {
public:
    int refreshed = 0, closed = 0;
    // The last refresh's callback, for the test to call as a finished rebuild would.
    std::function<void()> rebuilt;
    QList<TranscriptMetadataRecord> upserted;
    bool upsert(const TranscriptMetadataRecord& record) override;
    void refreshFromDisk(MetadataService&, std::function<void()> done) override {
        ++refreshed;
        rebuilt = std::move(done);
    }
    void close() override { ++closed; }
};

class FakeDesktop final : public DesktopServices {
public:
    QList<QUrl> opened;
    QStringList revealed, sounds;
    bool open(const QUrl& url) override { opened.append(url); return true; }
    bool revealFile(const QString& path) override { revealed.append(path); return true; }
    void playSound(const QString& name) override { sounds.append(name); }
};

// --- A cloud backend the test drives: its start and finish wait until the test answers them.
class ScriptedCloudBackend final : public CloudASRBackend {
public:
    // Answered by the test; when `autoStart` is set, start() succeeds at once.
    bool autoStart = true;
    std::optional<QString> startFailure;  // with autoStart: fail with it
    std::optional<TranscriptionOutput> finishResult = TranscriptionOutput{};
    std::optional<QString> finishFailure;
    // finish() waits until cancel(), which fails it, as a service that never answers.
    bool finishWaits = false;
    // Called on the capture thread inside each pushSamples(); set before the recording starts.
    std::function<void()> duringPush;
    // Set to the thread the backend is destroyed on.
    std::shared_ptr<std::atomic<QThread*>> destroyedOn;
    ~ScriptedCloudBackend() override;

    QFuture<void> start(const std::optional<QString>& preferredLanguage) override;
    void pushSamples(std::span<const float> samples) override;
    QFuture<TranscriptionOutput> finish() override;
    void cancel() override;

    // Completes a pending start (autoStart off), and then a finish() that waited for it.
    void completeStart(const std::optional<QString>& failure = std::nullopt);

    std::atomic<long> samplesPushed{0};
    std::atomic<long> samplesBeforeStart{0};
    int starts = 0, finishes = 0, cancels = 0;
    bool started = false;

private:
    std::shared_ptr<QPromise<void>> pendingStart_;
    std::shared_ptr<QPromise<TranscriptionOutput>> pendingFinish_;
    bool finishAfterStart_ = false;  // finish() came while the start was pending
    void settleFinish(QPromise<TranscriptionOutput>& promise);
};

// A polisher factory that answers from a script. Every polish call is recorded; `hold` keeps
// each answer back until release() is called.
class ScriptedPolishers {
public:
    struct Call {
        QString text;
        PolishContext context;
        qint64 atMs = 0;
    };
    ScriptedPolishers();  // registers itself as both factories
    ~ScriptedPolishers();  // unregisters
    std::deque<PolishOutcome> answers;  // taken in order; when empty, echoes "polished: " + text
    bool hold = false;
    void release();
    QList<Call> calls;
    QList<RemotePolisherSettings> remoteSettings;
    int localMade = 0;

private:
    class ScriptedPolisher;
    std::vector<std::function<void()>> held_;
};

}  // namespace tv::test
