// The text injector's own time per paste: from inject() to the end of the job, less the fixed
// 600 ms between the paste stroke and the restore. Median over 50 pastes into a separate
// target process. Run inside scripts/test-session: it needs an X display with XTEST.
#include "insertion/TextInjector.h"
#include "platform/x11/X11KeySynthesizer.h"
#include "platform/x11/X11Pasteboard.h"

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

    tv::TextInjector injector({pasteboard.get(), &keys});
    constexpr int kRuns = 50;
    constexpr double kFixedMs =
        tv::TextInjector::kPasteToAfterSnapshotMs + tv::TextInjector::kAfterSnapshotToRestoreMs;
    std::vector<double> overheads;
    for (int i = 0; i < kRuns; ++i) {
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
        injector.inject(QStringLiteral("word "), tv::ReplaceMode::Insert);
        loop.exec();
        QObject::disconnect(connection);
        if (finishedNs == 0) {
            std::fprintf(stderr, "paste %d did not finish\n", i);
            return 1;
        }
        overheads.push_back(double(finishedNs) / 1e6 - kFixedMs);
    }
    std::sort(overheads.begin(), overheads.end());
    std::printf("injector overhead per paste: median %.2f ms, min %.2f ms, max %.2f ms (%d pastes)\n",
                overheads[kRuns / 2], overheads.front(), overheads.back(), kRuns);
    target.closeWriteChannel();
    target.waitForFinished(2000);
    return 0;
}
