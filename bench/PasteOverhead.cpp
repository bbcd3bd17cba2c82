// The text injector's own time per paste, built as the app builds it (AT-SPI outcome detector,
// the workspace's frontmost application, the session's input sources): from inject() to the
// end of the job, less its fixed waits (the input-source settle when it switched, paste to
// after-look, after-look to restore). Each paste is checked to have reached the target. The raw
// reference beside it does the bare work: put the text on the clipboard, send Ctrl+V, put the
// old clipboard back. Median over 50 pastes each, alternating, into a separate target process.
// Where our time goes: the median gap between the injector's logged steps, fixed waits taken off.
// Run inside scripts/test-session: it needs an X display with XTEST and the accessibility bus.
#include "base/Logger.h"
#include "insertion/AccessibilityOutcomeDetector.h"
#include "insertion/TextInjector.h"
#include "platform/atspi/AtSpiAccessibility.h"
#include "platform/x11/X11KeySynthesizer.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"

#include "BenchReport.h"
#include "support/TreePaths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Time spent in each service call during one paste, summed per call name.
struct CallClock {
    std::map<std::string, double> paste;
    std::map<std::string, std::vector<double>> perPaste;
    std::vector<std::string> order;

    template <typename F>
    auto operator()(const char* name, F&& f) {
        const auto started = std::chrono::steady_clock::now();
        struct Stamp {
            CallClock& clock;
            const char* name;
            std::chrono::steady_clock::time_point started;
            ~Stamp() {
                if (!clock.paste.count(name) && !clock.perPaste.count(name)) clock.order.push_back(name);
                clock.paste[name] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            }
        } stamp{*this, name, started};
        return f();
    }
    void endPaste() {
        for (const std::string& name : order) perPaste[name].push_back(paste[name]);
        paste.clear();
    }
};

// The app's services, each call timed.
class TimedPasteboard final : public tv::Pasteboard {
public:
    TimedPasteboard(tv::Pasteboard& inner, CallClock& clock) : inner_(inner), clock_(clock) {}
    QList<tv::PasteboardItem> items() override { return clock_("pasteboard.items", [&] { return inner_.items(); }); }
    void clearContents() override { clock_("pasteboard.clearContents", [&] { inner_.clearContents(); }); }
    void writeItems(const QList<tv::PasteboardItem>& items) override {
        clock_("pasteboard.writeItems", [&] { inner_.writeItems(items); });
    }
    void setString(const QString& text) override { clock_("pasteboard.setString", [&] { inner_.setString(text); }); }
    std::optional<QString> string() override { return clock_("pasteboard.string", [&] { return inner_.string(); }); }
    qint64 changeCount() override { return clock_("pasteboard.changeCount", [&] { return inner_.changeCount(); }); }
    bool holdsOwnText(const QString& text) override {
        return clock_("pasteboard.holdsOwnText", [&] { return inner_.holdsOwnText(text); });
    }

private:
    tv::Pasteboard& inner_;
    CallClock& clock_;
};

class TimedKeys final : public tv::KeySynthesizer {
public:
    TimedKeys(tv::KeySynthesizer& inner, CallClock& clock) : inner_(inner), clock_(clock) {}
    bool post(tv::KeyStroke stroke) override { return clock_("keys.post", [&] { return inner_.post(stroke); }); }

private:
    tv::KeySynthesizer& inner_;
    CallClock& clock_;
};

class TimedInputs final : public tv::InputSourceService {
public:
    TimedInputs(tv::InputSourceService& inner, CallClock& clock) : inner_(inner), clock_(clock) {}
    std::optional<tv::InputSource> current() override { return clock_("inputs.current", [&] { return inner_.current(); }); }
    QList<tv::InputSource> enabledSources() override {
        return clock_("inputs.enabledSources", [&] { return inner_.enabledSources(); });
    }
    int select(const QString& id) override { return clock_("inputs.select", [&] { return inner_.select(id); }); }
    QString preferredASCIIID() const override { return inner_.preferredASCIIID(); }

private:
    tv::InputSourceService& inner_;
    CallClock& clock_;
};

class TimedOutcome final : public tv::PasteOutcomeDetector {
public:
    TimedOutcome(tv::PasteOutcomeDetector& inner, CallClock& clock) : inner_(inner), clock_(clock) {}
    Snapshot capture(const std::optional<QString>& bundle) override {
        return clock_("outcome.capture", [&] { return inner_.capture(bundle); });
    }
    Outcome outcome(const Snapshot& before, const Snapshot& after) override {
        return clock_("outcome.outcome", [&] { return inner_.outcome(before, after); });
    }

private:
    tv::PasteOutcomeDetector& inner_;
    CallClock& clock_;
};

