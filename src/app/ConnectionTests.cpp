#include "app/ConnectionTests.h"

#include "base/TextMetrics.h"
#include "cloud_asr/StreamingClient.h"
#include "config/LLMCatalog.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <utility>

namespace tv {
namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");
const QString kKeyEmpty = QStringLiteral("Failed: API key is empty.");

QString failedAfter(double seconds, const QString& error) {
    return QStringLiteral("Failed after ") + ConnectionTests::formatLatency(seconds) + QStringLiteral(": ") + error;
}

double secondsOf(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e9; }

// One test in flight, a child of its ConnectionTests: owns its exchange (the polisher, or the
// speech client through the receiver) and its completion. It ends once: with its line, at its
// bound, or abandoned; the exchange goes with it.
class TestJob : public QObject {
public:
    TestJob(ConnectionTests* owner, ConnectionTests::Completion done)
        : QObject(owner), done_(std::move(done)) {
        bound_.setSingleShot(true);
        connect(&bound_, &QTimer::timeout, this,
                [this, owner] { finish(ConnectionTests::timedOutLine(owner->bound())); });
        bound_.start(owner->bound());
    }
    std::unique_ptr<Polisher> polisher;

    void finish(const QString& text) {
        if (!done_) return;
        ConnectionTests::Completion done = std::exchange(done_, {});
        abandon();
        done(text);
    }
    // No completion runs; the exchange is torn down a turn later (it may be inside its own callback).
    void abandon() {
        done_ = {};
        bound_.stop();
        deleteLater();
    }

private:
    ConnectionTests::Completion done_;
    QTimer bound_;
};

class ClientHolder : public QObject {
public:
    ClientHolder(QObject* receiver, std::shared_ptr<StreamingClient> client)
        : QObject(receiver), client_(std::move(client)) {}
    ~ClientHolder() override { client_->cancel(); }

private:
    std::shared_ptr<StreamingClient> client_;
};

// A failure's line: a refused key as such, anything else with the time it took.
QString failureLine(double seconds, const QString& error) {
    return ConnectionTests::refusedKeyLine(error).value_or(failedAfter(seconds, error));
}

// Reports a text decided without any exchange, a turn later, like every other outcome.
void answerSoon(ConnectionTests* owner, ConnectionTests::Completion done, QString text) {
    auto* job = new TestJob(owner, std::move(done));
    QTimer::singleShot(0, job, [job, text = std::move(text)] { job->finish(text); });
}

}  // namespace

ConnectionTests::ConnectionTests(Factories factories, PreferencesStore& store, QObject* parent)
    : QObject(parent), factories_(std::move(factories)), store_(store) {}

ConnectionTests::~ConnectionTests() = default;

QString ConnectionTests::timedOutLine(std::chrono::milliseconds bound) {
    return QStringLiteral("Failed: timed out after %1 s").arg(static_cast<double>(bound.count()) / 1000.0);
}

std::optional<QString> ConnectionTests::refusedKeyLine(const QString& error) {
    static const QRegularExpression refusal(QStringLiteral("\\bHTTP (401|403)\\b"));
    const QRegularExpressionMatch match = refusal.match(error);
    if (!match.hasMatch()) return std::nullopt;
    return QStringLiteral("Failed: the service refused the API key (HTTP %1).").arg(match.captured(1));
}

void ConnectionTests::holdUntilGone(QObject* receiver, std::shared_ptr<StreamingClient> client) {
    new ClientHolder(receiver, std::move(client));
}

void ConnectionTests::cancelAll() {
    // Every child is a test in flight.
    for (QObject* child : children())
        if (auto* job = dynamic_cast<TestJob*>(child)) job->abandon();
}

QString ConnectionTests::formatLatency(double seconds) {
    // Not a time: printed it would read "nans" or "infs", and llround has no value for it.
    if (!std::isfinite(seconds)) return QStringLiteral("\u2014");
    if (seconds < 1.0) return QString::number(std::llround(seconds * 1000.0)) + QStringLiteral("ms");
    return QString::asprintf("%.1fs", seconds);
}

PolishContext ConnectionTests::testContext() {
    PolishContext context;
    context.preset = PresetIdentity::builtIn(PolishPreset::Minimal);
    context.language = QStringLiteral("en");
    context.autoSpaceCJKLatin = false;
    return context;
}

void ConnectionTests::runPolishTest(std::unique_ptr<Polisher> polisher, Completion done) {
    if (!polisher) {
        answerSoon(this, std::move(done), kInternalError);
        return;
    }
    auto* job = new TestJob(this, std::move(done));
    job->polisher = std::move(polisher);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    job->polisher->polish(kTestSentence, testContext(), job, [job, clock](const PolishOutcome& outcome) {
        const double elapsed = secondsOf(*clock);
        job->finish(outcome.ok ? QStringLiteral("OK") + kSeparator + formatLatency(elapsed) + kSeparator +
                                     TextMetrics::leadingCharacters(outcome.text, 60)
                               : failureLine(elapsed, outcome.error));
    });
}

