#pragma once

#include "base/CycleLogContext.h"
#include "insertion/AccessibilityProbes.h"
#include "insertion/InsertionTypes.h"
#include "platform/InputSources.h"
#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tv {

// Puts finished text into the focused application through the clipboard and a synthetic
// paste, and puts the user's clipboard and input source back afterwards. Paste and clear jobs
// form one strict chain, so two pastes never interleave on the clipboard. Main thread only; the
// outcome detector's look before the paste runs on a thread of its own (see runPaste).
class TextInjector : public QObject {
    Q_OBJECT
public:
    // Borrowed; each must outlive the injector. inputSources, outcomeDetector and frontmost
    // may be null (no switch, an `unknown` outcome, no frontmost application); a null
    // pasteboard or key synthesizer throws std::invalid_argument. The look before a paste
    // (outcomeDetector->capture) runs on a thread of the injector's while this thread works the
    // clipboard and input sources; the detector is called by one thread at a time.
    struct Services {
        Pasteboard* pasteboard = nullptr;
        KeySynthesizer* keys = nullptr;
        InputSourceService* inputSources = nullptr;
        PasteOutcomeDetector* outcomeDetector = nullptr;
        FrontmostApplicationSource* frontmost = nullptr;
        // At most this long between the clipboard write and the paste, with the event loop
        // running, until another program has asked our content for its types
        // (Pasteboard::typeRequests), then kTakenInMarginMs: on GNOME's Wayland the compositor
        // takes our X11 clipboard in that way, and only a running loop answers it (a Ctrl+V sent
        // before that pastes the previous clipboard). 0: no wait.
        int writeToPasteMs = 0;
    };

    // The fixed waits, in milliseconds.
    static constexpr int kInputSourceSettleMs = 30;
    static constexpr int kSelectAllToPasteMs = 30;
    static constexpr int kPasteToAfterSnapshotMs = 100;
    static constexpr int kAfterSnapshotToRestoreMs = 500;
    static constexpr int kCopyAnswerMs = 60;
    static constexpr int kTakenInMarginMs = 20;
    static constexpr int kTakenInPollMs = 5;

    explicit TextInjector(Services services, QObject* parent = nullptr);
    ~TextInjector() override;

    // Queues a paste and returns at once. An empty text queues nothing, logs that, and
    // returns false.
    bool inject(const QString& text, ReplaceMode mode,
                std::optional<CycleLogContext> cycleContext = std::nullopt);
    void clearField(ClearScope scope, std::optional<CycleLogContext> cycleContext = std::nullopt);
    // Leaves `text` on the clipboard for the user, in turn with the paste jobs, so that it never
    // lands between a paste's clipboard write and its key stroke.
    void copyToClipboard(const QString& text);
    // Ctrl+C and a 60 ms wait on the calling thread, outside the chain; the user's clipboard
    // is put back when the copy changed it.
    std::optional<QString> captureSelectionViaClipboard();

    // A paste is coming (the dictation stopped): the user's clipboard starts being read now,
    // beside the transcription, for the paste's snapshot to take when nothing changed it since.
    void readClipboardAhead() { services_.pasteboard->readAhead(); }

    // No job running or waiting.
    bool isIdle() const { return !running_ && pending_.empty(); }

    std::function<void()> onAccessibilityDenied;
    std::function<void()> onPasteboardWriteFailed;
    std::function<void(std::optional<QString>)> onPasteOutcomeUnverified;

signals:
    // After every paste or clear job, whichever way it ended.
    void jobFinished();

private:
    struct PasteJob;
    struct ClearJob;
    struct StepLog;

    void enqueue(std::function<void()> job);
    void startNext();
    void finishJob();

    void runPaste(const std::shared_ptr<PasteJob>& job);
    void pasteWrite(const std::shared_ptr<PasteJob>& job);
    void awaitTakenIn(const std::shared_ptr<PasteJob>& job, qint64 requestsBefore, qint64 writtenAtMs);
    void pasteFromClipboard(const std::shared_ptr<PasteJob>& job);
    void pasteStroke(const std::shared_ptr<PasteJob>& job);
    void pasteAfterSnapshot(const std::shared_ptr<PasteJob>& job);
    void pasteRestoreDecision(const std::shared_ptr<PasteJob>& job);
    void earlyRestore(const std::shared_ptr<PasteJob>& job);
    // Waits for the look before the paste, where one is still running.
    static void takeBeforeLook(PasteJob& job);
    void restoreInputSource(const std::shared_ptr<PasteJob>& job);

    void runClear(const std::shared_ptr<ClearJob>& job);
    void clearBackspace(const std::shared_ptr<ClearJob>& job);

    QString frontmostBundle();
    void restorePasteboard(const QList<PasteboardItem>& snapshot);
    static void call(const std::function<void()>& callback);

    Services services_;
    std::deque<std::function<void()>> pending_;
    bool running_ = false;
};

}  // namespace tv