class TimedFrontmost final : public tv::FrontmostApplicationSource {
public:
    TimedFrontmost(tv::FrontmostApplicationSource& inner, CallClock& clock) : inner_(inner), clock_(clock) {}
    std::optional<tv::AppContextSnapshot> frontmost() override {
        return clock_("frontmost.frontmost", [&] { return inner_.frontmost(); });
    }

private:
    tv::FrontmostApplicationSource& inner_;
    CallClock& clock_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    auto pasteboard = tv::x11::X11Pasteboard::open();
    tv::x11::X11KeySynthesizer keys;
    if (!pasteboard || !keys.isTrusted()) {
        std::fprintf(stderr, "needs an X display with XFixes and XTEST (scripts/test-session)\n");
        return 1;
    }
    QProcess target;
    target.start(tv::test::buildTreePath(TALVARON_PASTE_TARGET));
    QByteArray ready;
    if (!QTest::qWaitFor(
            [&] {
                if (target.canReadLine()) ready = target.readLine().trimmed();
                return ready.startsWith("ready ");
            },
            10000)) {
        std::fprintf(stderr, "paste target did not start\n");
        return 1;
    }
    const Window window = ready.mid(6).toULong();
    Display* display = XOpenDisplay(nullptr);
    QTest::qWait(200);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    QTest::qWait(100);

    // The target reports its text after every edit.
    QString targetText;
    QObject::connect(&target, &QProcess::readyReadStandardOutput, [&] {
        while (target.canReadLine()) {
            const QByteArray line = target.readLine().trimmed();
            if (line.startsWith("text ")) targetText = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        }
    });

    tv::x11::X11Workspace workspace;
    tv::atspi::AtSpiAccessibility accessibility([&workspace]() -> std::optional<qint64> {
        const auto frontmost = workspace.frontmostApplication();
        return frontmost ? frontmost->processId : std::nullopt;
    });
    accessibility.start();
    tv::AccessibilityOutcomeDetector detector(accessibility, workspace);
    tv::WorkspaceFrontmost frontmost(workspace);
    const std::unique_ptr<tv::InputSourceService> inputs = tv::createSystemInputSourceService();
    tv::TextInjector injector({pasteboard.get(), &keys, inputs.get(), &detector, &frontmost});

    // The injector's steps as it logs them, stamped on arrival.
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<Clock::time_point, QString>> steps;
    tv::Logger::setTap([&](tv::Logger::Level, const QString& line) {
        if (line.startsWith(QLatin1String("[inject] ")))
            steps.emplace_back(Clock::now(), line.mid(9).section(QLatin1Char(' '), 0, 0));
    });
    std::map<QString, std::vector<double>> gaps;  // "from -> to": ms, fixed waits taken off
    std::vector<QString> gapOrder;
    const std::map<QString, double> waits = {
        {QStringLiteral("inject-tis"), tv::TextInjector::kInputSourceSettleMs},
        {QStringLiteral("inject-ax-outcome"), tv::TextInjector::kPasteToAfterSnapshotMs},
        {QStringLiteral("inject-restore"), tv::TextInjector::kAfterSnapshotToRestoreMs},
    };

