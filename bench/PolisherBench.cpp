// The two polishers against the bare work they wrap, alternating in one run:
// - LocalLLMPolisher against a plain llama.cpp C API loop (same GGUF, prompt, sampler, seed,
//   threads and budget: the same tokens come out);
// - RemoteOpenAIPolisher against a plain QNetworkAccessManager POST of the same body to a
//   loopback server that answers after 20 ms.
// Prints the medians and the ratios ours/raw. These run on the CPU; then the runtime's generation
// on the first Vulkan device (Mesa's software one where there is no GPU) against the same on the CPU.
// Every run checks its output: the polisher's outcome is the one the raw loop's text calls for, the
// raw loop gives the same text each time, the POST gets the answer, the GPU gives the CPU's text.
#include "platform/llm/LlmRuntime.h"
#include "platform/net/HttpRequest.h"
#include "refinement/LocalLLMPolisher.h"
#include "refinement/ModelReply.h"
#include "refinement/PolishInstructions.h"
#include "refinement/RemoteOpenAIPolisher.h"
#include "support/LoopbackHttpServer.h"
#include "support/TinyGguf.h"

#include "BenchReport.h"
#include "VulkanDevice.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <llama.h>

#include <algorithm>
#include <memory>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

using namespace tv;

namespace {

constexpr int kThreads = 4;
constexpr std::uint32_t kSeed = 42;
constexpr int kBudget = 200;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// --- the raw llama loop

void tokenizeInto(const llama_vocab* vocab, const std::string& text, bool addSpecial, bool parseSpecial,
                  std::vector<llama_token>& out) {
    if (text.empty() && !addSpecial) return;
    std::vector<llama_token> t(text.size() + 8);
    const int n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), t.data(),
                                 static_cast<int32_t>(t.size()), addSpecial, parseSpecial);
    out.insert(out.end(), t.begin(), t.begin() + std::max(n, 0));
}

// Renders the chat template and tokenizes it: the template's pieces with special tokens, the
// two texts without (as the runtime does, so the prompt tokens are the same).
std::vector<llama_token> promptTokens(const llama_model* model, const std::string& system, const std::string& user) {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    const std::string sm = "\x1e\x1fS\x1f\x1e", um = "\x1e\x1fU\x1f\x1e";
    const llama_chat_message msgs[2] = {{"system", sm.c_str()}, {"user", um.c_str()}};
    std::string r(4096, '\0');
    const int n = llama_chat_apply_template(llama_model_chat_template(model, nullptr), msgs, 2, true, r.data(),
                                            static_cast<int32_t>(r.size()));
    r.resize(static_cast<std::size_t>(n));
    const std::size_t s = r.find(sm), u = r.find(um);
    std::vector<llama_token> tokens;
    tokenizeInto(vocab, r.substr(0, s), true, true, tokens);
    tokenizeInto(vocab, system, false, false, tokens);
    tokenizeInto(vocab, r.substr(s + sm.size(), u - s - sm.size()), false, true, tokens);
    tokenizeInto(vocab, user, false, false, tokens);
    tokenizeInto(vocab, r.substr(u + um.size()), false, true, tokens);
    return tokens;
}

std::string rawGenerate(llama_model* model, const std::string& system, const std::string& user, int* generated) {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    std::vector<llama_token> tokens = promptTokens(model, system, user);
    const int prompt = static_cast<int>(tokens.size());
    const int nCtx = std::min(prompt + kBudget, llama_model_n_ctx_train(model));
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = static_cast<uint32_t>(nCtx);
    cp.n_batch = cp.n_ubatch = 512;
    cp.n_seq_max = 1;
    cp.n_threads = cp.n_threads_batch = kThreads;
    cp.type_k = cp.type_v = GGML_TYPE_F16;
    cp.no_perf = true;
    llama_context* ctx = llama_init_from_model(model, cp);
    llama_sampler_chain_params sp = llama_sampler_chain_default_params();
    sp.no_perf = true;
    llama_sampler* smpl = llama_sampler_chain_init(sp);
    llama_sampler_chain_add(smpl, llama_sampler_init_temp(0.2f));
    llama_sampler_chain_add(smpl, llama_sampler_init_dist(kSeed));
    for (int at = 0; at < prompt; at += 512)
        llama_decode(ctx, llama_batch_get_one(tokens.data() + at, std::min(512, prompt - at)));
    std::string text;
    int n = 0;
    const int budget = std::min(kBudget, nCtx - prompt);
    char piece[256];
    while (n < budget) {
        llama_token t = llama_sampler_sample(smpl, ctx, -1);
        if (llama_vocab_is_eog(vocab, t)) break;
        const int len = llama_token_to_piece(vocab, t, piece, sizeof piece, 0, false);
        if (len > 0) text.append(piece, static_cast<std::size_t>(len));
        if (++n >= budget) break;
        llama_decode(ctx, llama_batch_get_one(&t, 1));
    }
    llama_sampler_free(smpl);
    llama_free(ctx);
    *generated = n;
    return text;
}

