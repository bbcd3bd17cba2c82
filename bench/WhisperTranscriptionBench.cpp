// Batch transcription of one file through TranscriptionService against whisper.cpp's own
// whisper-cli from the same source tree: same model, same thread count, same decoding, in one
// run, alternating. The CLI's own figure is its "total time" minus its "load time" (it loads the
// model in every process; the service keeps it loaded). Goal: ours / theirs <= 1.05.
//
//   tv_bench_whisper [runs] [ggml model file] [wav file]
//
// Defaults: 7 runs, the vocabulary-only tiny.en fixture and jfk.wav from $TALVARON_FIXTURES
// (or ../shared/fixtures). Streaming: the time from StreamingTranscriber::stop() to its final
// text (archive written included), with the same file played in at real-time pace.
#include "app/StreamingTranscriber.h"
#include "app/TranscriptionService.h"
#include "config/DataLocation.h"
#include "history/AudioArchive.h"
#include "platform/whisper/WavAudio.h"
#include "platform/whisper/WhisperCppRuntime.h"
#include "platform/whisper/WhisperModelStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename T>
void await(const QFuture<T>& future) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (future.isFinished()) loop.quit();
    });
    poll.start(1);
    if (!future.isFinished()) loop.exec();
}

// The CLI's decoding time in ms, or none when it failed.
std::optional<double> runCli(const QString& model, const QString& vad, const QString& wav, int threads) {
    QProcess cli;
    cli.start(QStringLiteral(TALVARON_WHISPER_CLI),
              {QStringLiteral("-m"), model, QStringLiteral("-f"), wav, QStringLiteral("-t"),
               QString::number(threads), QStringLiteral("-l"), QStringLiteral("en"), QStringLiteral("-nt"),
               QStringLiteral("-bs"), QStringLiteral("1"), QStringLiteral("-bo"), QStringLiteral("5"),
               QStringLiteral("--vad"), QStringLiteral("-vm"), vad});
    if (!cli.waitForFinished(120000) || cli.exitCode() != 0) return std::nullopt;
    const QString log = QString::fromUtf8(cli.readAllStandardError());
    const auto figure = [&](const char* name) -> std::optional<double> {
        const QRegularExpression rx(QStringLiteral("%1 time =\\s*([0-9.]+) ms").arg(QLatin1String(name)));
        const auto m = rx.match(log);
        if (!m.hasMatch()) return std::nullopt;
        return m.captured(1).toDouble();
    };
    const auto total = figure("total");
    const auto load = figure("load");
    if (!total || !load) return std::nullopt;
    return *total - *load;
}

// Plays samples into the live loop at real-time pace, 100 ms at a time.
class PacedSource final : public tv::WhisperAudioSource {
public:
    PacedSource(std::vector<float> samples, std::shared_ptr<std::atomic_bool> finished)
        : samples_(std::move(samples)), finished_(std::move(finished)) {}
    ~PacedSource() override { stop(); }