    // Something on the clipboard, as a user usually has, for each paste to put back. An empty
    // clipboard is restored by a clear that the pasteboard carries out when the event loop runs
    // again, and that would fall on the figure of the side that comes next.
    pasteboard->setString(QStringLiteral("what the user had copied"));
    constexpr int kRuns = 50;
    constexpr double kFixedMs =
        tv::TextInjector::kPasteToAfterSnapshotMs + tv::TextInjector::kAfterSnapshotToRestoreMs;
    std::vector<double> ours, raw;
    QString expected;
    tv::bench::Work work;
    const auto landed = [&](const QString& text) {
        return QTest::qWaitFor([&] { return targetText == text; }, 3000);
    };
    for (int i = 0; i < kRuns; ++i) {
        // Ours.
        QElapsedTimer timer;
        qint64 finishedNs = 0;
        QEventLoop loop;
        // Stamped in the signal itself: polling would add its own steps to the figure.
        const auto connection = QObject::connect(&injector, &tv::TextInjector::jobFinished, [&] {
            finishedNs = timer.nsecsElapsed();
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        steps.clear();
        const auto injectedAt = Clock::now();
        timer.start();
        injector.inject(QStringLiteral("w "), tv::ReplaceMode::Insert);
        const auto returnedAt = Clock::now();
        loop.exec();
        const auto finishedAt = Clock::now();
        QObject::disconnect(connection);
        // The enqueue line is logged inside inject(); the chain starts after it returned.
        steps.erase(std::remove_if(steps.begin(), steps.end(),
                                   [](const auto& s) { return s.second == QLatin1String("enqueued"); }),
                    steps.end());
        steps.insert(steps.begin(), {returnedAt, QStringLiteral("inject() returned")});
        steps.insert(steps.begin(), {injectedAt, QStringLiteral("inject() called")});
        steps.emplace_back(finishedAt, QStringLiteral("jobFinished"));
        double fixedMs = 0;
        for (std::size_t k = 1; k < steps.size(); ++k) {
            const auto wait = waits.find(steps[k].second);
            const double w = wait == waits.end() ? 0.0 : wait->second;
            fixedMs += w;
            const QString gap = steps[k - 1].second + QStringLiteral(" -> ") + steps[k].second;
            if (!gaps.count(gap)) gapOrder.push_back(gap);
            gaps[gap].push_back(
                std::chrono::duration<double, std::milli>(steps[k].first - steps[k - 1].first).count() - w);
        }
        expected += QStringLiteral("w ");
        if (!work.check(finishedNs != 0 && landed(expected), "paste " + std::to_string(i) + " did not reach the target"))
            break;
        // The input-source settle counts only when the injector switched.
        ours.push_back(double(finishedNs) / 1e6 - std::max<double>(kFixedMs, fixedMs));

        // The bare work: snapshot, write, Ctrl+V, restore; no waits of its own.
        timer.restart();
        const QList<tv::PasteboardItem> saved = pasteboard->items();
        pasteboard->clearContents();
        pasteboard->setString(QStringLiteral("r "));
        keys.post(tv::KeyStroke::Paste);
        const qint64 sentNs = timer.nsecsElapsed();
        expected += QStringLiteral("r ");
        if (!work.check(landed(expected), "raw paste " + std::to_string(i) + " did not reach the target")) break;
        timer.restart();
        pasteboard->clearContents();
        if (!saved.isEmpty()) pasteboard->writeItems(saved);
        raw.push_back(double(sentNs + timer.nsecsElapsed()) / 1e6);
    }
    if (!work.done()) {
        tv::bench::reportRow({.measure = "paste overhead beyond fixed waits (median of 50; ref. clipboard + Ctrl+V + restore)",
                              .unit = "ms",
                              .goal = "< 5 ms",
                              .met = false},
                             work);
        return 0;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(raw.begin(), raw.end());
    std::printf("injector overhead per paste beyond its fixed waits: median %.2f ms (min %.2f, max %.2f)\n",
                ours[kRuns / 2], ours.front(), ours.back());
    std::printf("raw clipboard + Ctrl+V + restore:                   median %.2f ms (min %.2f, max %.2f)\n",
                raw[kRuns / 2], raw.front(), raw.back());
    std::printf("ours / raw: %.2f (%d pastes each, every one checked in the target)\n",
                ours[kRuns / 2] / std::max(raw[kRuns / 2], 0.001), kRuns);
    tv::bench::reportRow({.measure = "paste overhead beyond fixed waits (median of 50; ref. clipboard + Ctrl+V + restore)",
                          .ours = ours[kRuns / 2],
                          .reference = raw[kRuns / 2],
                          .referenceName = "clipboard write, Ctrl+V and restore",
                          .unit = "ms",
                          .goal = "< 5 ms",
                          .met = ours[kRuns / 2] < 5},
                         work);
    std::printf("where our time goes (median per paste, fixed waits taken off):\n");
    for (const QString& gap : gapOrder)
        std::printf("  %-42s %6.2f ms%s\n", qPrintable(gap), median(gaps[gap]),
                    gaps[gap].size() == std::size_t(kRuns) ? "" : " (not every paste)");
    tv::Logger::setTap({});

    // The same pastes once more with every service call timed: where the steps spend it.
    CallClock clock;
    TimedPasteboard timedPasteboard(*pasteboard, clock);
    TimedKeys timedKeys(keys, clock);
    std::optional<TimedInputs> timedInputs;
    if (inputs) timedInputs.emplace(*inputs, clock);
    TimedOutcome timedOutcome(detector, clock);
    TimedFrontmost timedFrontmost(frontmost, clock);
    tv::TextInjector profiled({&timedPasteboard, &timedKeys, timedInputs ? &*timedInputs : nullptr, &timedOutcome,
                               &timedFrontmost});
    constexpr int kProfiled = 20;
    for (int i = 0; i < kProfiled; ++i) {
        QEventLoop loop;
        const auto connection = QObject::connect(&profiled, &tv::TextInjector::jobFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        profiled.inject(QStringLiteral("p "), tv::ReplaceMode::Insert);
        loop.exec();
        QObject::disconnect(connection);
        expected += QStringLiteral("p ");
        if (!landed(expected)) {
            std::fprintf(stderr, "profiled paste %d did not reach the target\n", i);
            return 1;
        }
        clock.endPaste();
    }
    std::printf("service calls per paste (median of the per-paste sums over %d pastes):\n", kProfiled);
    for (const std::string& name : clock.order)
        std::printf("  %-28s %6.2f ms\n", name.c_str(), median(clock.perPaste[name]));
    target.closeWriteChannel();
    target.waitForFinished(2000);
    return 0;
}
