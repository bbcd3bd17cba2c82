#pragma once

#include "config/OpenAICompatEndpoint.h"
#include "config/Polisher.h"
#include "config/PreferencesStore.h"
#include "config/Provider.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tv {

class StreamingClient;

// The settings window's "Test" buttons: one exchange with an LLM endpoint or one opening
// handshake with a speech service, timed, turned into one line of text. A test reads the
// settings, writes nothing, sends no audio and keeps nothing: its polisher or client is made
// for the one exchange and released afterwards. Tests may overlap. GUI thread.
//
// Every test calls `done` exactly once, on the GUI thread, unless this object is destroyed or
// cancelAll() runs first (then never). A test that has not ended within bound() is torn down
// (its request abandoned, its client closed) and reads timedOutLine().
class ConnectionTests : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const QString& text)>;
    // The exchange of one speech test: start the client, report the failure's text (none on
    // success), and cancel the client (close code 1001) before reporting.
    using SpeechHandshake = std::function<void(QObject* receiver, std::function<void(std::optional<QString> error)>)>;

    struct Factories {
        // A chat-completions polisher built from exactly these values.
        std::function<std::unique_ptr<Polisher>(const RemotePolisherSettings&)> remotePolisher;
        // The polisher a dictation would use for a provider (Doubao Ark here).
        std::function<std::unique_ptr<Polisher>(Provider)> providerPolisher;
        // The handshake with a speech provider, built from the current settings; none when this
        // build has no client for it.
        std::function<SpeechHandshake(Provider)> speechHandshake;
    };

    // The real polisher and the real clients; `providerPolisher` is the polish pipeline's factory.
    static Factories standardFactories(std::function<std::unique_ptr<Polisher>(Provider)> providerPolisher,
                                       PreferencesStore& store = PreferencesStore::shared());
    // The handshake of one provider's client, configured from the current settings; none when
    // this build has no client for it.
    static SpeechHandshake speechHandshake(Provider provider, const PreferencesStore& store);

    static inline const QString kTestSentence = QStringLiteral("This this is a test um sentence.");
    static inline const QString kInternalError = QStringLiteral("Internal error");
    static constexpr std::chrono::milliseconds kDefaultBound{15000};

    explicit ConnectionTests(Factories factories, PreferencesStore& store = PreferencesStore::shared(),
                             QObject* parent = nullptr);
    ~ConnectionTests() override;

    // The bound of every test started from now on; tests shorten it.
    void setBound(std::chrono::milliseconds bound) { bound_ = bound; }
    std::chrono::milliseconds bound() const { return bound_; }
    // "Failed: timed out after 15 s".
    static QString timedOutLine(std::chrono::milliseconds bound);
    // "Failed: the service refused the API key (HTTP 401)." when a failure's text names HTTP 401
    // or 403, the services' answer to a key they do not accept; none otherwise.
    static std::optional<QString> refusedKeyLine(const QString& error);
    // Tears down every test in flight (the settings window went away): no completion runs.
    void cancelAll();
    // Keeps a speech test's client while `receiver` (its test) lives and cancels it when the
    // receiver goes: a test that ends early closes its connection with it.
    static void holdUntilGone(QObject* receiver, std::shared_ptr<StreamingClient> client);

    // Below 1 s: whole milliseconds ("850ms", halves away from zero); from 1 s on: "%.1fs". The
    // cut is on the unrounded value. A value that is not a finite number reads as an em dash.
    static QString formatLatency(double seconds);
    // Built-in Minimal, language "en", nothing else.
    static PolishContext testContext();

    void runPolishTest(std::unique_ptr<Polisher> polisher, Completion done);
    // Tests the record as given (not as stored).
    void testOpenAICompatEndpoint(const OpenAICompatEndpoint& endpoint, Completion done);
    void testDoubaoConnection(Completion done);
    // One of the eight cloud speech providers.
    void testSpeechConnection(Provider provider, Completion done);

    void testVolcengineASRConnection(Completion done) { testSpeechConnection(Provider::Volcengine, std::move(done)); }
    void testDashScopeASRConnection(Completion done) { testSpeechConnection(Provider::Dashscope, std::move(done)); }
    void testDeepgramASRConnection(Completion done) { testSpeechConnection(Provider::Deepgram, std::move(done)); }
    void testSonioxASRConnection(Completion done) { testSpeechConnection(Provider::Soniox, std::move(done)); }
    void testTencentASRConnection(Completion done) { testSpeechConnection(Provider::Tencent, std::move(done)); }
    void testAssemblyAIASRConnection(Completion done) { testSpeechConnection(Provider::AssemblyAI, std::move(done)); }
    void testIflytekASRConnection(Completion done) { testSpeechConnection(Provider::Iflytek, std::move(done)); }
    void testSpeechmaticsASRConnection(Completion done) {
        testSpeechConnection(Provider::Speechmatics, std::move(done));
    }

    // The fixed text of a speech test whose credential (read in the service's order) is empty
    // or absent; none when all are set.
    static std::optional<QString> missingSpeechCredential(Provider provider, const PreferencesStore& store);

    // What the settings window keeps: a test that holds its owner weakly and answers
    // "Internal error" once the owner is gone.
    template <typename Run>
    static std::function<void(Completion)> weakly(QPointer<ConnectionTests> owner, Run run) {
        return [owner, run](Completion done) {
            if (!owner) {
                if (done) done(kInternalError);
                return;
            }
            run(*owner, std::move(done));
        };
    }

private:
    Factories factories_;
    PreferencesStore& store_;
    std::chrono::milliseconds bound_ = kDefaultBound;
};

}  // namespace tv
