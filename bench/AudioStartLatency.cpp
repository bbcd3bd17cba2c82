// Time from AudioRecorder::start() to the first converted samples reaching onSamples: the audio
// a user loses at the start of a dictation. Run inside the headless session:
//   scripts/test-session build/<dir>/bench/tv_bench_audio_start [runs]
#include "app/AudioRecorder.h"
#include "history/AudioArchive.h"

#include "BenchReport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

// Each run clears a shared time stamp, starts the recorder, and waits for the sample callback to
// set the stamp and wake it. The mutex guards that stamp, since the callback may run on another
// thread. The first run without samples ends the loop, and the row then carries the reason instead
// of a median.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("TALVARON_TEST_SESSION")) {
        std::fprintf(stderr, "run inside scripts/test-session (it needs the virtual microphone)\n");
        return 2;
    }
    // Recordings and settings of the benchmark stay out of the user's folders.
    QTemporaryDir home;
    // Set before the application, archive and recorder exist, so that none of them can look up a
    // folder under the old values.
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, so "abc" means one run; at least one is needed for
    // the median.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Clock::time_point> firstAt;

    tv::AudioArchive archive;
    tv::AudioRecorder recorder(archive);
    recorder.setOnSamples([&](std::span<const float>) {
        std::lock_guard lock(mutex);
        if (!firstAt) {
            firstAt = Clock::now();
            arrived.notify_one();
        }
    });

    std::vector<double> ms;
    tv::bench::Work work;
    for (int run = 0; run < runs; ++run) {
        {
            // A stamp left from the previous run would end the wait at once and give a negative
            // time.
            std::lock_guard lock(mutex);
            firstAt.reset();
        }
        const Clock::time_point startedAt = Clock::now();
        recorder.start();
        bool got;
        {
            std::unique_lock lock(mutex);
            // The predicate also catches samples that came before the wait began, whose
            // notification nobody heard.
            got = arrived.wait_for(lock, std::chrono::seconds(3), [&] { return firstAt.has_value(); });
            if (got) ms.push_back(std::chrono::duration<double, std::milli>(*firstAt - startedAt).count());
        }
        if (const auto path = recorder.stop().result()) QFile::remove(*path);
        if (!work.check(got, "run " + std::to_string(run + 1) + ": no samples within 3 s")) {
            std::fprintf(stderr, "run %d: no samples within 3 s\n", run + 1);
            break;
        }
        std::printf("run %2d: %6.1f ms\n", run + 1, ms.back());
    }
    std::optional<double> median;
    if (work.done()) {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        // 20 runs average sorted[9] and sorted[10]; 5 runs take sorted[2].
        median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
        std::printf("start to first samples: median %.1f ms, min %.1f ms, max %.1f ms over %zu runs\n", *median,
                    sorted.front(), sorted.back(), n);
    }
    tv::bench::reportRow({.measure = "recorder start -> first samples (median)", .ours = median, .unit = "ms"}, work);
    return 0;
}
