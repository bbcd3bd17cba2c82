/*
 * Loads a whisper.cpp model, downloading it first if asked to, and wraps it in an engine that
 * transcribes whole files or builds live transcribers. The engine and its window decoders share
 * one Model, which lives until the last of them is gone. A decoding leaves its results in the
 * model's context, so the lock is held from the run until the segments are copied out. The speech
 * detector has a context of its own and stays outside that lock. The parameter object and the
 * encoder window calculation are implemented here too.
 */
#include "platform/whisper/WhisperCppRuntime.h"

#include "base/Logger.h"
#include "platform/hub/HubClient.h"
#include "platform/llm/EngineDevice.h"
#include "platform/llm/EngineLog.h"
#include "platform/whisper/CaptureAudioSource.h"
#include "platform/whisper/WavAudio.h"
#include "platform/whisper/WhisperCppParams.h"
#include "platform/whisper/WhisperModelStore.h"
#include "platform/whisper/WhisperStreamLoop.h"

#include <QDir>
#include <QFileInfo>

#include <whisper.h>

#include <algorithm>
#include <mutex>

namespace tv {
namespace {

// The speech-activity model decides on 32 ms frames; a pause this long ends an utterance.
constexpr int kVadMinSilenceMs = 600;

// The loaded model; shared by the engine and its live transcribers. whisper.cpp's context is
// not thread-safe, so every decoding takes the lock.
struct Model {
    whisper_context* ctx = nullptr;
    QString vadModelPath;
    int threads = 1;
    std::mutex mutex;

    // The context is null here when loading failed and loadModelFile() drops the Model.
    ~Model() {
        if (ctx) whisper_free(ctx);
    }
};

class CppTokenizer final : public WhisperTokenizer {
public:
    explicit CppTokenizer(whisper_context* ctx) : ctx_(ctx) {}

    std::vector<int> encode(const QString& text) const override {
        const QByteArray utf8 = text.toUtf8();
        // A token covers at least one byte.
        std::vector<whisper_token> tokens(std::size_t(utf8.size()) + 8);
        const int n = whisper_tokenize(ctx_, utf8.constData(), tokens.data(), int(tokens.size()));
        // whisper_tokenize returns a negative number when the tokens do not fit; this and an empty
        // text both give an empty list.
        if (n <= 0) return {};
        return {tokens.begin(), tokens.begin() + n};
    }

private:
    whisper_context* ctx_;  // vocabulary only: read-only, safe beside a decoding
};

// Copies the results of the last run out of the context. The caller must still hold the model's
// lock, or another decoding could replace them midway. `tokenTexts` may be null when only the
// segments are wanted.
std::vector<WhisperSegment> collectSegments(whisper_context* ctx, std::vector<QByteArray>* tokenTexts) {
    std::vector<WhisperSegment> segments;
    const int n = whisper_full_n_segments(ctx);
    const whisper_token eot = whisper_token_eot(ctx);
    for (int i = 0; i < n; ++i) {
        // whisper.cpp counts in hundredths of a second: 250 becomes 2.5 s.
        segments.push_back({float(whisper_full_get_segment_t0(ctx, i)) / 100.0f,
                            float(whisper_full_get_segment_t1(ctx, i)) / 100.0f,
                            QString::fromUtf8(whisper_full_get_segment_text(ctx, i))});
        if (!tokenTexts) continue;
        // Ids from end-of-text upwards are special tokens and timestamps, so only text tokens
        // pass. Their texts stay raw bytes because one token may hold just part of a UTF-8
        // character.
        for (int t = 0; t < whisper_full_n_tokens(ctx, i); ++t)
            if (whisper_full_get_token_id(ctx, i, t) < eot)
                tokenTexts->push_back(QByteArray(whisper_full_get_token_text(ctx, i, t)));
    }
    return segments;
}

// `audioCtx` 0: the model's whole encoder context.
bool runFull(Model& model, const WhisperDecodingOptions& options, const std::vector<float>& samples,
             int audioCtx, const std::atomic_bool* abort, QString* error) {
    // Must outlive whisper_full(), since its params point into this object.
    WhisperCppFullParams full(options, model.threads, model.vadModelPath);
    full.params.audio_ctx = audioCtx;
    // whisper.cpp polls the callback during the computation and stops once it returns true. The
    // flag is read through the pointer, so it must stay valid for the whole run.
    if (abort) {
        full.params.abort_callback = [](void* flag) {
            return static_cast<const std::atomic_bool*>(flag)->load();
        };
        full.params.abort_callback_user_data = const_cast<std::atomic_bool*>(abort);
    }
    if (!whisper_is_multilingual(model.ctx)) {
        // English-only models know one language and cannot translate.
        full.language = "en";
        // Taken again after the assignment, which may have moved the string's storage.
        full.params.language = full.language.c_str();
        full.params.translate = false;
    }
    EngineLog::setAbortFlagForThisThread(abort);
    const int rc = whisper_full(model.ctx, full.params, samples.data(), int(samples.size()));
    // Cleared before the result is looked at, so a failed run does not leave the caller's flag
    // registered either.
    EngineLog::setAbortFlagForThisThread(nullptr);
    if (rc != 0) {
        if (error) *error = QStringLiteral("Whisper decoding failed (code %1)").arg(rc);
        return false;
    }
    return true;
}

class CppWindowDecoder final : public WindowDecoder {
public:
    explicit CppWindowDecoder(std::shared_ptr<Model> model) : model_(std::move(model)) {}

