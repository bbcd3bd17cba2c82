#include "base/Logger.h"
#include "platform/hub/HubClient.h"
#include "platform/llm/EngineDevice.h"
#include "platform/llm/EngineLog.h"
#include "platform/llm/LlmRuntime.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <llama.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv {
namespace {

// Stand-ins for the two messages while the template is rendered: what lands where they are is
// our text, tokenized with special-token parsing off; everything else is the template's own.
constexpr char kSystemMark[] = "\x1e\x1fTV-SYSTEM\x1f\x1e";
constexpr char kUserMark[] = "\x1e\x1fTV-USER\x1f\x1e";

int defaultThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)); }

// -1 when the template is not one llama.cpp knows.
int renderTemplate(const char* tmpl, const std::string& system, const std::string& user, std::string& out) {
    const llama_chat_message messages[2] = {{"system", system.c_str()}, {"user", user.c_str()}};
    out.assign(1024 + system.size() + user.size(), '\0');
    int n = llama_chat_apply_template(tmpl, messages, 2, true, out.data(), static_cast<int32_t>(out.size()));
    if (n > static_cast<int>(out.size())) {
        out.assign(static_cast<std::size_t>(n), '\0');
        n = llama_chat_apply_template(tmpl, messages, 2, true, out.data(), n);
    }
    if (n < 0) return -1;
    out.resize(static_cast<std::size_t>(n));
    return n;
}

bool appendTokens(const llama_vocab* vocab, const std::string& text, bool addSpecial, bool parseSpecial,
                  std::vector<llama_token>& tokens) {
    if (text.empty() && !addSpecial) return true;
    std::vector<llama_token> piece(text.size() + 8);
    int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), piece.data(),
                           static_cast<int32_t>(piece.size()), addSpecial, parseSpecial);
    if (n < 0) {
        piece.resize(static_cast<std::size_t>(-n));
        n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), piece.data(),
                           static_cast<int32_t>(piece.size()), addSpecial, parseSpecial);
    }
    if (n < 0) return false;
    tokens.insert(tokens.end(), piece.begin(), piece.begin() + n);
    return true;
}

bool abortRequested(void* data) {
    const auto* cancel = static_cast<const std::atomic_bool*>(data);
    return cancel && *cancel;
}

class LlamaModel final : public LlmModel {
public:
    LlamaModel(llama_model* model, std::string chatTemplate) : model_(model), template_(std::move(chatTemplate)) {}
    ~LlamaModel() override { llama_model_free(model_); }

    LlmGeneration generate(const QString& system, const QString& user, const LlmSampling& sampling,
                           const std::atomic_bool* cancel) override {
        std::lock_guard lock(mutex_);
        EngineLog::setAbortFlagForThisThread(cancel);
        LlmGeneration out = run(system.toStdString(), user.toStdString(), sampling, cancel);
        EngineLog::setAbortFlagForThisThread(nullptr);
        return out;
    }

private:
    static LlmGeneration failed(const QString& why) {
        LlmGeneration g;
        g.error = why;
        return g;
    }