    bool start(tv::SampleBuffer& into, QString*) override {
        thread_ = std::thread([this, &into] {
            constexpr std::size_t chunk = 1600;
            for (std::size_t at = 0; at < samples_.size() && !stop_; at += chunk) {
                into.append(samples_.data() + at, std::min(chunk, samples_.size() - at));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            *finished_ = true;
        });
        return true;
    }
    void stop() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::vector<float> samples_;
    std::shared_ptr<std::atomic_bool> finished_;
    std::atomic_bool stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    // The fixture model has no weights: whisper.cpp computes on tensors it never filled. Large
    // blocks straight from mmap are zeroed; reused heap memory could hold NaNs from an earlier
    // engine. Real models fill every tensor and need nothing of this.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QCoreApplication app(argc, argv);

    QString fixtures = qEnvironmentVariable("TALVARON_FIXTURES");
    if (fixtures.isEmpty()) fixtures = QStringLiteral(TALVARON_DEFAULT_FIXTURES);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const QString modelFile =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : fixtures + QStringLiteral("/for-tests-ggml-tiny.en.bin");
    const QString wav = argc > 3 ? QString::fromLocal8Bit(argv[3]) : fixtures + QStringLiteral("/jfk.wav");
    const QString vad = fixtures + QStringLiteral("/for-tests-silero-v6.2.0-ggml.bin");
    for (const QString& f : {modelFile, wav, vad}) {
        if (!QFile::exists(f)) {
            std::fprintf(stderr, "missing %s\n", qPrintable(f));
            return 2;
        }
    }

    // The model as a finished download leaves it.
    const QString name = QStringLiteral("openai_whisper-tiny.en");
    const QString folder = tv::WhisperModelStore::modelFolder(tv::DataLocation::modelsDownloadBase(), name);
    QDir().mkpath(folder);
    QFile::link(modelFile, folder + QStringLiteral("/ggml-tiny.en.bin"));
    QFile::link(vad, folder + QLatin1Char('/') + QString::fromLatin1(tv::WhisperModelStore::kVadFileName));

    const int threads = tv::WhisperModelStore::defaultThreadCount();
    tv::TranscriptionService service(std::make_shared<tv::WhisperCppRuntime>());
    await(service.prepare(name));
    if (!service.isReady()) {
        std::fprintf(stderr, "prepare failed: %s\n", qPrintable(service.state().message));
        return 1;
    }

    std::vector<double> ours, theirs;
    for (int run = -1; run < runs; ++run) {  // run -1 warms both up
        const auto startedAt = Clock::now();
        const auto done = service.transcribe(wav);
        await(done);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - startedAt).count();
        try {
            done.result();
        } catch (const tv::TranscriptionError& e) {
            std::fprintf(stderr, "transcription failed: %s\n", qPrintable(e.description()));
            return 1;
        }
        const auto cli = runCli(modelFile, vad, wav, threads);
        if (!cli) {
            std::fprintf(stderr, "whisper-cli failed\n");
            return 1;
        }
        if (run < 0) continue;
        ours.push_back(ms);
        theirs.push_back(*cli);
        std::printf("run %2d: ours %7.1f ms, whisper-cli %7.1f ms\n", run + 1, ms, *cli);
    }
    const double ratio = median(ours) / median(theirs);
    std::printf(
        "batch (%d threads): ours median %.1f ms, whisper-cli median %.1f ms, ratio %.3f (goal <= 1.05)\n",
        threads, median(ours), median(theirs), ratio);

    // Streaming: the file played in at real-time pace, then stop; how long until the final text.
    QString error;
    const auto audio = tv::WavAudio::readMono16k(wav, &error);
    if (!audio) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    auto played = std::make_shared<std::atomic_bool>(false);
    auto runtime =
        std::make_shared<tv::WhisperCppRuntime>([&](QString*) -> std::unique_ptr<tv::WhisperAudioSource> {
            *played = false;
            return std::make_unique<PacedSource>(*audio, played);
        });
    tv::AudioArchive archive;
    tv::StreamingTranscriber streaming(archive, runtime);
    std::vector<double> stopToText;
    const int streamRuns = std::min(runs, 3);
    for (int run = 0; run < streamRuns; ++run) {
        const auto started = streaming.start(name, nullptr);
        await(started);
        if (!streaming.isActive()) {
            std::fprintf(stderr, "streaming did not start\n");
            return 1;
        }
        while (!*played) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const auto stoppedAt = Clock::now();
        const auto stopped = streaming.stop();
        await(stopped);
        stopToText.push_back(std::chrono::duration<double, std::milli>(Clock::now() - stoppedAt).count());
        if (const auto url = stopped.result().audioURL) QFile::remove(*url);
        std::printf("stream %d: stop to final text %7.1f ms\n", run + 1, stopToText.back());
    }
    std::printf("streaming: stop to final text median %.1f ms over %d runs\n", median(stopToText),
                streamRuns);
    return 0;
}