void benchLocalOnGpu(const std::shared_ptr<LlmModel>& onCpu, const std::string& system, const std::string& user,
                     const LlmSampling& sampling) {
    const char* measure = "local polish on Vulkan, tiny GGUF, greedy (median of 5; ref. the same on the CPU)";
    const auto gpu = EngineDevice::firstGpu();
    LlmLoadResult loaded;
    if (gpu)
        loaded = llamaRuntime()->load({modelID(LocalLLMChoice::Qwen3_4B), modelFilePatterns(LocalLLMChoice::Qwen3_4B)}, {}, nullptr);
    bench::Work work;
    if (!work.check(loaded.model != nullptr, gpu ? "the GPU load failed" : "no Vulkan device")) {
        std::printf("%s\n", gpu ? "GPU load failed: no GPU figure" : "no Vulkan device: no GPU figure");
        bench::reportRow({.measure = measure, .unit = "ms"}, work);
        return;
    }
    const QString sys = QString::fromStdString(system), usr = QString::fromStdString(user);
    // Greedy: a sampled token would follow the devices' last-digit differences, and the two
    // would time different texts.
    LlmSampling greedy = sampling;
    greedy.temperature = 0;
    const auto timed = [&](LlmModel& model, QString* text) {
        QElapsedTimer t;
        t.start();
        *text = model.generate(sys, usr, greedy, nullptr).text;
        return t.nsecsElapsed() / 1e6;
    };
    std::vector<double> gpuMs, cpuMs;
    for (int i = -1; i < 5; ++i) {  // -1 fills the shader cache
        QString gpuText, text;
        const double g = timed(*loaded.model, &gpuText);
        const double c = timed(*onCpu, &text);
        work.check(!text.isEmpty() && gpuText == text, "the GPU gave another text than the CPU");
        if (i == -1) {
            std::printf("local on %s, greedy: same text as the CPU: %s\n", qPrintable(gpu->name), gpuText == text ? "yes" : "NO");
            continue;
        }
        gpuMs.push_back(g);
        cpuMs.push_back(c);
    }
    const double g = median(gpuMs), c = median(cpuMs);
    std::printf("local: %s %.1f ms, CPU %.1f ms (median of 5)\n", qPrintable(gpu->name), g, c);
    bench::reportRow({.measure = "local polish on " + gpu->name.toStdString() +
                                 ", tiny GGUF, greedy (median of 5; ref. the same on the CPU)",
                      .ours = g,
                      .reference = c,
                      .referenceName = "the same generation on the CPU",
                      .referenceIsFloor = false,
                      .unit = "ms"},
                     work);
}

