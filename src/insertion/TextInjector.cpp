#include "insertion/TextInjector.h"

#include "base/Logger.h"
#include "base/PreciseDelay.h"
#include "insertion/InputSourceSwitcher.h"
#include "insertion/TerminalApplications.h"

#include <QThread>
#include <QTimer>

#include <chrono>
#include <future>
#include <stdexcept>

namespace tv {

namespace {

using SteadyClock = std::chrono::steady_clock;
const QString kUnknown = QStringLiteral("unknown");
const QString kArrow = QString(QChar(0x2192));

qint64 msSince(SteadyClock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - from).count();
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Clipboard and field text go to the log as their length only.
QString lengthOf(const QString& text) { return QStringLiteral("(%1 chars)").arg(text.size()); }

// The plain text among the snapshot's formats, so that logging it costs no second read of the
// clipboard owner.
QString plainText(const QList<PasteboardItem>& items) {
    for (const PasteboardItem& item : items)
        for (const auto& [format, bytes] : item)
            if (format == QLatin1String("text/plain") || format == QLatin1String("text/plain;charset=utf-8"))
                return QString::fromUtf8(bytes);
    return {};
}

QString describeItems(const QList<PasteboardItem>& items, const QString& text) {
    QStringList types;
    for (const PasteboardItem& item : items)
        for (const auto& pair : item) types.append(pair.first);
    return QStringLiteral("(%1 chars; types=%2)").arg(text.size()).arg(types.join(QLatin1Char(',')));
}

QString describeSnapshot(const PasteOutcomeDetector::Snapshot& snapshot) {
    return QStringLiteral("role=%1 editable=%2 hasFocus=%3")
        .arg(snapshot.role.value_or(QStringLiteral("nil")), boolText(snapshot.isEditable),
             boolText(snapshot.hasFocusedElement));
}

// Why a stroke was not sent: the synthesizer's own reason when it has one (the desktop refused
// remote key strokes, say), else the missing trust.
QString strokeFailure(const KeySynthesizer& keys, const QString& untrusted) {
    const QString reason = keys.failureReason();
    return reason.isEmpty() ? untrusted : reason;
}

}  // namespace

// One line per step without a cycle context, else the cycle's phase block.
struct TextInjector::StepLog {
    QString prefix;
    std::optional<CycleLogContext> cycle;
    std::optional<CycleTime> previous;

    void begin() {
        if (cycle) previous = cycle->now();
    }
    void step(const QString& name, const LogFields& fields) {
        if (cycle) {
            cycle->emitPhase(name, previous, fields);
            previous = cycle->now();
            return;
        }
        QStringList parts{prefix + name};
        for (const auto& [key, value] : fields) parts.append(key + QLatin1Char('=') + value);
        Logger::info(parts.join(QLatin1Char(' ')));
    }
};

struct TextInjector::PasteJob {
    QString text;
    ReplaceMode mode = ReplaceMode::Insert;
    SteadyClock::time_point enqueuedAt;
    StepLog log;

