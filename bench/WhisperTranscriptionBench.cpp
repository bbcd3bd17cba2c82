// Batch transcription of one file through TranscriptionService against a plain whisper_full on
// the same whisper_context, with the parameters our path sets (checked field by field before
// timing) and the same audio already in memory, alternating in one run; both warm. Ours adds
// reading the WAV, the worker hop and the result's way back. Goal: ours / raw <= 1.05.
//
//   tv_bench_whisper [rounds] [ggml model file] [wav file]
//
// Defaults: 9 rounds, a small model with random weights generated on the tiny.en fixture's
// vocabulary (it decodes a handful of tokens of each window and ends) and jfk.wav from
// $TALVARON_FIXTURES (or ../shared/fixtures). Streaming: the time from StreamingTranscriber::stop() to its final
// text (archive written included), with the same file played in at real-time pace, against a
// plain whisper_full of the last utterance with the live parameters (what the stop must decode
// at least), and the streamed segments beside the batch ones. These run on the CPU; then the batch
// transcription on the first Vulkan device (Mesa's software one where there is no GPU) against the
// same on the CPU. Every run checks its text: ours and the plain whisper_full give the same, the
// streamed stop gives a final text, the GPU gives the CPU's.
#include "app/StreamingTranscriber.h"
#include "app/TranscriptionService.h"
#include "config/DataLocation.h"
#include "history/AudioArchive.h"
#include "config/VocabularyPrompt.h"
#include "platform/whisper/WavAudio.h"
#include "platform/whisper/WhisperCppParams.h"
#include "platform/whisper/WhisperCppRuntime.h"
#include "platform/whisper/WhisperModelStore.h"
#include "platform/whisper/WhisperStreamLoop.h"

#include "BenchReport.h"
#include "VulkanDevice.h"
#include "support/TinyWhisper.h"
#include "support/TreePaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <whisper.h>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename T>
void await(const QFuture<T>& future) {
    if (future.isFinished()) return;
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
}

// The engine the service builds, kept for the reference to run on.
class KeepingRuntime final : public tv::WhisperRuntime {
public:
    std::shared_ptr<tv::WhisperEngine> createEngine(const tv::WhisperEngineConfig& config,
                                                    QString* error) override {
        engine = inner.createEngine(config, error);
        return engine;
    }
    std::optional<QString> downloadModel(const QString& variant, const QString& base, const QString& repo,
                                         const Progress& progress, const std::atomic_bool* cancel,
                                         QString* error) override {
        return inner.downloadModel(variant, base, repo, progress, cancel, error);
    }
    tv::WhisperCppRuntime inner;
    std::shared_ptr<tv::WhisperEngine> engine;
};

class FixedPrompt final : public tv::VocabularyPrompt {
public:
    QString initialPromptText() override { return QStringLiteral("Vocabulary: Talvaron, Kubernetes, Manila."); }
};
const std::string kPrompt = "Vocabulary: Talvaron, Kubernetes, Manila.";

// whisper.cpp's defaults with what our batch decoding sets, written out here.
whisper_full_params rawParams(int threads, const std::vector<whisper_token>& prompt, const std::string& vad) {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = threads;
    p.translate = false;
    p.no_context = true;
    p.no_timestamps = true;
    p.single_segment = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.token_timestamps = false;
    p.detect_language = false;
    p.language = "en";
    p.suppress_blank = false;
    p.suppress_nst = false;
    p.suppress_regex = nullptr;
    p.temperature = 0.0f;
    p.temperature_inc = 0.2f;
    p.entropy_thold = 2.4f;
    p.logprob_thold = -1.0f;
    p.no_speech_thold = 0.6f;
    p.max_initial_ts = 0.0f;
    p.greedy.best_of = 5;
    p.initial_prompt = nullptr;
    p.prompt_tokens = prompt.data();
    p.prompt_n_tokens = int(prompt.size());
    p.vad = true;
    p.vad_model_path = vad.c_str();
    return p;
}

