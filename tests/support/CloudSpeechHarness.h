#pragma once

#include "base/CloudASRBackend.h"
#include "support/ScriptedWebSocketPeer.h"

#include <QFuture>
#include <QJsonObject>
#include <QStringList>
#include <QTest>

#include <functional>
#include <optional>
#include <vector>

namespace tv::test {

// How a future ended, waited for on the GUI thread.
template <class T>
struct Awaited {
    bool finished = false;
    std::optional<T> value;
    std::optional<QString> error;  // a CloudASRError's description
    bool ok() const { return finished && !error; }
};

template <class T>
Awaited<T> await(QFuture<T> future, int timeoutMs = 5000) {
    Awaited<T> out;
    out.finished = QTest::qWaitFor([&] { return future.isFinished(); }, timeoutMs);
    if (!out.finished) return out;
    try {
        if constexpr (std::is_void_v<T>)
            future.waitForFinished();
        else
            out.value = future.result();
    } catch (const CloudASRError& e) {
        out.error = e.description();
    }
    return out;
}

template <>
struct Awaited<void> {
    bool finished = false;
    std::optional<QString> error;
    bool ok() const { return finished && !error; }
};

inline Awaited<void> await(QFuture<void> future, int timeoutMs = 5000) {
    Awaited<void> out;
    out.finished = QTest::qWaitFor([&] { return future.isFinished(); }, timeoutMs);
    if (!out.finished) return out;
    try {
        future.waitForFinished();
    } catch (const CloudASRError& e) {
        out.error = e.description();
    }
    return out;
}

// The callbacks a backend delivered.
struct BackendCallbacks {
    QStringList partials;
    QStringList finals;
    QStringList errors;
    void attach(CloudASRBackend& backend) {
        backend.onPartialText = [this](const QString& t) { partials.append(t); };
        backend.onFinalText = [this](const QString& t) { finals.append(t); };
        backend.onError = [this](const CloudASRError& e) { errors.append(e.description()); };
    }
    int count() const { return int(partials.size() + finals.size() + errors.size()); }
};

// An environment variable for the length of a scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const QString& name, const QString& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> previous_;
};

// Samples whose 16-bit PCM is easy to recognise: sample i is ((i % 200) - 100) / 128.
std::vector<float> rampSamples(std::size_t count, std::size_t offset = 0);

QJsonObject jsonOf(const WebSocketMessage& message);
// The bytes of every binary frame, in order.
QByteArray binaryPayload(const QList<WebSocketMessage>& messages);

// A generic service session for the scripted peer: read the opening frame (when there is one),
// answer it, read audio until the end of audio, answer that, then close, drop or wait.
struct PeerPlan {
    std::optional<int> refuseStatus;   // refuse the upgrade with this status
    QList<WebSocketHeader> responseHeaders; // with the refusal, or with the 101
    bool readsOpening = true;          // the client sends a first frame before the audio
    QList<WebSocketMessage> afterOpening;  // sent once the opening was read (or at once)
    QList<WebSocketMessage> afterFirstAudio;  // sent after the first audio frame
    std::function<bool(const WebSocketMessage&)> isEndOfAudio;
    QList<WebSocketMessage> afterEnd;  // sent after the end of audio
    enum class Then { Close, Drop, Wait } then = Then::Close;
    int closeCode = 1000;
    QByteArray closeReason;

    ScriptedWebSocketPeer::Script script() const;
};

WebSocketMessage text(const QByteArray& data);
WebSocketMessage binary(const QByteArray& data);

}  // namespace tv::test