    std::optional<DecodedWindow> decode(const std::vector<float>& samples,
                                        const WhisperDecodingOptions& options, const std::atomic_bool* abort,
                                        QString* error) override {
        // Held until the return, covering both the run and the copying of its segments.
        std::lock_guard lock(model_->mutex);
        // A live window is a few seconds of speech: encoding the model's whole 30 s for it is
        // most of the time of the pass at stop.
        const int audioCtx = encoderContextFor(samples.size(), whisper_n_audio_ctx(model_->ctx));
        if (!runFull(*model_, options, samples, audioCtx, abort, error)) return std::nullopt;
        DecodedWindow window;
        window.segments = collectSegments(model_->ctx, &window.tokenTexts);
        return window;
    }

private:
    std::shared_ptr<Model> model_;
};

class SileroDetector final : public SpeechDetector {
public:
    static std::unique_ptr<SileroDetector> open(const QString& path, int threads, float threshold,
                                                QString* error) {
        // Checked before whisper.cpp is asked to load anything, so an unsupported processor ends
        // in an error message.
        if (const auto why = EngineDevice::cpuUnsupported()) {
            if (error) *error = *why;
            return nullptr;
        }
        whisper_vad_context_params params = whisper_vad_default_context_params();
        params.n_threads = threads;
        params.use_gpu = false;
        whisper_vad_context* vctx = whisper_vad_init_from_file_with_params(path.toUtf8().constData(), params);
        if (!vctx) {
            if (error) *error = QStringLiteral("Could not load the speech-activity model %1").arg(path);
            return nullptr;
        }
        return std::unique_ptr<SileroDetector>(new SileroDetector(vctx, threshold));
    }
    // No null test needed: open() constructs a detector only from a context that loaded.
    ~SileroDetector() override { whisper_vad_free(vctx_); }

    std::optional<std::vector<SpeechSpan>> detect(const std::vector<float>& samples,
                                                  QString* error) override {
        // No samples means no speech, an empty list; nullopt is kept for a failed detection.
        if (samples.empty()) return std::vector<SpeechSpan>{};
        whisper_vad_segments* found =
            whisper_vad_segments_from_samples(vctx_, params_, samples.data(), int(samples.size()));
        if (!found) {
            if (error) *error = QStringLiteral("Speech-activity detection failed");
            return std::nullopt;
        }
        std::vector<SpeechSpan> spans;
        for (int i = 0; i < whisper_vad_segments_n_segments(found); ++i) {
            // Centiseconds to samples.
            const auto at = [](float cs) { return std::size_t(std::max(0.0f, cs) * 160.0f); };
            // At 16 kHz a hundredth of a second is 160 samples, so 150 becomes 24000. Negative
            // times are raised to 0 first, because converting a negative float to an unsigned type
            // is undefined.
            spans.push_back({at(whisper_vad_segments_get_segment_t0(found, i)),
                             at(whisper_vad_segments_get_segment_t1(found, i))});
        }
        // The spans are copies by now, so the library's result can be released.
        whisper_vad_free_segments(found);
        return spans;
    }

private:
    SileroDetector(whisper_vad_context* vctx, float threshold)
        : vctx_(vctx), params_(whisper_vad_default_params()) {
        // These two replace library defaults; the other detection parameters keep theirs.
        params_.threshold = threshold;
        params_.min_silence_duration_ms = kVadMinSilenceMs;
    }