// The fields where ours and the reference differ; empty when they decode alike.
std::vector<std::string> differences(const whisper_full_params& a, const whisper_full_params& b,
                                     bool multilingual) {
    std::vector<std::string> out;
#define TV_SAME(field) \
    if (!(a.field == b.field)) out.push_back(#field)
    TV_SAME(strategy); TV_SAME(n_threads); TV_SAME(n_max_text_ctx); TV_SAME(offset_ms); TV_SAME(duration_ms);
    TV_SAME(translate); TV_SAME(no_context); TV_SAME(no_timestamps); TV_SAME(single_segment);
    TV_SAME(print_special); TV_SAME(token_timestamps); TV_SAME(thold_pt); TV_SAME(thold_ptsum);
    TV_SAME(max_len); TV_SAME(split_on_word); TV_SAME(max_tokens); TV_SAME(debug_mode);
    TV_SAME(audio_ctx); TV_SAME(tdrz_enable); TV_SAME(detect_language); TV_SAME(suppress_blank);
    TV_SAME(suppress_nst); TV_SAME(temperature); TV_SAME(max_initial_ts); TV_SAME(length_penalty);
    TV_SAME(temperature_inc); TV_SAME(entropy_thold); TV_SAME(logprob_thold); TV_SAME(no_speech_thold);
    TV_SAME(greedy.best_of); TV_SAME(beam_search.beam_size); TV_SAME(prompt_n_tokens); TV_SAME(vad);
    TV_SAME(vad_params.threshold); TV_SAME(vad_params.min_speech_duration_ms);
    TV_SAME(vad_params.min_silence_duration_ms); TV_SAME(vad_params.max_speech_duration_s);
    TV_SAME(vad_params.speech_pad_ms); TV_SAME(vad_params.samples_overlap);
#undef TV_SAME
    const auto text = [](const char* s) { return std::string(s ? s : ""); };
    // English-only models decode English whatever the setting (our path enforces it).
    if (multilingual && text(a.language) != text(b.language)) out.push_back("language");
    if (text(a.initial_prompt) != text(b.initial_prompt)) out.push_back("initial_prompt");
    if (text(a.suppress_regex) != text(b.suppress_regex)) out.push_back("suppress_regex");
    if (text(a.vad_model_path) != text(b.vad_model_path)) out.push_back("vad_model_path");
    if (a.prompt_n_tokens == b.prompt_n_tokens && a.prompt_n_tokens > 0 &&
        std::memcmp(a.prompt_tokens, b.prompt_tokens, sizeof(whisper_token) * std::size_t(a.prompt_n_tokens)))
        out.push_back("prompt_tokens");
    if ((a.abort_callback != nullptr) != (b.abort_callback != nullptr)) out.push_back("abort_callback");
    return out;
}

QString joinedText(whisper_context* ctx) {
    QString text;
    for (int i = 0; i < whisper_full_n_segments(ctx); ++i) text += QString::fromUtf8(whisper_full_get_segment_text(ctx, i));
    return text.trimmed();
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

void printSegments(const char* label, const QList<tv::TranscriptionSegmentSummary>& segments) {
    std::printf("%s: %lld segments\n", label, static_cast<long long>(segments.size()));
    for (const auto& seg : segments)
        std::printf("  [%6.2f %6.2f] %s\n", seg.start, seg.end, qPrintable(seg.text.trimmed()));
}

int main(int argc, char** argv) {
    tv::bench::showSoftwareVulkanDeviceWithoutGpu(argv);
    auto forcedCpu = std::make_unique<tv::bench::ForcedCpu>();
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QCoreApplication app(argc, argv);

    QString fixtures = qEnvironmentVariable("TALVARON_FIXTURES");
    if (fixtures.isEmpty()) fixtures = tv::test::buildTreePath(TALVARON_DEFAULT_FIXTURES);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const QString vocabularyModel = fixtures + QStringLiteral("/for-tests-ggml-tiny.en.bin");
    const bool generated = argc <= 2;
    const QString modelFile =
        generated ? home.filePath(QStringLiteral("tiny-random.bin")) : QString::fromLocal8Bit(argv[2]);
    const QString wav = argc > 3 ? QString::fromLocal8Bit(argv[3]) : fixtures + QStringLiteral("/jfk.wav");
    const QString vad = fixtures + QStringLiteral("/for-tests-silero-v6.2.0-ggml.bin");
    for (const QString& f : {generated ? vocabularyModel : modelFile, wav, vad}) {
        if (!QFile::exists(f)) {
            std::fprintf(stderr, "missing %s\n", qPrintable(f));
            return 2;
        }
    }
    if (generated) {
        QString why;
        if (!tv::test::writeTinyWhisperModel(modelFile, vocabularyModel, {}, &why)) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 2;
        }
    }

    // The model as a finished download leaves it.
    const QString name = QStringLiteral("openai_whisper-tiny.en");
    const QString folder = tv::WhisperModelStore::modelFolder(tv::DataLocation::modelsDownloadBase(), name);
    QDir().mkpath(folder);
    QFile::link(modelFile, folder + QStringLiteral("/ggml-tiny.en.bin"));
    const QString vadInFolder = folder + QLatin1Char('/') + QString::fromLatin1(tv::WhisperModelStore::kVadFileName);
    QFile::link(vad, vadInFolder);

    const int threads = tv::WhisperModelStore::defaultThreadCount();
    auto runtime = std::make_shared<KeepingRuntime>();
    auto vocabulary = std::make_shared<FixedPrompt>();
    tv::TranscriptionService service(runtime);
    service.setVocabulary(vocabulary);
    await(service.prepare(name));
    if (!service.isReady() || !runtime->engine) {
        std::fprintf(stderr, "prepare failed: %s\n", qPrintable(service.state().message));
        return 1;
    }
    tv::WhisperEngine& engine = *runtime->engine;

    QString error;
    const auto audio = tv::WavAudio::readMono16k(wav, &error);
    if (!audio) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    // The reference's parameters, written out, against what our path builds.
    const std::string vadPath = vadInFolder.toStdString();
    std::vector<whisper_token> prompt;
    bool multilingual = false;
    tv::WhisperCppRuntime::withContext(engine, [&](whisper_context* ctx) {
        prompt.resize(kPrompt.size() + 8);
        prompt.resize(std::size_t(std::max(0, whisper_tokenize(ctx, kPrompt.c_str(), prompt.data(), int(prompt.size())))));
        multilingual = whisper_is_multilingual(ctx) != 0;
    });
    const whisper_full_params raw = rawParams(threads, prompt, vadPath);
    {
        const tv::WhisperCppFullParams ours(
            tv::TranscriptionService::batchDecodingOptions(vocabulary.get(), engine.tokenizer()), threads,
            vadInFolder);
        const auto differ = differences(ours.params, raw, multilingual);
        if (!differ.empty() || prompt.empty()) {
            std::fprintf(stderr, "the reference does not decode as ours does:");
            for (const auto& f : differ) std::fprintf(stderr, " %s", f.c_str());
            std::fprintf(stderr, "%s\n", prompt.empty() ? " (no prompt tokens)" : "");
            return 1;
        }
    }

    std::vector<double> ours, theirs;
    QString batchText;
    QList<tv::TranscriptionSegmentSummary> batchSegments;
    const auto runOurs = [&]() -> std::optional<double> {
        const auto startedAt = Clock::now();
        const auto done = service.transcribe(wav);
        await(done);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - startedAt).count();
        try {
            batchText = done.result().text;
            batchSegments = done.result().segments;
        } catch (const tv::TranscriptionError& e) {
            std::fprintf(stderr, "transcription failed: %s\n", qPrintable(e.description()));
            return std::nullopt;
        }
        return ms;
    };
    QString rawText;
    // The reference decodes on the service's own lane: whisper.cpp's OpenMP team belongs to the
    // calling thread, and on a thread of its own the reference ran on a second team whose place
    // on the loaded cores made it steadily faster or slower than ours for a whole run.
    const auto runRaw = [&]() -> std::optional<double> {
        int rc = -1;
        double ms = 0;
        service.runOnTranscribeLane([&] {
            tv::WhisperCppRuntime::withContext(engine, [&](whisper_context* ctx) {
                const auto startedAt = Clock::now();
                rc = whisper_full(ctx, raw, audio->data(), int(audio->size()));
                ms = std::chrono::duration<double, std::milli>(Clock::now() - startedAt).count();
                rawText = joinedText(ctx);
            });
        });
        if (rc != 0) {
            std::fprintf(stderr, "whisper_full failed (%d)\n", rc);
            return std::nullopt;
        }
        return ms;
    };
    tv::bench::Work batch;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms both up
        // Who goes first alternates, so a drift of the machine's load falls on both alike.
        const bool oursFirst = round % 2 == 0;
        const auto first = oursFirst ? runOurs() : runRaw();
        const auto second = oursFirst ? runRaw() : runOurs();
        if (!batch.check(first && second, "a transcription failed")) break;
        const double o = oursFirst ? *first : *second;
        const double r = oursFirst ? *second : *first;
        if (!batch.check(batchText == rawText, "ours and the plain whisper_full gave other texts")) {
            std::fprintf(stderr, "texts differ: ours \"%s\", raw \"%s\"\n", qPrintable(batchText), qPrintable(rawText));
            break;
        }
        if (round < 0) continue;
        ours.push_back(o);
        theirs.push_back(r);
        std::printf("round %2d: ours %7.1f ms, raw whisper_full %7.1f ms\n", round + 1, o, r);
    }
    const auto figure = [](const std::vector<double>& v, const tv::bench::Work& w) {
        return w.done() && !v.empty() ? std::optional(median(v)) : std::nullopt;
    };
    const auto batchOurs = figure(ours, batch), batchRaw = figure(theirs, batch);
    if (batchOurs)
        std::printf("batch (%d threads, %zu prompt tokens): ours median %.1f ms, raw median %.1f ms, ratio %.3f "
                    "(goal <= 1.05)\n",
                    threads, prompt.size(), *batchOurs, *batchRaw, *batchOurs / *batchRaw);
    tv::bench::reportRow({.measure = "whisper batch, jfk.wav on a random-weight tiny model (median; ref. plain whisper_full)",
                          .ours = batchOurs,
                          .reference = batchRaw,
                          .referenceName = "plain whisper_full with our parameters",
                          .unit = "ms",
                          .goal = "<= 1.05x",
                          .met = batchOurs && *batchOurs <= 1.05 * *batchRaw},
                         batch);

    // Streaming: the file played in at real-time pace, then stop; how long until the final text.
    auto played = std::make_shared<std::atomic_bool>(false);
    auto liveRuntime =
        std::make_shared<tv::WhisperCppRuntime>([&](QString*) -> std::unique_ptr<tv::WhisperAudioSource> {
            *played = false;
            return std::make_unique<PacedSource>(*audio, played);
        });
    tv::AudioArchive archive;
    std::vector<double> stopToText, tailDecode;
    tv::TranscriptionOutput streamed;
    const int streamRuns = std::min(rounds, 5);

    // The reference: the last utterance as the live loop cuts it (speech found on one thread,
    // 0.2 s of padding), decoded once with the live parameters and the fitted encoder context.
    std::vector<float> tail;
    {
        auto detector = tv::WhisperCppRuntime::openSpeechDetector(vadInFolder, 1, 0.3f, &error);
        const auto spans = detector ? detector->detect(*audio, &error) : std::nullopt;
        if (!spans || spans->empty()) {
            std::fprintf(stderr, "no speech found in %s: %s\n", qPrintable(wav), qPrintable(error));
            return 1;
        }
        constexpr std::size_t pad = 3200;
        const std::size_t from = spans->back().start > pad ? spans->back().start - pad : 0;
        tail.assign(audio->begin() + std::ptrdiff_t(from), audio->end());
    }
    const tv::WhisperCppFullParams live(
        tv::StreamingTranscriber::liveDecodingOptions(vocabulary.get(), engine.tokenizer()), threads, QString());
    whisper_full_params tailParams = live.params;
    if (!multilingual) {
        tailParams.language = "en";
        tailParams.translate = false;
    }
    tv::bench::Work streamedWork;
    const auto runTail = [&] {
        double ms = 0;
        int rc = -1;
        service.runOnTranscribeLane([&] {
            tv::WhisperCppRuntime::withContext(engine, [&](whisper_context* ctx) {
                tailParams.audio_ctx = tv::encoderContextFor(tail.size(), whisper_n_audio_ctx(ctx));
                const auto startedAt = Clock::now();
                rc = whisper_full(ctx, tailParams, tail.data(), int(tail.size()));
                ms = std::chrono::duration<double, std::milli>(Clock::now() - startedAt).count();
            });
        });
        streamedWork.check(rc == 0, "the plain decode of the last utterance failed");
        return ms;
    };
    runTail();  // warm
    for (int run = 0; run < streamRuns; ++run) {
        // One transcriber per stream: it frees the stream's engine on a worker after the final
        // text, and its end waits for that, so that the reference's decode does not pay for it.
        std::optional<tv::StreamingTranscriber> transcriber(std::in_place, archive, liveRuntime);
        tv::StreamingTranscriber& streaming = *transcriber;
        const auto started = streaming.start(name, vocabulary);
        await(started);
        if (!streamedWork.check(streaming.isActive(), "streaming did not start")) break;
        while (!*played) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const auto stoppedAt = Clock::now();
        const auto stopped = streaming.stop();
        await(stopped);
        stopToText.push_back(std::chrono::duration<double, std::milli>(Clock::now() - stoppedAt).count());
        try {
            streamed = stopped.result().output;
            if (const auto url = stopped.result().audioURL) QFile::remove(*url);
        } catch (const tv::DescribedError& e) {
            streamedWork.check(false, "the stop failed: " + e.description().toStdString());
            break;
        }
        // The batch decoded words from this audio: the stream's final text must hold some too.
        streamedWork.check(batchText.isEmpty() || !streamed.text.isEmpty(), "the stop gave no final text");
        transcriber.reset();
        tailDecode.push_back(runTail());
        std::printf("stream %d: stop to final text %7.1f ms, plain decode of the last %.2f s %7.1f ms\n", run + 1,
                    stopToText.back(), double(tail.size()) / 16000.0, tailDecode.back());
    }
    const auto stopOurs = figure(stopToText, streamedWork), stopRaw = figure(tailDecode, streamedWork);
    if (stopOurs)
        std::printf("streaming: stop to final text median %.1f ms, plain tail decode median %.1f ms over %d runs "
                    "(goal <= 1.5x the plain decode)\n",
                    *stopOurs, *stopRaw, streamRuns);
    tv::bench::reportRow({.measure = "whisper streaming: stop -> final text (median; ref. plain whisper_full of the last "
                                     "utterance)",
                          .ours = stopOurs,
                          .reference = stopRaw,
                          .referenceName = "plain whisper_full of the last utterance",
                          .unit = "ms",
                          .goal = "<= 1.50x",
                          .met = stopOurs && stopRaw && *stopOurs <= 1.5 * *stopRaw},
                         streamedWork);

    // Both paths decode the same audio: with a real model the streamed segments follow each other
    // and reach the end of the speech. The generated model's words are noise and its timestamps
    // no transcript's (a segment left open runs to its window's end), so with it the order
    // printed says nothing of the live loop.
    printSegments("batch", batchSegments);
    printSegments("streamed", streamed.segments);
    bool ordered = true;
    for (qsizetype i = 1; i < streamed.segments.size(); ++i)
        ordered = ordered && streamed.segments[i].start >= streamed.segments[i - 1].end - 0.01;
    const double audioSeconds = double(audio->size()) / 16000.0;
    if (batchSegments.isEmpty() && streamed.segments.isEmpty() && batchText.isEmpty() && streamed.text.isEmpty())
        // A model without weights decodes no words at all: there is nothing to lose or to order.
        std::printf("no words decoded by either path (a model without weights?): segments not compared\n");
    else
        std::printf("streamed segments in order: %s; last ends at %.2f s of %.2f s\n", ordered ? "yes" : "no",
                    streamed.segments.isEmpty() ? 0.0 : streamed.segments.back().end, audioSeconds);

    // The same batch transcription, our engine's path, on the GPU against the CPU engine above.
    forcedCpu.reset();
    const auto gpu = tv::EngineDevice::firstGpu();
    const char* gpuMeasure = "whisper batch on Vulkan, jfk.wav on a random-weight tiny model (median; ref. the same on the CPU)";
    tv::bench::Work onDevice;
    if (!onDevice.check(gpu.has_value(), "no Vulkan device")) {
        std::printf("no Vulkan device: no GPU figure\n");
        tv::bench::reportRow({.measure = gpuMeasure, .unit = "ms"}, onDevice);
        return 0;
    }
    const auto gpuEngine = tv::WhisperCppRuntime::loadModelFile(modelFile, vadInFolder, threads, {}, &error);
    if (!onDevice.check(gpuEngine != nullptr, "the GPU load failed: " + error.toStdString())) {
        std::fprintf(stderr, "GPU load failed: %s\n", qPrintable(error));
        tv::bench::reportRow({.measure = gpuMeasure, .unit = "ms"}, onDevice);
        return 0;
    }
    const tv::WhisperDecodingOptions options =
        tv::TranscriptionService::batchDecodingOptions(vocabulary.get(), gpuEngine->tokenizer());
    const auto timed = [&](tv::WhisperEngine& e, QString* text) -> std::optional<double> {
        const auto startedAt = Clock::now();
        const auto results = e.transcribe(wav, options, &error);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - startedAt).count();
        if (!results || results->empty()) return std::nullopt;
        *text = results->front().text;
        return ms;
    };
    std::vector<double> onGpu, onCpu;
    const int gpuRounds = std::min(rounds, 5);
    for (int round = -1; round < gpuRounds; ++round) {  // round -1 fills the shader cache
        QString gpuText, cpuText;
        const auto g = timed(*gpuEngine, &gpuText);
        const auto c = timed(engine, &cpuText);
        if (!onDevice.check(g && c, "a transcription failed: " + error.toStdString())) break;
        if (!onDevice.check(gpuText == cpuText, "the GPU gave another text than the CPU"))
            std::printf("texts differ: GPU \"%s\", CPU \"%s\"\n", qPrintable(gpuText), qPrintable(cpuText));
        if (round < 0) continue;
        onGpu.push_back(*g);
        onCpu.push_back(*c);
        std::printf("round %2d: %s %7.1f ms, CPU %7.1f ms\n", round + 1, qPrintable(gpu->name), *g, *c);
    }
    tv::bench::reportRow({.measure = std::string("whisper batch on ") + gpu->name.toStdString() +
                                     ", jfk.wav on a random-weight tiny model (median; ref. the same on the CPU)",
                          .ours = figure(onGpu, onDevice),
                          .reference = figure(onCpu, onDevice),
                          .referenceName = "the same transcription on the CPU",
                          .referenceIsFloor = false,
                          .unit = "ms"},
                         onDevice);
    return 0;
}