    LlmGeneration run(const std::string& system, const std::string& user, const LlmSampling& sampling,
                      const std::atomic_bool* cancel) {
        const llama_vocab* vocab = llama_model_get_vocab(model_);
        std::string rendered;
        if (renderTemplate(template_.c_str(), kSystemMark, kUserMark, rendered) < 0)
            return failed(QStringLiteral("The on-device model's chat template is not one the runtime knows."));
        const std::size_t sys = rendered.find(kSystemMark);
        const std::size_t usr = rendered.find(kUserMark);
        if (sys == std::string::npos || usr == std::string::npos || usr < sys)
            return failed(QStringLiteral("The on-device model's chat template drops the instructions."));

        std::vector<llama_token> tokens;
        const std::size_t sysEnd = sys + sizeof(kSystemMark) - 1;
        const std::size_t usrEnd = usr + sizeof(kUserMark) - 1;
        const bool ok = appendTokens(vocab, rendered.substr(0, sys), true, true, tokens) &&
                        appendTokens(vocab, system, false, false, tokens) &&
                        appendTokens(vocab, rendered.substr(sysEnd, usr - sysEnd), false, true, tokens) &&
                        appendTokens(vocab, user, false, false, tokens) &&
                        appendTokens(vocab, rendered.substr(usrEnd), false, true, tokens);
        if (!ok || tokens.empty()) return failed(QStringLiteral("The text could not be tokenized for the on-device model."));

        const int trained = llama_model_n_ctx_train(model_);
        const int promptTokens = static_cast<int>(tokens.size());
        if (promptTokens >= trained)
            return failed(QStringLiteral("The text is too long for the on-device model: %1 tokens for a context of %2.")
                              .arg(promptTokens)
                              .arg(trained));
        const int nCtx = std::min(promptTokens + sampling.maxNewTokens, trained);

        llama_context_params cparams = llama_context_default_params();
        cparams.n_ctx = static_cast<uint32_t>(nCtx);
        cparams.n_batch = static_cast<uint32_t>(sampling.batchSize);
        cparams.n_ubatch = static_cast<uint32_t>(sampling.batchSize);
        cparams.n_seq_max = 1;
        cparams.n_threads = sampling.threads > 0 ? sampling.threads : defaultThreads();
        cparams.n_threads_batch = cparams.n_threads;
        cparams.type_k = GGML_TYPE_F16;
        cparams.type_v = GGML_TYPE_F16;
        cparams.no_perf = true;
        cparams.abort_callback = abortRequested;
        cparams.abort_callback_data = const_cast<std::atomic_bool*>(cancel);
        llama_context* ctx = llama_init_from_model(model_, cparams);
        if (!ctx) return failed(QStringLiteral("The on-device model could not set up its context."));

        llama_sampler_chain_params sparams = llama_sampler_chain_default_params();
        sparams.no_perf = true;
        llama_sampler* sampler = llama_sampler_chain_init(sparams);
        if (sampling.temperature > 0) {
            llama_sampler_chain_add(sampler, llama_sampler_init_temp(sampling.temperature));
            llama_sampler_chain_add(sampler, llama_sampler_init_dist(sampling.seed));
        } else {
            llama_sampler_chain_add(sampler, llama_sampler_init_greedy());
        }

        LlmGeneration out;
        out.promptTokens = promptTokens;
        const auto cancelled = [&] { return cancel && *cancel; };
        bool decodeFailed = false;
        for (int at = 0; at < promptTokens && !decodeFailed; at += sampling.batchSize) {
            const int n = std::min(sampling.batchSize, promptTokens - at);
            decodeFailed = llama_decode(ctx, llama_batch_get_one(tokens.data() + at, n)) != 0;
        }
        std::string text;
        const int budget = std::min(sampling.maxNewTokens, nCtx - promptTokens);
        char piece[256];
        while (!decodeFailed && !cancelled() && out.generatedTokens < budget) {
            llama_token next = llama_sampler_sample(sampler, ctx, -1);
            if (llama_vocab_is_eog(vocab, next)) {
                out.stoppedByEndToken = true;
                break;
            }
            const int n = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, false);
            if (n > 0) text.append(piece, static_cast<std::size_t>(n));
            ++out.generatedTokens;
            if (out.generatedTokens >= budget) break;
            decodeFailed = llama_decode(ctx, llama_batch_get_one(&next, 1)) != 0;
        }
        llama_sampler_free(sampler);
        llama_free(ctx);

        out.text = QString::fromStdString(text);
        if (cancelled()) {
            out.cancelled = true;
            out.error = QStringLiteral("The on-device generation was cancelled.");
        } else if (decodeFailed) {
            out.error = QStringLiteral("The on-device model failed while generating.");
        }
        return out;
    }

    llama_model* model_;
    std::string template_;
    std::mutex mutex_;
};