void benchLocal() {
    qputenv("TALVARON_FORCE_CPU", "1");
    QTemporaryDir hub;
    qputenv("HF_HUB_CACHE", hub.path().toUtf8());
    const QString commit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const QString repo = hub.filePath(QStringLiteral("models--Qwen--Qwen3-4B-GGUF"));
    QDir().mkpath(repo + QStringLiteral("/refs"));
    QDir().mkpath(repo + QStringLiteral("/snapshots/") + commit);
    const QString file = repo + QStringLiteral("/snapshots/") + commit + QStringLiteral("/Qwen3-4B-Q4_K_M.gguf");
    test::TinyLlamaOptions options;  // large enough that decoding dominates
    options.layers = 8;
    options.embedding = 512;
    options.feedForward = 1536;
    options.contextLength = 2048;
    options.seed = 3;  // a model that runs to the budget rather than stopping early
    QString error;
    if (!test::writeTinyLlamaGguf(file, options, &error)) {
        std::fprintf(stderr, "cannot write model: %s\n", qPrintable(error));
        return;
    }
    QFile ref(repo + QStringLiteral("/refs/main"));
    ref.open(QIODevice::WriteOnly);
    ref.write(commit.toUtf8());
    ref.close();

    LlmSampling sampling;
    sampling.seed = kSeed;
    sampling.threads = kThreads;
    sampling.maxNewTokens = kBudget;
    LocalLLMPolisher::useRuntime(nullptr, sampling);
    LocalLLMPolisher polisher(LocalLLMChoice::Qwen3_4B);
    PolishContext context;
    context.inlinePromptOverride = QStringLiteral("Fix the transcript.");
    const QString input = QStringLiteral("so um i think we should meet on tuesday no wednesday at the office");
    PolishOutcome outcome;
    const auto ours = [&] {
        bool done = false;
        outcome = PolishOutcome::failure(QStringLiteral("no outcome within 120 s"));
        polisher.polish(input, context, nullptr, [&](const PolishOutcome& o) {
            outcome = o;
            done = true;
        });
        (void)QTest::qWaitFor([&] { return done; }, 120000);
    };
    ours();  // loads the model

    // An empty device list: llama.cpp would otherwise hand work to a GPU it finds.
    ggml_backend_dev_t noDevices[1] = {nullptr};
    llama_model_params mp = llama_model_default_params();
    mp.devices = noDevices;
    mp.n_gpu_layers = 0;
    llama_model* raw = llama_model_load_from_file(QFile::encodeName(file).constData(), mp);
    const std::string system = (PolishInstructions::systemPrompt(context) + QStringLiteral("\n\n/no_think")).toStdString();
    const std::string user = PolishInstructions::userMessage(input, context).toStdString();
    int rawTokens = 0;
    const std::string rawText = rawGenerate(raw, system, user, &rawTokens);

    // Same tokens out: the runtime's own generation against the raw loop's.
    LlmLoadResult loaded = llamaRuntime()->load({modelID(LocalLLMChoice::Qwen3_4B), modelFilePatterns(LocalLLMChoice::Qwen3_4B)}, {}, nullptr);
    const LlmGeneration check = loaded.model->generate(QString::fromStdString(system), QString::fromStdString(user), sampling, nullptr);
    std::printf("local: %d tokens out (raw %d), same text: %s, ended by an end token: %s\n", check.generatedTokens,
                rawTokens, check.text == QString::fromStdString(rawText) ? "yes" : "NO",
                check.stoppedByEndToken ? "yes" : "no (the budget: ours refuses the reply as cut short)");
    bench::Work work;
    work.check(!rawText.empty() && check.text == QString::fromStdString(rawText) && check.generatedTokens == rawTokens,
               "the runtime's generation differs from the raw loop's");
    // What the polisher must hand back for that generation.
    const QString cleaned = cleanModelReply(check.text);
    const auto expected = [&](const PolishOutcome& o) {
        if (!check.stoppedByEndToken) return !o.ok && !o.error.isEmpty();
        return o.ok && o.text == (cleaned.isEmpty() ? input : cleaned);
    };
    work.check(expected(outcome), "the polisher's outcome is not the one the generation calls for");
    const std::shared_ptr<LlmModel> onCpu = std::move(loaded.model);

    // The raw loop runs on a worker thread of its own too, as ours does: ggml's thread team
    // belongs to the thread that decodes.
    QThreadPool rawPool;
    rawPool.setMaxThreadCount(1);
    std::string again;
    int againTokens = 0;
    const auto rawOnWorker = [&] {
        std::atomic_bool done{false};
        rawPool.start([&] {
            again = rawGenerate(raw, system, user, &againTokens);
            done = true;
        });
        (void)QTest::qWaitFor([&] { return done.load(); }, 120000);
    };
    rawOnWorker();
    std::vector<double> oursMs, rawMs;
    for (int i = 0; i < 11; ++i) {
        QElapsedTimer t;
        t.start();
        ours();
        oursMs.push_back(t.nsecsElapsed() / 1e6);
        work.check(expected(outcome), "a polish gave another outcome");
        t.restart();
        rawOnWorker();
        rawMs.push_back(t.nsecsElapsed() / 1e6);
        work.check(again == rawText && againTokens == rawTokens, "the raw loop gave another text");
    }
    llama_model_free(raw);
    const double o = median(oursMs), r = median(rawMs);
    std::printf("local: ours %.1f ms, raw %.1f ms, ratio %.3f (median of 11)\n", o, r, o / r);
    bench::reportRow({.measure = "local polish, tiny GGUF (median of 11; ref. plain llama.cpp loop)",
                      .ours = o,
                      .reference = r,
                      .referenceName = "plain llama.cpp C API loop",
                      .unit = "ms"},
                     work);

    // The runtime's own generation on the GPU against the same on the CPU.
    qunsetenv("TALVARON_FORCE_CPU");
    benchLocalOnGpu(onCpu, system, user, sampling);
    qunsetenv("HF_HUB_CACHE");
}

