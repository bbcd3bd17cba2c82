// The dictation cycle of the real application object, built from the session's own services
// (X11 hot keys, capture from the virtual microphone, clipboard, XTest, AT-SPI), with a stand-in
// speech backend that stamps the first sample it is handed and answers finish() at once.
//   1. XTest press of the hot key -> first sample at the backend. Raw reference: the same press
//      delivered to a bare XGrabKey loop that then opens the same capture stream (Qt Multimedia,
//      same device, format and buffer) and waits for its first samples.
//   2. XTest press of the stop chord -> the text in the paste target, less the fixed waits of the
//      path (the 30 ms input-source settle, only when a paste switched the layout). Raw reference:
//      set the clipboard and send Ctrl+V into the same target.
//   3. The same with the stop chord held 150 ms, as a person presses it: the text is ready while
//      the chord's key is still down.
// Median of 20 cycles each, ours and the reference alternating. Every text is checked in the
// target. Run inside scripts/test-session.
#include "app/AppDelegate.h"
#include "app/SessionServices.h"
#include "base/Logger.h"
#include "config/CredentialStore.h"
#include "config/PreferencesStore.h"
#include "insertion/TextInjector.h"
#include "shell/HotKeyBinding.h"

#include "support/X11Server.h"

#include "AppCycleSupport.h"
#include "BenchReport.h"
#include "support/TreePaths.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QClipboard>
#include <QMediaDevices>
#include <QProcess>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace tv::bench::cycle;

// The paste target: its window, its text as last reported and when that report was read.
class Target {
public:
    bool start() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        process_.setProcessEnvironment(environment);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                if (line.startsWith("text ")) {
                    text_ = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
                    changedNs_ = nowNs();  // stamped here: polling would add its own steps
                } else {
                    lines_.append(line);
                }
            }
        });
        process_.start(tv::test::buildTreePath(TALVARON_PASTE_TARGET));
        const auto ready = take("ready ");
        if (!ready) return false;
        window_ = ready->mid(6).toULong();
        return true;
    }
    ~Target() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(2000)) process_.kill();
    }
    std::optional<QByteArray> take(const QByteArray& prefix) {
        std::optional<QByteArray> found;
        (void)waitFor(
            [&] {
                for (qsizetype i = 0; i < lines_.size(); ++i)
                    if (lines_[i].startsWith(prefix)) {
                        found = lines_.takeAt(i);
                        return true;
                    }
                return false;
            },
            10000);
        return found;
    }
    // The target offers a clipboard of its own, as the user's other program would.
    bool offerClipboard() {
        process_.write("setclip\n");
        return take("ok").has_value();
    }
    // When the text became `expected`, or none after 3 s.
    std::optional<qint64> arrival(const QString& expected) {
        if (!waitFor([&] { return text_ == expected; }, 3000)) return std::nullopt;
        return changedNs_;
    }
    unsigned long window() const { return window_; }
    const QString& text() const { return text_; }

private:
    QProcess process_;
    QByteArrayList lines_;
    QString text_;
    qint64 changedNs_ = 0;
    unsigned long window_ = 0;
};

// The bare reference of measure 1: a grab on a chord of its own, read straight off the
// connection, and a capture stream opened as ours opens it.
class BareHotKeyCapture {
public:
    BareHotKeyCapture() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        key_ = XKeysymToKeycode(display_, XK_F9);
        XGrabKey(display_, key_, ControlMask | ShiftMask, DefaultRootWindow(display_), True, GrabModeAsync,
                 GrabModeAsync);
        XSync(display_, False);
        device_ = QMediaDevices::defaultAudioInput();
        format_.setSampleRate(16000);
        format_.setChannelCount(1);
        format_.setSampleFormat(QAudioFormat::Float);
        if (!device_.isFormatSupported(format_)) format_ = device_.preferredFormat();
    }
    ~BareHotKeyCapture() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ && !device_.isNull(); }
    unsigned keyCode() const { return key_; }

    // Waits for the grabbed press, opens capture, and returns when the first samples arrived.
    std::optional<qint64> run() {
        const int fd = ConnectionNumber(display_);
        const qint64 deadline = nowNs() + 3'000'000'000;
        for (;;) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == KeyPress) return capture(deadline);
            }
            pollfd p{fd, POLLIN, 0};
            if (nowNs() > deadline) return std::nullopt;
            ::poll(&p, 1, 100);
        }
    }

private:
    class Tap final : public QIODevice {
    public:
        Tap() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
        qint64 firstNs = -1;

    protected:
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char*, qint64 len) override {
            if (len > 0 && firstNs < 0) firstNs = nowNs();
            return len;
        }
    };

    std::optional<qint64> capture(qint64 deadline) {
        QAudioSource source(device_, format_);
        source.setBufferSize(qsizetype(format_.bytesPerFrame()) * format_.sampleRate() * 20 / 1000);
        Tap tap;
        source.start(&tap);
        (void)waitFor([&] { return tap.firstNs >= 0 || nowNs() > deadline; }, 3000);
        source.stop();
        // Drain the release events, so that the next run reads only its own press.
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
        }
        if (tap.firstNs < 0) return std::nullopt;
        return tap.firstNs;
    }

    Display* display_ = nullptr;
    unsigned key_ = 0;
    QAudioDevice device_;
    QAudioFormat format_;
};