// The file llama.cpp opens: the only GGUF the patterns select, or the first part of a split one.
// Other GGUF files in the snapshot (another quantisation) are not ours to load.
QString modelFile(const QString& folder, const QStringList& patterns) {
    QStringList files;
    for (const QString& path : HubClient::filesMatching(folder, patterns))
        if (path.endsWith(QStringLiteral(".gguf"))) files << folder + QLatin1Char('/') + path;
    static const QRegularExpression kFirstPart(QStringLiteral("-0*1-of-\\d+\\.gguf$"));
    for (const QString& f : files)
        if (kFirstPart.match(f).hasMatch()) return f;
    return files.value(0);
}

bool keepLoading(float, void* data) { return !abortRequested(data); }

class LlamaRuntime final : public LlmRuntime {
public:
    LlamaRuntime() {
        EngineLog::install();
        llama_backend_init();
    }

    LlmLoadResult load(const LlmModelSource& source, Progress progress, const std::atomic_bool* cancel) override {
        LlmLoadResult out;
        if (const auto why = EngineDevice::cpuUnsupported()) {
            Logger::error(QStringLiteral("[llm] %1").arg(*why));
            out.error = *why;
            return out;
        }
        HubSnapshotRequest request;
        request.repoId = source.repoId;
        request.patterns = source.patterns;
        QString folder;
        if (const auto cached = HubClient::cachedSnapshotFolder(request)) {
            folder = *cached;
        } else {
            const HubSnapshotResult fetched = HubClient::snapshotBlocking(request, std::move(progress), cancel);
            if (!fetched.ok()) {
                out.error = QStringLiteral("Could not download the on-device model %1: %2")
                                .arg(source.repoId, fetched.error->message);
                return out;
            }
            folder = fetched.folder;
        }
        const QString file = modelFile(folder, source.patterns);
        if (file.isEmpty()) {
            out.error = QStringLiteral("The download of %1 holds no GGUF file.").arg(source.repoId);
            return out;
        }

        llama_model* model = nullptr;
        EngineDevice::loadOnFirstGpu(QStringLiteral("llm"), [&](const EngineDevice::Gpu* gpu) {
            // Every layer on the chosen GPU, or an empty device list: llama.cpp would otherwise
            // still hand work to any GPU it finds.
            ggml_backend_dev_t devices[2] = {gpu ? gpu->device : nullptr, nullptr};
            llama_model_params params = llama_model_default_params();
            params.devices = devices;
            params.n_gpu_layers = gpu ? -1 : 0;
            params.progress_callback = keepLoading;
            params.progress_callback_user_data = const_cast<std::atomic_bool*>(cancel);
            model = llama_model_load_from_file(QFile::encodeName(file).constData(), params);
            if (model) return EngineDevice::Outcome::Loaded;
            return cancel && *cancel ? EngineDevice::Outcome::GiveUp : EngineDevice::Outcome::Failed;
        });
        if (!model) {
            out.error = QStringLiteral("The on-device model %1 could not be loaded from %2.")
                            .arg(source.repoId, QFileInfo(file).fileName());
            return out;
        }
        const char* tmpl = llama_model_chat_template(model, nullptr);
        std::string probe;
        if (!tmpl || renderTemplate(tmpl, "s", "u", probe) < 0) {
            llama_model_free(model);
            out.error = tmpl ? QStringLiteral("The on-device model %1 has a chat template the runtime does not know.")
                                   .arg(source.repoId)
                             : QStringLiteral("The on-device model %1 has no chat template.").arg(source.repoId);
            return out;
        }
        out.model = std::make_shared<LlamaModel>(model, std::string(tmpl));
        return out;
    }
};

}  // namespace

std::shared_ptr<LlmRuntime> llamaRuntime() {
    static const std::shared_ptr<LlmRuntime> runtime = std::make_shared<LlamaRuntime>();
    return runtime;
}

}  // namespace tv