void benchRemote() {
    test::LoopbackHttpServer server;
    const QJsonObject answer{{QStringLiteral("choices"),
                              QJsonArray{QJsonObject{{QStringLiteral("finish_reason"), QStringLiteral("stop")},
                                                     {QStringLiteral("message"),
                                                      QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                  {QStringLiteral("content"), QStringLiteral("We should meet on Wednesday at the office.")}}}}}}};
    test::ScriptedHttpReply reply = test::ScriptedHttpReply::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
    reply.delayMs = 20;
    server.setReply(QStringLiteral("/v1/chat/completions"), reply);

    RemotePolisherSettings s;
    s.apiKey = QStringLiteral("sk-bench");
    s.model = QStringLiteral("gpt-4o-mini");
    s.baseURL = QUrl(server.baseUrl() + QStringLiteral("/v1"));
    RemoteOpenAIPolisher polisher(s);
    PolishContext context;
    context.inlinePromptOverride = QStringLiteral("Fix the transcript.");
    const QString input = QStringLiteral("so um i think we should meet on tuesday no wednesday at the office");
    const QByteArray body = RemoteOpenAIPolisher::requestBody(s, input, context);
    QNetworkAccessManager& manager = HttpRequest::sharedManager();

    // The server shares this thread: wait in an event loop that serves it the moment its socket
    // is ready (QTest::qWaitFor sleeps 10 ms between looks, a step at the accept, the read and
    // the answer, on both sides alike). Both end on their own: the polisher's deadline, the
    // request's transfer time-out.
    const QString answerText = QStringLiteral("We should meet on Wednesday at the office.");
    bench::Work work;
    const auto ours = [&] {
        QEventLoop loop;
        bool done = false;
        polisher.polish(input, context, nullptr, [&](const PolishOutcome& o) {
            work.check(o.ok && o.text == answerText, "a polish did not hand back the answer");
            done = true;
            loop.quit();
        });
        if (!done) loop.exec();
    };
    const auto raw = [&] {
        QNetworkRequest request(QUrl(server.baseUrl() + QStringLiteral("/v1/chat/completions")));
        request.setRawHeader("Content-Type", "application/json");
        request.setRawHeader("Authorization", "Bearer sk-bench");
        request.setTransferTimeout(15000);
        QNetworkReply* r = manager.post(request, body);
        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!r->isFinished()) loop.exec();
        const QJsonObject message = QJsonDocument::fromJson(r->readAll())
                                        .object()
                                        .value(QStringLiteral("choices"))
                                        .toArray()
                                        .at(0)
                                        .toObject()
                                        .value(QStringLiteral("message"))
                                        .toObject();
        work.check(r->error() == QNetworkReply::NoError && message.value(QStringLiteral("content")).toString() == answerText,
                   "a plain POST did not get the answer");
        r->deleteLater();
    };
    ours();
    raw();
    std::vector<double> oursMs, rawMs;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        ours();
        oursMs.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        raw();
        rawMs.push_back(t.nsecsElapsed() / 1e6);
    }
    const double o = median(oursMs), r = median(rawMs);
    std::printf("remote: ours %.2f ms, raw %.2f ms, ratio %.3f (median of 50, server answers after 20 ms)\n", o, r, o / r);
    bench::reportRow({.measure = "remote polish, loopback server answering after 20 ms (median of 50; ref. plain POST)",
                      .ours = o,
                      .reference = r,
                      .referenceName = "plain QNetworkAccessManager POST",
                      .unit = "ms"},
                     work);
}

}  // namespace

int main(int argc, char** argv) {
    tv::bench::showSoftwareVulkanDeviceWithoutGpu(argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchRemote();
    benchLocal();
    return 0;
}
