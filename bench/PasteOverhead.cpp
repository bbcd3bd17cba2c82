// The text injector's own time per paste, built as the app builds it (AT-SPI outcome detector,
// the workspace's frontmost application, the session's input sources): from inject() to the
// end of the job, less its fixed waits (the input-source settle when it switched, paste to
// after-look, after-look to restore). Each paste is checked to have reached the target. The raw
// reference beside it does the bare work: put the text on the clipboard, send Ctrl+V, put the
// old clipboard back. Median over 50 pastes each, alternating, into a separate target process.
// Run inside scripts/test-session: it needs an X display with XTEST and the accessibility bus.
#include "insertion/AccessibilityOutcomeDetector.h"
#include "insertion/TextInjector.h"
#include "platform/atspi/AtSpiAccessibility.h"
#include "platform/x11/X11KeySynthesizer.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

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
    target.start(QStringLiteral(TALVARON_PASTE_TARGET));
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

    constexpr int kRuns = 50;
    constexpr double kFixedMs =
        tv::TextInjector::kPasteToAfterSnapshotMs + tv::TextInjector::kAfterSnapshotToRestoreMs;
    std::vector<double> ours, raw;
    QString expected;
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
        timer.start();
        injector.inject(QStringLiteral("w "), tv::ReplaceMode::Insert);
        loop.exec();
        QObject::disconnect(connection);
        expected += QStringLiteral("w ");
        if (finishedNs == 0 || !landed(expected)) {
            std::fprintf(stderr, "paste %d did not reach the target\n", i);
            return 1;
        }
        ours.push_back(double(finishedNs) / 1e6 - kFixedMs);

        // The bare work: snapshot, write, Ctrl+V, restore; no waits of its own.
        timer.restart();
        const QList<tv::PasteboardItem> saved = pasteboard->items();
        pasteboard->clearContents();
        pasteboard->setString(QStringLiteral("r "));
        keys.post(tv::KeyStroke::Paste);
        const qint64 sentNs = timer.nsecsElapsed();
        expected += QStringLiteral("r ");
        if (!landed(expected)) {
            std::fprintf(stderr, "raw paste %d did not reach the target\n", i);
            return 1;
        }
        timer.restart();
        pasteboard->clearContents();
        if (!saved.isEmpty()) pasteboard->writeItems(saved);
        raw.push_back(double(sentNs + timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(raw.begin(), raw.end());
    std::printf("injector overhead per paste beyond its fixed waits: median %.2f ms (min %.2f, max %.2f)\n",
                ours[kRuns / 2], ours.front(), ours.back());
    std::printf("raw clipboard + Ctrl+V + restore:                   median %.2f ms (min %.2f, max %.2f)\n",
                raw[kRuns / 2], raw.front(), raw.back());
    std::printf("ours / raw: %.2f (%d pastes each, every one checked in the target)\n",
                ours[kRuns / 2] / std::max(raw[kRuns / 2], 0.001), kRuns);
    target.closeWriteChannel();
    target.waitForFinished(2000);
    return 0;
}