    whisper_vad_context* vctx_;
    whisper_vad_params params_;
};

class CppEngine final : public WhisperEngine {
public:
    CppEngine(std::shared_ptr<Model> model, WhisperCppRuntime::SourceFactory defaultSource)
        : model_(std::move(model)), tokenizer_(model_->ctx), defaultSource_(std::move(defaultSource)) {}

    // Null when the model has no vocabulary, so callers must test the pointer. It refers to a
    // member and is valid only as long as the engine.
    const WhisperTokenizer* tokenizer() const override {
        return whisper_n_vocab(model_->ctx) > 0 ? &tokenizer_ : nullptr;
    }

    // Decodes the whole file in a single run with the full encoder context and without an abort
    // flag, so a call cannot be interrupted. It returns at most one result, whose text is the
    // segments' texts joined and trimmed.
    std::optional<std::vector<WhisperResult>> transcribe(const QString& audioPath,
                                                         const WhisperDecodingOptions& options,
                                                         QString* error) override {
        const auto samples = WavAudio::readMono16k(audioPath, error);
        if (!samples) return std::nullopt;
        // A file without samples is a success with no results, and the model is not touched.
        if (samples->empty()) return std::vector<WhisperResult>{};

        // Taken only after the file was read and converted, so that work does not hold up a live
        // decoding.
        std::lock_guard lock(model_->mutex);
        if (!runFull(*model_, options, *samples, 0, nullptr, error)) return std::nullopt;
        WhisperResult result;
        result.segments = collectSegments(model_->ctx, nullptr);
        for (const WhisperSegment& s : result.segments) result.text += s.text;
        result.text = result.text.trimmed();
        // The language id belongs to the run just finished, so it is read under the same lock. An
        // id without a known name leaves the language unset.
        if (const char* lang = whisper_lang_str(whisper_full_lang_id(model_->ctx)))
            result.language = QString::fromUtf8(lang);
        return std::vector<WhisperResult>{std::move(result)};
    }

    std::unique_ptr<WhisperLiveTranscriber> makeLiveTranscriber(const WhisperLiveOptions& options,
                                                                std::unique_ptr<WhisperAudioSource> source,
                                                                QString* error) override {
        // A source passed in wins; the factory is asked only when there is none.
        if (!source) {
            if (!defaultSource_) {
                if (error) *error = QStringLiteral("No audio input for live transcription");
                return nullptr;
            }
            source = defaultSource_(error);
            if (!source) return nullptr;
        }
        std::unique_ptr<SpeechDetector> detector;
        if (options.useVAD) {
            if (model_->vadModelPath.isEmpty()) {
                Logger::info(QStringLiteral("[whisper] No speech-activity model; live decoding without it"));
            } else {
                // One thread: the detector computes a tiny graph per 32 ms chunk, and waking a
                // team of threads for each costs more than the chunk (6 s took 20 ms on one
                // thread, 30-330 ms on four).
                detector = SileroDetector::open(model_->vadModelPath, 1, options.silenceThreshold, error);
                // A detector that was wanted but cannot be opened fails the whole call, unlike an
                // absent model, which only costs the detection.
                if (!detector) return nullptr;
            }
        }
        // The decoder gets its own share of the Model, so a transcriber keeps the context alive
        // even after the engine is gone.
        return std::make_unique<WhisperStreamLoop>(std::make_unique<CppWindowDecoder>(model_),
                                                   std::move(detector), std::move(source), options);
    }