    QString startBundle;
    SteadyClock::time_point startedAt;
    QList<PasteboardItem> snapshot;
    std::optional<InputSourceSwitcher::Snapshot> inputSnapshot;
    qint64 newCount = 0;
    QString pasteBundle;
    PasteOutcomeDetector::Snapshot before, after;
    std::future<PasteOutcomeDetector::Snapshot> beforeLook;
    PasteOutcomeDetector::Outcome outcome = PasteOutcomeDetector::Outcome::Unknown;
    QString afterPasteBundle;
};

struct TextInjector::ClearJob {
    ClearScope scope = ClearScope::Selection;
    SteadyClock::time_point startedAt;
    StepLog log;
};

TextInjector::TextInjector(Services services, QObject* parent) : QObject(parent), services_(services) {
    // Every job dereferences both; a missing one is the caller's fault, in release builds too.
    if (!services_.pasteboard || !services_.keys)
        throw std::invalid_argument("TextInjector needs a pasteboard and a key synthesizer");
}

TextInjector::~TextInjector() = default;

void TextInjector::call(const std::function<void()>& callback) {
    if (callback) callback();
}

// ---- The chain ----

void TextInjector::enqueue(std::function<void()> job) {
    pending_.push_back(std::move(job));
    // Later, not now: callers get control back before anything touches the clipboard.
    if (!running_ && pending_.size() == 1) QTimer::singleShot(0, this, &TextInjector::startNext);
}

void TextInjector::startNext() {
    if (running_ || pending_.empty()) return;
    running_ = true;
    auto job = std::move(pending_.front());
    pending_.pop_front();
    job();
}

void TextInjector::finishJob() {
    running_ = false;
    emit jobFinished();
    if (!pending_.empty()) QTimer::singleShot(0, this, &TextInjector::startNext);
}

QString TextInjector::frontmostBundle() {
    if (!services_.frontmost) return kUnknown;
    const auto app = services_.frontmost->frontmost();
    return app && app->bundleID ? *app->bundleID : kUnknown;
}

void TextInjector::restorePasteboard(const QList<PasteboardItem>& snapshot) {
    services_.pasteboard->clearContents();
    if (!snapshot.isEmpty()) services_.pasteboard->writeItems(snapshot);
}

// ---- Paste ----

bool TextInjector::inject(const QString& text, ReplaceMode mode,
                          std::optional<CycleLogContext> cycleContext) {
    if (text.isEmpty()) {
        Logger::info(QStringLiteral("[inject] skipped: empty text, nothing to paste"));
        return false;
    }
    auto job = std::make_shared<PasteJob>();
    job->text = text;
    job->mode = mode;
    job->enqueuedAt = SteadyClock::now();
    job->log = StepLog{QStringLiteral("[inject] "), std::move(cycleContext), std::nullopt};
    if (!job->log.cycle)
        Logger::info(
            QStringLiteral("[inject] enqueued len=%1 mode=%2").arg(text.size()).arg(replaceModeName(mode)));
    enqueue([this, job] { runPaste(job); });
    return true;
}

void TextInjector::runPaste(const std::shared_ptr<PasteJob>& job) {
    Pasteboard& pasteboard = *services_.pasteboard;
    job->startedAt = SteadyClock::now();
    const qint64 queueDelay =
        std::chrono::duration_cast<std::chrono::milliseconds>(job->startedAt - job->enqueuedAt).count();
    job->log.begin();
    QString startName = kUnknown;
    job->startBundle = kUnknown;
    if (services_.frontmost) {
        if (const auto app = services_.frontmost->frontmost()) {
            job->startBundle = app->bundleID.value_or(kUnknown);
            startName = app->localizedName.value_or(kUnknown);
        }
    }
    // The look before the paste asks the field's program over AT-SPI, a few round trips to it,
    // none of which the clipboard work needs: it runs on a thread of its own until the paste is
    // about to go out. This thread returns to the event loop, or sends a key, only after taking
    // it, so the detector's connections are never used by both threads at once.
    if (services_.outcomeDetector)
        job->beforeLook = std::async(std::launch::async, [detector = services_.outcomeDetector,
                                                          bundle = job->startBundle] { return detector->capture(bundle); });
    job->snapshot = pasteboard.items();
    const qint64 countBefore = pasteboard.changeCount();
    // Apart from the queue's wait: the frontmost look-up and the user's clipboard are the paste's own work.
    const qint64 snapshotMs = msSince(job->startedAt);
    const QString before = plainText(job->snapshot);
    job->log.step(
        QStringLiteral("inject-start"),
        {{QStringLiteral("queueDelayMs"), QString::number(queueDelay)},
         {QStringLiteral("snapshotMs"), QString::number(snapshotMs)},
         {QStringLiteral("target"), job->startBundle + QStringLiteral(" (") + startName + QLatin1Char(')')},
         {QStringLiteral("len"), QString::number(job->text.size())},
         {QStringLiteral("preview"), lengthOf(job->text)},
         {QStringLiteral("clipboardBefore"), describeItems(job->snapshot, before)},
         {QStringLiteral("changeCountBefore"), QString::number(countBefore)}});

    if (services_.inputSources) {
        const auto callStart = SteadyClock::now();
        job->inputSnapshot = InputSourceSwitcher::switchToASCIIIfNeeded(*services_.inputSources);
        const qint64 callMs = msSince(callStart);
        if (job->inputSnapshot) {
            takeBeforeLook(*job);
            afterPrecisely(kInputSourceSettleMs, this, [this, job, callMs] {
                job->log.step(
                    QStringLiteral("inject-tis"),
                    {{QStringLiteral("switchedToASCII"), QStringLiteral("true")},
                     {QStringLiteral("tisCallMs"), QString::number(callMs)},
                     {QStringLiteral("propagationSleepMs"), QString::number(kInputSourceSettleMs)}});
                pasteWrite(job);
            });
            return;
        }
    }
    pasteWrite(job);
}

void TextInjector::pasteWrite(const std::shared_ptr<PasteJob>& job) {
    Pasteboard& pasteboard = *services_.pasteboard;
    const qint64 oldCount = pasteboard.changeCount();
    const qint64 requestsBefore = pasteboard.typeRequests();
    pasteboard.clearContents();
    pasteboard.setString(job->text);
    job->newCount = pasteboard.changeCount();
    const std::optional<QString> readback = pasteboard.string();
    // Our own read-back is answered locally; the owner check asks the system.
    const bool landed =
        job->newCount != oldCount && readback && *readback == job->text && pasteboard.holdsOwnText(job->text);
    const QString countText = QString::number(oldCount) + kArrow + QString::number(job->newCount);
    const QString readbackText = lengthOf(readback.value_or(QString()));
    if (!landed) {
        takeBeforeLook(*job);
        job->log.step(
            QStringLiteral("inject-write-FAIL"),
            {{QStringLiteral("reason"), QStringLiteral("setString did not land (Secure Clipboard?)")},
             {QStringLiteral("changeCount"), countText},
             {QStringLiteral("readback"), readbackText}});
        call(onPasteboardWriteFailed);
        earlyRestore(job);
        return;
    }
    job->log.step(QStringLiteral("inject-write"),
                  {{QStringLiteral("changeCount"), countText}, {QStringLiteral("readback"), readbackText}});
    if (services_.writeToPasteMs > 0 && requestsBefore >= 0) {
        takeBeforeLook(*job);
        return awaitTakenIn(job, requestsBefore, msSince(job->startedAt));
    }
    pasteFromClipboard(job);
}

void TextInjector::awaitTakenIn(const std::shared_ptr<PasteJob>& job, qint64 requestsBefore, qint64 writtenAtMs) {
    const qint64 waited = msSince(job->startedAt) - writtenAtMs;
    if (services_.pasteboard->typeRequests() > requestsBefore) {
        job->log.step(QStringLiteral("inject-taken-in"), {{QStringLiteral("waitedMs"), QString::number(waited)}});
        return afterPrecisely(kTakenInMarginMs, this, [this, job] { pasteFromClipboard(job); });
    }
    if (waited >= services_.writeToPasteMs) {
        job->log.step(QStringLiteral("inject-taken-in"),
                      {{QStringLiteral("waitedMs"), QString::number(waited)},
                       {QStringLiteral("note"), QStringLiteral("nobody asked for the types; pasting anyway")}});
        return pasteFromClipboard(job);
    }
    afterPrecisely(kTakenInPollMs, this,
                   [this, job, requestsBefore, writtenAtMs] { awaitTakenIn(job, requestsBefore, writtenAtMs); });
}

void TextInjector::pasteFromClipboard(const std::shared_ptr<PasteJob>& job) {
    Pasteboard& pasteboard = *services_.pasteboard;
    takeBeforeLook(*job);
    job->pasteBundle = frontmostBundle();
    const QString current = pasteboard.string().value_or(QString());
    job->log.step(QStringLiteral("inject-pre-cmdv"),
                  {{QStringLiteral("frontmost"), job->pasteBundle},
                   {QStringLiteral("focusDrifted"), boolText(job->pasteBundle != job->startBundle)},
                   {QStringLiteral("clipboardDrifted"), boolText(current != job->text)}});

    if (job->mode == ReplaceMode::ReplaceField) {
        if (!services_.keys->post(KeyStroke::SelectAll)) {
            job->log.step(
                QStringLiteral("inject-cmda-FAIL"),
                {{QStringLiteral("reason"),
                  strokeFailure(*services_.keys, QStringLiteral("Accessibility not trusted; Ctrl+A suppressed"))}});
            call(onAccessibilityDenied);
            earlyRestore(job);
            return;
        }
        afterPrecisely(kSelectAllToPasteMs, this, [this, job] {
            job->log.step(QStringLiteral("inject-cmda"),
                          {{QStringLiteral("note"),
                            QStringLiteral("select-all sent before paste (replaceField mode)")}});
            pasteStroke(job);
        });
        return;
    }
    pasteStroke(job);
}

void TextInjector::pasteStroke(const std::shared_ptr<PasteJob>& job) {
    const KeyStroke chord =
        isTerminalApplication(job->pasteBundle) ? KeyStroke::TerminalPaste : KeyStroke::Paste;
    if (!services_.keys->post(chord)) {
        job->log.step(
            QStringLiteral("inject-cmdv-FAIL"),
            {{QStringLiteral("reason"),
              strokeFailure(*services_.keys, QStringLiteral("Accessibility not trusted; Ctrl+V suppressed"))}});
        call(onAccessibilityDenied);
        earlyRestore(job);
        return;
    }
    const qint64 sentAt = msSince(job->startedAt);
    job->afterPasteBundle = frontmostBundle();
    job->log.step(QStringLiteral("inject-cmdv"), {{QStringLiteral("sentAtMs"), QString::number(sentAt)},
                                                  {QStringLiteral("frontmost"), job->afterPasteBundle}});
    afterPrecisely(kPasteToAfterSnapshotMs, this, [this, job] { pasteAfterSnapshot(job); });
}

void TextInjector::pasteAfterSnapshot(const std::shared_ptr<PasteJob>& job) {
    if (services_.outcomeDetector) {
        job->after = services_.outcomeDetector->capture(job->startBundle);
        job->outcome = services_.outcomeDetector->outcome(job->before, job->after);
    }
    job->log.step(QStringLiteral("inject-ax-outcome"),
                  {{QStringLiteral("outcome"), outcomeName(job->outcome)},
                   {QStringLiteral("before"), describeSnapshot(job->before)},
                   {QStringLiteral("after"), describeSnapshot(job->after)}});
    afterPrecisely(kAfterSnapshotToRestoreMs, this, [this, job] { pasteRestoreDecision(job); });
}

void TextInjector::pasteRestoreDecision(const std::shared_ptr<PasteJob>& job) {
    Pasteboard& pasteboard = *services_.pasteboard;
    const QString current = pasteboard.string().value_or(QString());
    const qint64 currentCount = pasteboard.changeCount();
    const QString frontmost = frontmostBundle();
    const bool pasteFailed = job->outcome == PasteOutcomeDetector::Outcome::CopiedToClipboard;
    const bool externalWrite = currentCount != job->newCount;

    QString action;
    if (pasteFailed) {
        restoreInputSource(job);
        if (onPasteOutcomeUnverified) onPasteOutcomeUnverified(job->afterPasteBundle);
        action = QStringLiteral(
            "skipped: AX says paste did not land; leaving text on clipboard for a manual paste");
    } else if (!externalWrite) {
        restorePasteboard(job->snapshot);
        restoreInputSource(job);
        action = QStringLiteral("restored user's original clipboard snapshot");
    } else {
        restoreInputSource(job);
        action = QStringLiteral("skipped: external writer changed clipboard");
    }
    job->log.step(QStringLiteral("inject-restore"),
                  {{QStringLiteral("ourTextStillOnClipboard"), boolText(current == job->text)},
                   {QStringLiteral("clipboardChanged"), current == job->text ? QString() : lengthOf(current)},
                   {QStringLiteral("frontmost"), frontmost},
                   {QStringLiteral("changeCount"),
                    QString::number(job->newCount) + kArrow + QString::number(currentCount)},
                   {QStringLiteral("externalWrite"), boolText(externalWrite)},
                   {QStringLiteral("pasteFailed"), boolText(pasteFailed)},
                   {QStringLiteral("action"), action}});
    job->log.step(QStringLiteral("inject-done"),
                  {{QStringLiteral("totalMs"), QString::number(msSince(job->startedAt))}});
    if (job->log.cycle) job->log.cycle->emitSummary(job->log.cycle->now());
    finishJob();
}

void TextInjector::restoreInputSource(const std::shared_ptr<PasteJob>& job) {
    if (job->inputSnapshot && services_.inputSources)
        InputSourceSwitcher::restore(*services_.inputSources, *job->inputSnapshot);
}

void TextInjector::takeBeforeLook(PasteJob& job) {
    if (job.beforeLook.valid()) job.before = job.beforeLook.get();
}

void TextInjector::earlyRestore(const std::shared_ptr<PasteJob>& job) {
    restorePasteboard(job->snapshot);
    restoreInputSource(job);
    finishJob();
}

// ---- Clear ----

void TextInjector::clearField(ClearScope scope, std::optional<CycleLogContext> cycleContext) {
    auto job = std::make_shared<ClearJob>();
    job->scope = scope;
    job->log = StepLog{QStringLiteral("[clear] "), std::move(cycleContext), std::nullopt};
    enqueue([this, job] { runClear(job); });
}

void TextInjector::copyToClipboard(const QString& text) {
    enqueue([this, text] {
        services_.pasteboard->clearContents();
        services_.pasteboard->setString(text);
        Logger::info(QStringLiteral("[inject] clipboard set len=") + QString::number(text.size()));
        finishJob();
    });
}

void TextInjector::runClear(const std::shared_ptr<ClearJob>& job) {
    job->startedAt = SteadyClock::now();
    job->log.begin();
    job->log.step(QStringLiteral("clear-start"), {{QStringLiteral("scope"), clearScopeName(job->scope)},
                                                  {QStringLiteral("frontmost"), frontmostBundle()}});
    if (job->scope == ClearScope::WholeField) {
        if (!services_.keys->post(KeyStroke::SelectAll)) {
            job->log.step(QStringLiteral("clear-cmda-FAIL"),
                          {{QStringLiteral("reason"), strokeFailure(*services_.keys, QStringLiteral("Accessibility not trusted"))}});
            call(onAccessibilityDenied);
            finishJob();
            return;
        }
        afterPrecisely(kSelectAllToPasteMs, this, [this, job] {
            job->log.step(QStringLiteral("clear-cmda"),
                          {{QStringLiteral("note"), QStringLiteral("select-all sent")}});
            clearBackspace(job);
        });
        return;
    }
    clearBackspace(job);
}

void TextInjector::clearBackspace(const std::shared_ptr<ClearJob>& job) {
    if (services_.keys->post(KeyStroke::Backspace)) {
        job->log.step(QStringLiteral("clear-backspace"),
                      {{QStringLiteral("note"), QStringLiteral("delete sent")},
                       {QStringLiteral("totalMs"), QString::number(msSince(job->startedAt))}});
    } else {
        job->log.step(QStringLiteral("clear-backspace-FAIL"),
                      {{QStringLiteral("reason"), strokeFailure(*services_.keys, QStringLiteral("Accessibility not trusted"))}});
        call(onAccessibilityDenied);
    }
    finishJob();
}

// ---- Selection capture ----

std::optional<QString> TextInjector::captureSelectionViaClipboard() {
    Pasteboard& pasteboard = *services_.pasteboard;
    const qint64 countBefore = pasteboard.changeCount();
    const QList<PasteboardItem> snapshot = pasteboard.items();
    if (!services_.keys->post(KeyStroke::Copy)) {
        Logger::info(QStringLiteral("[clipboard-probe] Accessibility denied; can't synth Ctrl+C"));
        return std::nullopt;
    }
    QThread::msleep(kCopyAnswerMs);
    if (pasteboard.changeCount() == countBefore) {
        Logger::info(
            QStringLiteral("[clipboard-probe] no clipboard change after Ctrl+C; assuming no selection"));
        return std::nullopt;
    }
    const std::optional<QString> captured = pasteboard.string();
    restorePasteboard(snapshot);
    if (captured && !captured->isEmpty()) {
        Logger::info(QStringLiteral("[clipboard-probe] captured len=%1").arg(captured->size()));
        return captured;
    }
    Logger::info(QStringLiteral("[clipboard-probe] clipboard changed but no usable string captured"));
    return std::nullopt;
}

}  // namespace tv