void ConnectionTests::testOpenAICompatEndpoint(const OpenAICompatEndpoint& endpoint, Completion done) {
    // A plain length test here; the polisher trims the key and refuses one of blanks.
    if (endpoint.apiKey.isEmpty()) return answerSoon(this, std::move(done), kKeyEmpty);
    if (endpoint.model.isEmpty()) return answerSoon(this, std::move(done), QStringLiteral("Failed: Model is empty."));
    const auto base = LLMCatalog::endpointBaseURL(endpoint.baseURL);
    if (!base)
        return answerSoon(this, std::move(done), QStringLiteral("Failed: ") + LLMCatalog::unusableBaseURLError(endpoint.name));
    RemotePolisherSettings settings;
    settings.apiKey = endpoint.apiKey;
    settings.model = endpoint.model;
    settings.baseURL = *base;
    settings.temperature = 0.2;
    settings.maxOutputTokens = 1024;
    // Past the test's own bound, so that a silent server reads as the bound's line.
    settings.timeoutSeconds = static_cast<double>(bound_.count()) / 1000.0 + 5;
    settings.disableThinking = false;
    settings.reasoningEffort = std::nullopt;
    runPolishTest(factories_.remotePolisher ? factories_.remotePolisher(settings) : nullptr, std::move(done));
}

void ConnectionTests::testDoubaoConnection(Completion done) {
    if (store_.doubaoAPIKey().isEmpty()) return answerSoon(this, std::move(done), kKeyEmpty);
    if (store_.doubaoModel().isEmpty()) {
        return answerSoon(this, std::move(done),
                          QStringLiteral("Failed: Model ID is empty. Paste the exact ID from your Ark console (e.g. "
                                         "doubao-seed-1-6-250615 or ep-xxxxx)."));
    }
    runPolishTest(factories_.providerPolisher ? factories_.providerPolisher(Provider::Doubao) : nullptr,
                  std::move(done));
}

std::optional<QString> ConnectionTests::missingSpeechCredential(Provider provider, const PreferencesStore& store) {
    // The credentials in the order they are read, and the text when one is empty or absent.
    const auto credential = [&store](const char* key) { return store.credential(QLatin1String(key)); };
    struct Need {
        QStringList values;
        QString text;
    };
    const auto need = [&]() -> std::optional<Need> {
        switch (provider) {
        case Provider::Volcengine:
            return Need{{store.volcengineAppID(), credential("volcengineAccessToken")},
                        QStringLiteral("Failed: App ID or Access Key is empty.")};
        case Provider::Dashscope: return Need{{credential("dashscopeAPIKey")}, kKeyEmpty};
        case Provider::Deepgram: return Need{{credential("deepgramAPIKey")}, kKeyEmpty};
        case Provider::Soniox: return Need{{credential("sonioxAPIKey")}, kKeyEmpty};
        case Provider::Tencent:
            return Need{{store.tencentAppID(), credential("tencentSecretID"), credential("tencentSecretKey")},
                        QStringLiteral("Failed: AppID / SecretId / SecretKey are required.")};
        case Provider::AssemblyAI: return Need{{credential("assemblyAIAPIKey")}, kKeyEmpty};
        case Provider::Iflytek:
            return Need{{store.iflytekAppID(), credential("iflytekAPIKey")},
                        QStringLiteral("Failed: APPID + APIKey are required.")};
        case Provider::Speechmatics: return Need{{credential("speechmaticsAPIKey")}, kKeyEmpty};
        default: return std::nullopt;
        }
    }();
    if (!need) return std::nullopt;
    for (const QString& v : need->values)
        if (v.isEmpty()) return need->text;
    return std::nullopt;
}

void ConnectionTests::testSpeechConnection(Provider provider, Completion done) {
    if (auto missing = missingSpeechCredential(provider, store_)) return answerSoon(this, std::move(done), *missing);
    SpeechHandshake handshake = factories_.speechHandshake ? factories_.speechHandshake(provider) : SpeechHandshake();
    if (!handshake) {
        return answerSoon(this, std::move(done),
                          failedAfter(0, displayName(provider) + QStringLiteral(" is not available in this build.")));
    }
    auto* job = new TestJob(this, std::move(done));
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    handshake(job, [job, clock](std::optional<QString> error) {
        const double elapsed = secondsOf(*clock);
        job->finish(error ? failureLine(elapsed, *error)
                          : QStringLiteral("OK") + kSeparator + formatLatency(elapsed) + kSeparator +
                                QStringLiteral("handshake succeeded."));
    });
}

}  // namespace tv
