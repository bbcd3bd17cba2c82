// Latency of a grabbed chord: from sending a key press through XTest to the backend's handler
// running on the GUI thread. This includes the server's own processing, so it bounds the time
// from delivery to handler from above.
#include "platform/x11/X11HotKeyBackend.h"

#include "config/Choices.h"

#include "BenchReport.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QString error;
    auto backend = tv::X11HotKeyBackend::open({}, &error);
    Display* display = XOpenDisplay(nullptr);
    if (!backend || !display) {
        std::fprintf(stderr, "needs an X display: %s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    // Holds the clock reading taken when the handler runs, and -1 while no press has arrived. The
    // send time comes from the same clock, so the two can be subtracted.
    qint64 fired = -1;
    const auto result =
        backend->registerChord({100 /* F8 */, tv::ModifierFlags::Control | tv::ModifierFlags::Shift},
                               [&] { fired = clock.nsecsElapsed(); }, {});
    if (!result.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(result.error));
        return 1;
    }
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode f8 = XKeysymToKeycode(display, XK_F8);
    // Both modifiers stay down for the whole loop, so each sample times the F8 press alone. XSync
    // waits until the server has handled them, before the first press is sent.
    XTestFakeKeyEvent(display, control, True, 0);
    XTestFakeKeyEvent(display, shift, True, 0);
    XSync(display, False);

    std::vector<double> samples;
    tv::bench::Work work;
    for (int i = 0; i < 200; ++i) {
        fired = -1;
        const qint64 sent = clock.nsecsElapsed();
        XTestFakeKeyEvent(display, f8, True, 0);
        // Pushes the press out without waiting for a reply; a round trip as XSync makes would fall
        // inside the measured time.
        XFlush(display);
        while (fired < 0 && clock.nsecsElapsed() - sent < 200'000'000)
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (work.check(fired >= 0, "a press did not reach the handler within 200 ms"))
            samples.push_back((fired - sent) / 1e6);
        // The key must be up again before the next round can press it. Pending events are then
        // drained outside the timed span.
        XTestFakeKeyEvent(display, f8, False, 0);
        XSync(display, False);
        app.processEvents();
    }
    // Without these releases the server would go on treating Shift and Control as held.
    XTestFakeKeyEvent(display, shift, False, 0);
    XTestFakeKeyEvent(display, control, False, 0);
    XSync(display, False);
    XCloseDisplay(display);
    if (samples.empty()) {
        std::fprintf(stderr, "no press reached the handler\n");
        return 1;
    }
    // The figures below index into the sorted samples: with all 200 present, the median is at
    // index 100 and p95 at 190. Presses that timed out are not among them.
    std::sort(samples.begin(), samples.end());
    std::printf("hot-key latency over %zu presses: median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                samples.size(), samples[samples.size() / 2], samples[samples.size() * 95 / 100],
                samples.back());
    tv::bench::reportRow({.measure = "hot key: XTest press -> handler on the GUI thread (median of 200)",
                          .ours = samples[samples.size() / 2],
                          .unit = "ms"},
                         work);
    return 0;
}