// `goalMs` 0: the row has no goal. No figure unless every cycle of both sides did its work.
void report(const char* what, const std::vector<double>& ours, const std::vector<double>& raw, const char* reference,
            const tv::bench::Work& work, double goalMs = 0) {
    const bool measured = work.done() && !ours.empty() && !raw.empty();
    const double m = measured ? median(ours) : 0, r = measured ? median(raw) : 0;
    if (measured)
        std::printf("%s (median of %zu): talvaron %.2f ms (min %.2f, max %.2f), raw %.2f ms, ratio %.2f (raw: %s)\n",
                    what, ours.size(), m, *std::min_element(ours.begin(), ours.end()),
                    *std::max_element(ours.begin(), ours.end()), r, r > 0 ? m / r : 0.0, reference);
    char goal[32] = "";
    if (goalMs > 0) std::snprintf(goal, sizeof goal, "< %g ms", goalMs);
    tv::bench::reportRow({.measure = std::string("app cycle: ") + what,
                          .ours = measured ? std::optional(m) : std::nullopt,
                          .reference = measured ? std::optional(r) : std::nullopt,
                          .referenceName = reference,
                          .unit = "ms",
                          .goal = goal,
                          .met = goalMs > 0 ? std::optional<bool>(measured && m < goalMs) : std::nullopt},
                         work);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("TALVARON_TEST_SESSION")) {
        std::fprintf(stderr, "run inside scripts/test-session (it needs X11, XTEST, the microphone and AT-SPI)\n");
        return 2;
    }
    QTemporaryDir home;
    isolateRun(home.path());
    QApplication app(argc, argv);
    configureAsTheProgram();

    Target target;
    if (!target.start()) {
        std::fprintf(stderr, "the paste target did not start\n");
        return 1;
    }
    Display* keys = XOpenDisplay(nullptr);
    if (!keys) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    pause(200);
    XSetInputFocus(keys, target.window(), RevertToParent, CurrentTime);
    XSync(keys, False);
    {
        tv::test::X11Server server;
        server.setRoot("_NET_ACTIVE_WINDOW", {uint32_t(target.window())});
        server.setRoot("_NET_CLIENT_LIST_STACKING", {uint32_t(target.window())});
    }

    // Which pastes switched the layout (their settle wait is one of the fixed waits), and when
    // the stop sequence passed its steps, for the breakdown.
    std::mutex logMutex;
    int settles = 0;
    const std::vector<std::pair<const char*, QString>> milestones{
        {"recorder stopped", QStringLiteral("Recording stopped: ")},
        {"transcribed", QStringLiteral("phase:transcribed ")},
        {"paste enqueued", QStringLiteral("phase:inject-enqueued ")},
        {"paste started", QStringLiteral("phase:inject-start ")},
        {"Ctrl+V sent", QStringLiteral("phase:inject-cmdv ")}};
    std::vector<qint64> reachedNs(milestones.size(), 0);
    tv::Logger::setTap([&](tv::Logger::Level, const QString& line) {
        const qint64 at = nowNs();
        std::lock_guard lock(logMutex);
        if (line.contains(QLatin1String("phase:inject-tis"))) ++settles;
        for (size_t m = 0; m < milestones.size(); ++m)
            if (line.contains(milestones[m].second)) reachedNs[m] = at;
    });

    StandInApp cycle;
    if (!cycle.launch(1000)) return 1;
    tv::AppDelegate& delegate = *cycle.delegate;
    std::shared_ptr<StandInBackend>& backend = cycle.backend;
    QString& nextText = cycle.nextText;
    BareHotKeyCapture bare;
    if (!bare.ok()) {
        std::fprintf(stderr, "no audio input for the reference\n");
        return 1;
    }

    const KeyCode control = XKeysymToKeycode(keys, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(keys, XK_Shift_L);
    const KeyCode space = XKeysymToKeycode(keys, XK_space);
    const KeyCode v = XKeysymToKeycode(keys, XK_v);
    // Stamps the press of `key` with `modifiers` held; releases follow after the stamp.
    const auto press = [&](KeyCode key, std::initializer_list<KeyCode> modifiers) {
        for (KeyCode m : modifiers) XTestFakeKeyEvent(keys, m, True, CurrentTime);
        XSync(keys, False);
        const qint64 at = nowNs();
        XTestFakeKeyEvent(keys, key, True, CurrentTime);
        XFlush(keys);
        return at;
    };
    const auto release = [&](KeyCode key, std::initializer_list<KeyCode> modifiers) {
        XTestFakeKeyEvent(keys, key, False, CurrentTime);
        for (KeyCode m : modifiers) XTestFakeKeyEvent(keys, m, False, CurrentTime);
        XSync(keys, False);
    };
    const auto idle = [&] {
        return waitFor([&] { return !delegate.currentCycle() && delegate.injector()->isIdle(); }, 5000);
    };

    constexpr int kRuns = 20;
    constexpr int kHeldStopMs = 150;
    std::vector<double> pressOurs, pressRaw, stopOurs, stopRaw, heldStopOurs;
    std::vector<std::vector<double>> steps(milestones.size());
    QString expected;
    // One whole dictation of ours, its stop chord held `stopHoldMs`, or none (the reason printed).
    struct Dictation {
        double toSample = 0;  // ms, from the start press
        double toText = 0;    // ms, from the stop press, less the fixed waits
        qint64 stoppedAt = 0;
    };
    // Every cycle of both sides checks its text in the target; the first that fails ends the runs.
    tv::bench::Work work;
    const auto failed = [&](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        work.check(false, why);
        return std::nullopt;
    };
    const auto dictation = [&](int i, const QString& text, int stopHoldMs) -> std::optional<Dictation> {
        if (!target.offerClipboard() || !idle())
            return failed("run " + std::to_string(i) + ": the application did not come back to idle");
        nextText = text;
        backend.reset();
        const qint64 pressedAt = press(space, {control});
        release(space, {control});
        if (!waitFor([&] { return backend && backend->firstSampleNs.load() >= 0; }, 3000))
            return failed("run " + std::to_string(i) + ": no sample reached the backend");
        const double toSample = msBetween(pressedAt, backend->firstSampleNs.load());
        pause(150);
        int settlesBefore = 0;
        {
            std::lock_guard lock(logMutex);
            settlesBefore = settles;
            std::fill(reachedNs.begin(), reachedNs.end(), 0);
        }
        const qint64 stoppedAt = press(space, {control});
        if (stopHoldMs > 0) pause(stopHoldMs);
        release(space, {control});
        expected += nextText;
        const auto landed = target.arrival(expected);
        if (!landed)
            return failed("run " + std::to_string(i) + ": the text did not reach the target after a stop held " +
                          std::to_string(stopHoldMs) + " ms");
        work.check(true, {});
        int switched = 0;
        {
            std::lock_guard lock(logMutex);
            switched = settles - settlesBefore;
        }
        return Dictation{toSample, msBetween(stoppedAt, *landed) - switched * tv::TextInjector::kInputSourceSettleMs,
                         stoppedAt};
    };
    for (int i = 0; i < kRuns; ++i) {
        // Ours: a whole dictation with a tapped stop, then one with the stop held.
        const auto tapped = dictation(i, QStringLiteral("word%1 ").arg(i), 0);
        if (!tapped) break;
        pressOurs.push_back(tapped->toSample);
        stopOurs.push_back(tapped->toText);
        {
            std::lock_guard lock(logMutex);
            for (size_t m = 0; m < milestones.size(); ++m)
                steps[m].push_back(reachedNs[m] ? msBetween(tapped->stoppedAt, reachedNs[m]) : -1);
        }
        const auto held = dictation(i, QStringLiteral("held%1 ").arg(i), kHeldStopMs);
        if (!held) break;
        heldStopOurs.push_back(held->toText);

        // The references: the bare grab and capture, then the bare clipboard and Ctrl+V.
        if (!idle()) {
            failed("run " + std::to_string(i) + ": the application did not come back to idle");
            break;
        }
        const qint64 rawPressedAt = press(KeyCode(bare.keyCode()), {control, shift});
        const auto firstRaw = bare.run();
        release(KeyCode(bare.keyCode()), {control, shift});
        if (!firstRaw) {
            failed("run " + std::to_string(i) + ": the reference captured nothing");
            break;
        }
        pressRaw.push_back(msBetween(rawPressedAt, *firstRaw));

        const QString rawText = QStringLiteral("raw%1 ").arg(i);
        const qint64 setAt = nowNs();
        QGuiApplication::clipboard()->setText(rawText);
        press(v, {control});
        release(v, {control});
        expected += rawText;
        const auto rawLanded = target.arrival(expected);
        if (!rawLanded) {
            failed("run " + std::to_string(i) + ": the reference paste did not reach the target");
            break;
        }
        stopRaw.push_back(msBetween(setAt, *rawLanded));
    }
    tv::Logger::setTap({});
    XCloseDisplay(keys);

    report("XTest press -> first sample at the backend", pressOurs, pressRaw, "bare XGrabKey loop + capture open", work);
    report("XTest stop press -> text in the target, less fixed waits", stopOurs, stopRaw,
           "clipboard set + XTest Ctrl+V", work, 20);
    report("XTest stop press held 150 ms -> text in the target, less fixed waits", heldStopOurs, stopRaw,
           "clipboard set + XTest Ctrl+V", work, 20);
    if (!work.done()) return 0;  // the rows say why
    std::printf("  after the stop press (medians, as logged):");
    for (size_t m = 0; m < milestones.size(); ++m) std::printf(" %s %.1f ms;", milestones[m].first, median(steps[m]));
    std::printf(" text in the target %.1f ms\n", median(stopOurs));
    std::printf("fixed waits subtracted: the %d ms input-source settle of pastes that switched the layout (%d of %d)\n",
                tv::TextInjector::kInputSourceSettleMs, settles, kRuns);
    return 0;
}
