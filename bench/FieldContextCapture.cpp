// The time to capture the focused field's context of a separate accessible program: median over
// 50 captures through the real AT-SPI and X11 layers. Run inside scripts/test-session.
#include "insertion/FieldContextReader.h"
#include "platform/atspi/AtSpiAccessibility.h"
#include "platform/x11/X11Workspace.h"
#include "support/AccessibleTargetProcess.h"
#include "support/X11Server.h"

#include "BenchReport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

// Sets up an X display and a separate target program, puts a known text in its field, then times
// how long the reader takes to fetch that text back. Timing starts once one capture has returned
// the full text, so start-up is left out of the figures. A failed setup returns 1, while a capture
// with another text is only noted in `work`, which goes to the report row.
int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    tv::test::X11Server server;
    tv::test::AccessibleTargetProcess target;
    if (!server.ok() || !target.startAndFocus()) {
        std::fprintf(stderr, "needs the X display and accessibility bus of scripts/test-session\n");
        return 1;
    }
    // These two root properties are normally kept by a window manager. Here they are set by hand
    // to name the target as active window and sole client, and taken away again before the normal
    // return.
    server.setRoot("_NET_ACTIVE_WINDOW", {target.window()});
    server.setRoot("_NET_CLIENT_LIST_STACKING", {target.window()});

    tv::x11::X11Workspace workspace;
    // The callback holds `workspace` by reference, so `workspace` has to be declared first and
    // outlive `accessibility`.
    tv::atspi::AtSpiAccessibility accessibility([&]() -> std::optional<qint64> {
        const auto front = workspace.frontmostApplication();
        return front ? front->processId : std::nullopt;
    });
    accessibility.start();
    tv::FieldContextReader reader(accessibility, workspace);

    const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog. ").repeated(20);
    // Repeats whole captures, with events processed in between, for up to 5 s until one returns
    // the text.
    if (!target.set("plain", text) || !target.command("select plain 400 0") ||
        !QTest::qWaitFor([&] { return reader.capture().fullValue == text; }, 5000)) {
        std::fprintf(stderr, "the target's field could not be read\n");
        return 1;
    }

    constexpr int kRuns = 50;
    std::vector<double> times;
    tv::bench::Work work;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        const tv::AXFieldContext context = reader.capture();
        // The clock is read before the text is compared, so the comparison costs the figure
        // nothing.
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        work.check(context.fullValue == text, "a capture read another text");
    }
    // Sorting gives the three figures by position: front, back and index 25, the upper of the two
    // middle values of 50.
    std::sort(times.begin(), times.end());
    std::printf("field context capture (%lld characters): median %.2f ms, min %.2f ms, max %.2f ms "
                "(%d captures; time-outs 500 ms and 300 ms)\n",
                static_cast<long long>(text.size()), times[kRuns / 2], times.front(), times.back(), kRuns);
    tv::bench::reportRow(
        {.measure = "field context capture through AT-SPI (median of 50)", .ours = times[kRuns / 2], .unit = "ms"}, work);
    server.removeRoot("_NET_ACTIVE_WINDOW");
    server.removeRoot("_NET_CLIENT_LIST_STACKING");
    return 0;
}
