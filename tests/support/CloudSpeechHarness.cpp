#include "support/CloudSpeechHarness.h"

#include <QJsonDocument>

namespace tv::test {

ScopedEnvironment::ScopedEnvironment(const QString& name, const QString& value) : name_(name.toLatin1()) {
    if (qEnvironmentVariableIsSet(name_.constData())) previous_ = qgetenv(name_.constData());
    qputenv(name_.constData(), value.toUtf8());
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_)
        qputenv(name_.constData(), *previous_);
    else
        qunsetenv(name_.constData());
}

std::vector<float> rampSamples(std::size_t count, std::size_t offset) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = float(int((i + offset) % 200) - 100) / 128.0f;
    return out;
}

QJsonObject jsonOf(const WebSocketMessage& message) { return QJsonDocument::fromJson(message.data).object(); }

QByteArray binaryPayload(const QList<WebSocketMessage>& messages) {
    QByteArray out;
    for (const WebSocketMessage& m : messages)
        if (m.kind == WebSocketFrameKind::Binary) out += m.data;
    return out;
}

WebSocketMessage text(const QByteArray& data) { return {WebSocketFrameKind::Text, data}; }
WebSocketMessage binary(const QByteArray& data) { return {WebSocketFrameKind::Binary, data}; }

namespace {

void sendAll(PeerConnection& c, const QList<WebSocketMessage>& messages) {
    for (const WebSocketMessage& m : messages) {
        if (m.kind == WebSocketFrameKind::Text)
            c.sendText(m.data);
        else
            c.sendBinary(m.data);
    }
}

}  // namespace

ScriptedWebSocketPeer::Script PeerPlan::script() const {
    return [plan = *this](PeerConnection& c) {
        if (plan.refuseStatus) {
            c.refuse(*plan.refuseStatus, plan.responseHeaders);
            return;
        }
        c.accept(plan.responseHeaders);
        if (plan.readsOpening && !c.receive()) return;
        sendAll(c, plan.afterOpening);
        bool firstAudio = true;
        while (true) {
            const std::optional<WebSocketMessage> m = c.receive(std::chrono::seconds(10));
            if (!m) return;
            if (firstAudio) {
                firstAudio = false;
                sendAll(c, plan.afterFirstAudio);
            }
            if (plan.isEndOfAudio && plan.isEndOfAudio(*m)) break;
        }
        sendAll(c, plan.afterEnd);
        switch (plan.then) {
        case Then::Close:
            c.close(plan.closeCode, plan.closeReason);
            break;
        case Then::Drop:
            c.drop();
            break;
        case Then::Wait:
            c.waitForClientClose(std::chrono::seconds(10));
            break;
        }
    };
}

}  // namespace tv::test