    Model& model() { return *model_; }

private:
    // Must stay declared before tokenizer_, which is built from its context and borrows it;
    // members are destroyed in reverse order, so the tokenizer goes first.
    std::shared_ptr<Model> model_;
    CppTokenizer tokenizer_;
    WhisperCppRuntime::SourceFactory defaultSource_;
};

}  // namespace

// Starts from the greedy defaults and overrides them from the options. The parameter
// `vadModelPath` hides the member of the same name; pointers must come from the member, hence
// `this->` below, as the argument may be gone before the params are used.
WhisperCppFullParams::WhisperCppFullParams(const WhisperDecodingOptions& options, int threads,
                                           const QString& vadModelPath)
    : params(whisper_full_default_params(WHISPER_SAMPLING_GREEDY)),
      vadModelPath(vadModelPath.toStdString()),
      promptTokens(options.promptTokens.begin(), options.promptTokens.end()) {
    params.n_threads = std::max(1, threads);
    params.translate = options.task == WhisperDecodingOptions::Task::Translate;
    // Every dictation stands alone: no text of an earlier one leaks into the prompt.
    params.no_context = true;
    params.no_timestamps = options.withoutTimestamps;
    params.single_segment = false;
    params.print_special = !options.skipSpecialTokens;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.token_timestamps = options.wordTimestamps;

    // whisper.cpp's "detect_language" means detect and stop; "auto" detects and transcribes.
    params.detect_language = false;
    // Detection wins over a language given as well. With neither, the library's default language
    // is kept.
    if (options.detectLanguage)
        language = "auto";
    else if (options.language && !options.language->isEmpty())
        language = options.language->toStdString();
    else
        language = params.language ? params.language : "en";
    // Has to follow the last change to `language`, whose storage it points to.
    params.language = language.c_str();

    params.suppress_blank = options.suppressBlank;
    params.suppress_nst = false;
    params.suppress_regex = nullptr;
    // From 0.0 with an increment of 0.2 the fallback can try six temperatures, 0.0 to 1.0; an
    // increment of 0 leaves just the first.
    params.temperature = options.temperature;
    // The fallback steps up from the first temperature to 1.0.
    params.temperature_inc =
        options.temperatureFallbackCount > 0 ? options.temperatureIncrementOnFallback : 0.0f;
    // whisper.cpp judges repetitive output by token entropy, so the compression ratio limit is
    // handed over in that place.
    params.entropy_thold = options.compressionRatioThreshold;
    params.logprob_thold = options.logProbThreshold;
    params.no_speech_thold = options.noSpeechThreshold;
    params.max_initial_ts = 0.0f;  // no limit
    // At least one candidate, even for a topK of 0.
    params.greedy.best_of = std::max(1, options.topK);

    params.initial_prompt = nullptr;
    // Points into our own vector, which must not be changed afterwards.
    params.prompt_tokens = promptTokens.empty() ? nullptr : promptTokens.data();
    params.prompt_n_tokens = int(promptTokens.size());

    // Needs both the option and a model path; without a path the audio is decoded unsplit instead
    // of failing.
    params.vad =
        options.chunking == WhisperDecodingOptions::Chunking::VoiceActivity && !this->vadModelPath.empty();
    params.vad_model_path = params.vad ? this->vadModelPath.c_str() : nullptr;
}

// For example, 3 s is 48000 samples or 150 frames, one block of 256, raised to the floor of 512.
// 12 s is 600 frames and gives 768. 28 s is 1400 frames, rounded to 1536, which exceeds 1500 and
// so gives 0.
int encoderContextFor(std::size_t sampleCount, int modelContext) {
    constexpr std::size_t kSamplesPerFrame = 320;  // 16 kHz, 50 frames a second
    constexpr int kBlock = 256;
    constexpr int kFloor = 2 * kBlock;
    // Rounds up, so a last partial frame still counts: 321 samples are 2 frames.
    const std::size_t frames = (sampleCount + kSamplesPerFrame - 1) / kSamplesPerFrame;
    const std::size_t rounded = std::max<std::size_t>(kFloor, (frames + kBlock - 1) / kBlock * kBlock);
    // A negative model context is treated as 0, and then the answer is 0 as well, because the
    // rounded value is at least 512.
    return rounded < std::size_t(std::max(0, modelContext)) ? int(rounded) : 0;
}

// Runs `fn` on the raw context under the model's lock. An engine of another type gives false and
// `fn` is not called. `fn` must not call back into a decoding of the same engine: the mutex is not
// recursive and would deadlock.
bool WhisperCppRuntime::withContext(WhisperEngine& engine, const std::function<void(whisper_context*)>& fn) {
    auto* ours = dynamic_cast<CppEngine*>(&engine);
    if (!ours) return false;
    std::lock_guard lock(ours->model().mutex);
    fn(ours->model().ctx);
    return true;
}

std::unique_ptr<SpeechDetector> WhisperCppRuntime::openSpeechDetector(const QString& vadModelPath,
                                                                      int threads, float threshold,
                                                                      QString* error) {
    EngineLog::install();
    return SileroDetector::open(vadModelPath, threads, threshold, error);
}

// The factory opens nothing now; it creates a capture source for the default input each time a
// live transcriber is made without one.
WhisperCppRuntime::WhisperCppRuntime()
    : WhisperCppRuntime([](QString*) -> std::unique_ptr<WhisperAudioSource> {
          return std::make_unique<CaptureAudioSource>(systemAudioCapture());
      }) {}

WhisperCppRuntime::WhisperCppRuntime(SourceFactory defaultSource)
    : defaultSource_(std::move(defaultSource)) {}

// Checks the file and the processor first, then loads the context and hands it to a new engine. An
// empty `vadModelPath` is allowed and means live decoding without speech detection.
std::shared_ptr<WhisperEngine> WhisperCppRuntime::loadModelFile(const QString& modelPath,
                                                                const QString& vadModelPath, int threads,
                                                                SourceFactory defaultSource, QString* error) {
    EngineLog::install();
    if (!QFileInfo(modelPath).isFile()) {
        if (error) *error = QStringLiteral("Model file missing: %1").arg(modelPath);
        return nullptr;
    }
    if (const auto why = EngineDevice::cpuUnsupported()) {
        Logger::error(QStringLiteral("[whisper] %1").arg(*why));
        if (error) *error = *why;
        return nullptr;
    }
    auto model = std::make_shared<Model>();
    // The callback gets null for a load on the CPU. It stores the context in the model, and
    // success is judged by that pointer afterwards.
    EngineDevice::loadOnFirstGpu(QStringLiteral("whisper"), [&](const EngineDevice::Gpu* gpu) {
        whisper_context_params params = whisper_context_default_params();
        // The first GPU-type device, as the chosen one is.
        params.use_gpu = gpu != nullptr;
        params.gpu_device = 0;
        model->ctx = whisper_init_from_file_with_params(QFile::encodeName(modelPath).constData(), params);
        return model->ctx ? EngineDevice::Outcome::Loaded : EngineDevice::Outcome::Failed;
    });
    if (!model->ctx) {
        if (error) *error = QStringLiteral("Could not load the Whisper model %1").arg(modelPath);
        return nullptr;
    }
    // No lock is needed yet, since nobody else holds the Model before the engine exists.
    model->vadModelPath = vadModelPath;
    model->threads = std::max(1, threads);
    return std::make_shared<CppEngine>(std::move(model), std::move(defaultSource));
}

// Turns a configuration into an engine: the model name gives the file name, and the folder is
// either the configured one, used as it is, or the result of a download.
std::shared_ptr<WhisperEngine> WhisperCppRuntime::createEngine(const WhisperEngineConfig& config,
                                                               QString* error) {
    const QString file = WhisperModelStore::ggmlFileName(config.modelName);
    if (file.isEmpty()) {
        if (error) *error = QStringLiteral("Unknown Whisper model: %1").arg(config.modelName);
        return nullptr;
    }
    QString folder = config.modelFolder;
    if (folder.isEmpty()) {
        if (!config.download) {
            if (error) *error = QStringLiteral("Model %1 is not downloaded").arg(config.modelName);
            return nullptr;
        }
        // No progress callback and no cancel flag are passed, so this blocks until the download
        // has succeeded or failed.
        const auto fetched =
            downloadModel(config.modelName, config.downloadBase,
                          QString::fromLatin1(WhisperModelStore::kRepository), {}, nullptr, error);
        if (!fetched) return nullptr;
        folder = *fetched;
    }
    // The speech-activity model is looked for beside the model file. If it is missing, an empty
    // path is passed on and the engine still loads.
    const QString vad = folder + QLatin1Char('/') + QString::fromLatin1(WhisperModelStore::kVadFileName);
    // whisper.cpp has nothing to compile ahead of use: whisper_init allocates the weights and
    // the compute buffers at once, which is what prewarm buys elsewhere.
    return loadModelFile(folder + QLatin1Char('/') + file, QFileInfo(vad).isFile() ? vad : QString(),
                         WhisperModelStore::defaultThreadCount(), defaultSource_, error);
}

// Returns the model's folder, at once if the model is already there. Otherwise both files go into
// a staging folder that is renamed at the end; a failed or cancelled download returns before that
// and never creates the final folder.
std::optional<QString> WhisperCppRuntime::downloadModel(const QString& variant, const QString& downloadBase,
                                                        const QString& repository, const Progress& progress,
                                                        const std::atomic_bool* cancel, QString* error) {
    const QString file = WhisperModelStore::ggmlFileName(variant);
    if (file.isEmpty()) {
        if (error) *error = QStringLiteral("Unknown Whisper model: %1").arg(variant);
        return std::nullopt;
    }
    const QString target = WhisperModelStore::modelFolder(downloadBase, variant, repository);
    if (WhisperModelStore::locateExistingModel(downloadBase, variant, repository)) return target;
    // Filled under another name, renamed when every file is there: a folder under the model's
    // own name is always complete.
    const QString staging = target + QStringLiteral(".download");

    // The speech-activity model is under a megabyte; the model file is the download.
    constexpr double kModelShare = 0.99;
    // Maps the progress of one download onto its part of the whole: half of the model file reports
    // 0.495, half of the speech-activity model 0.995. An empty `progress` is accepted.
    auto scaled = [&](double from, double share) {
        return [progress, from, share](double f) {
            if (progress) progress(from + share * f);
        };
    };
    HubSnapshotRequest modelRequest{repository, QStringLiteral("main"), {file}, staging, {}};
    HubSnapshotResult got = HubClient::snapshotBlocking(modelRequest, scaled(0.0, kModelShare), cancel);
    // The second download starts only if the first succeeded, so `got` holds either the first
    // failure or the final result.
    if (got.ok()) {
        HubSnapshotRequest vadRequest{QString::fromLatin1(WhisperModelStore::kVadRepository),
                                      QStringLiteral("main"),
                                      {QString::fromLatin1(WhisperModelStore::kVadFileName)},
                                      staging,
                                      {}};
        got = HubClient::snapshotBlocking(vadRequest, scaled(kModelShare, 1.0 - kModelShare), cancel);
    }
    if (!got.ok()) {
        if (error) *error = got.error->message;
        return std::nullopt;
    }
    // Later loads tell a damaged file from a passing failure by these sizes.
    WhisperModelStore::recordSizes(staging, {file, QString::fromLatin1(WhisperModelStore::kVadFileName)});
    // A folder under the model's name without its file (left by another tool) is in the way.
    if (QFileInfo::exists(target) && !WhisperModelStore::locateExistingModel(downloadBase, variant, repository))
        WhisperModelStore::setAsideUnusable(target, QStringLiteral("no ") + file);
    // The staging folder sits beside the target, so a rename is enough and no data is copied. It
    // fails when the target exists, which may mean that another download of the same model
    // finished first; a usable model there counts as success and our own copy is deleted.
    if (!QDir().rename(staging, target)) {
        if (WhisperModelStore::locateExistingModel(downloadBase, variant, repository)) {  // finished elsewhere meanwhile
            QDir(staging).removeRecursively();
            return target;
        }
        if (error) *error = QStringLiteral("Could not move %1 into place").arg(staging);
        return std::nullopt;
    }
    return target;
}

}  // namespace tv
