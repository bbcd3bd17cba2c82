#include "support/CloudServicePeers.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace tv::test {

namespace {

WebSocketMessage json(const QJsonObject& o) { return text(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

bool isText(const WebSocketMessage& m, const QByteArray& data) {
    return m.kind == WebSocketFrameKind::Text && m.data == data;
}

ServicePeer guarded(PeerPlan plan, std::function<bool(PeerConnection&)> refuses) {
    return {std::move(plan), std::move(refuses)};
}

}  // namespace

ScriptedWebSocketPeer::Script ServicePeer::script() const {
    return [inner = plan.script(), refuses = refuses](PeerConnection& c) {
        if (refuses && refuses(c)) return;
        inner(c);
    };
}

ServicePeer assemblyAIPeer(const QByteArray& apiKey) {
    PeerPlan p;
    p.readsOpening = false;
    p.afterOpening = {json({{"type", "Begin"}, {"id", "s-1"}, {"expires_at", 1700000000}})};
    p.isEndOfAudio = isAssemblyAITerminate;
    p.afterEnd = {assemblyAITermination()};
    return guarded(p, [apiKey](PeerConnection& c) {
        if (c.request().header("Authorization") == apiKey) return false;
        c.refuse(401);
        return true;
    });
}

WebSocketMessage assemblyAITurn(int order, const QString& transcript, bool endOfTurn, bool formatted) {
    return json({{"type", "Turn"},
                 {"turn_order", order},
                 {"transcript", transcript},
                 {"end_of_turn", endOfTurn},
                 {"turn_is_formatted", formatted}});
}

WebSocketMessage assemblyAITermination() {
    return json({{"type", "Termination"}, {"audio_duration_seconds", 1}});
}

bool isAssemblyAITerminate(const WebSocketMessage& m) { return isText(m, R"({"type":"Terminate"})"); }

ServicePeer deepgramPeer(const QByteArray& apiKey) {
    PeerPlan p;
    p.readsOpening = false;
    p.isEndOfAudio = isDeepgramCloseStream;
    p.afterEnd = {json({{"type", "Metadata"}, {"request_id", "r-1"}})};
    return guarded(p, [apiKey](PeerConnection& c) {
        if (c.request().header("Authorization") == "Token " + apiKey) return false;
        c.refuse(401, {{"dg-error", "Invalid credentials."}, {"dg-request-id", "req-401"}});
        return true;
    });
}

WebSocketMessage deepgramResults(const QString& transcript, bool isFinal) {
    return json({{"type", "Results"},
                 {"is_final", isFinal},
                 {"channel", QJsonObject{{"alternatives", QJsonArray{QJsonObject{{"transcript", transcript}}}}}}});
}

bool isDeepgramCloseStream(const WebSocketMessage& m) { return isText(m, R"({"type":"CloseStream"})"); }

ServicePeer dashScopePeer(const QByteArray& apiKey) {
    PeerPlan p;
    p.afterOpening = {dashScopeEvent("task-started")};
    p.isEndOfAudio = isDashScopeFinishTask;
    p.afterEnd = {dashScopeEvent("task-finished")};
    return guarded(p, [apiKey](PeerConnection& c) {
        if (c.request().header("Authorization") == "Bearer " + apiKey &&
            c.request().header("X-DashScope-DataInspection") == "disable")
            return false;
        c.refuse(401, {{"X-Request-Id", "ds-req-7"}});
        return true;
    });
}

WebSocketMessage dashScopeEvent(const char* event, const QJsonObject& payload) {
    QJsonObject o{{"header", QJsonObject{{"event", event}, {"task_id", "T"}}}};
    if (!payload.isEmpty()) o.insert("payload", payload);
    return json(o);
}

WebSocketMessage dashScopeResult(const QString& text, bool sentenceEnd) {
    return dashScopeEvent("result-generated",
                          {{"output", QJsonObject{{"sentence", QJsonObject{{"text", text}, {"sentence_end", sentenceEnd}}}}}});
}

bool isDashScopeFinishTask(const WebSocketMessage& m) {
    return m.kind == WebSocketFrameKind::Text &&
           jsonOf(m).value("header").toObject().value("action") == QLatin1String("finish-task");
}

ServicePeer iflytekPeer(const QString& appID, const QString& apiKey) {
    PeerPlan p;
    p.readsOpening = false;
    p.afterOpening = {iflytekStarted()};
    p.isEndOfAudio = isIflytekEnd;
    return guarded(p, [appID, apiKey](PeerConnection& c) {
        const QUrlQuery q = c.request().query();
        const QString ts = q.queryItemValue("ts", QUrl::FullyDecoded);
        const QByteArray hex = QCryptographicHash::hash((appID + ts).toUtf8(), QCryptographicHash::Md5).toHex();
        const QByteArray expected =
            QMessageAuthenticationCode::hash(hex, apiKey.toUtf8(), QCryptographicHash::Sha1).toBase64();
        if (q.queryItemValue("appid", QUrl::FullyDecoded) == appID &&
            q.queryItemValue("signa", QUrl::FullyDecoded).toLatin1() == expected)
            return false;
        c.accept();
        c.sendText(R"({"action":"error","code":"10105","data":"","desc":"illegal access|illegal signa","sid":"x"})");
        c.close(1000);
        return true;
    });
}

WebSocketMessage iflytekStarted() { return text(R"({"action":"started","code":"0","data":"","desc":"success","sid":"s"})"); }

WebSocketMessage iflytekResult(const QString& sentence, const char* type) {
    QJsonArray ws;
    for (const QChar ch : sentence)
        ws.append(QJsonObject{{"cw", QJsonArray{QJsonObject{{"w", QString(ch)}, {"wp", "n"}}, QJsonObject{{"w", "#"}}}}});
    QJsonObject st{{"rt", QJsonArray{QJsonObject{{"ws", ws}}}}};
    if (type) st.insert("type", type);
    const QByteArray data = QJsonDocument(QJsonObject{{"cn", QJsonObject{{"st", st}}}}).toJson(QJsonDocument::Compact);
    return json({{"action", "result"}, {"code", "0"}, {"data", QString::fromUtf8(data)}, {"desc", "success"}});
}

bool isIflytekEnd(const WebSocketMessage& m) { return isText(m, R"({"end": true})"); }

}  // namespace tv::test
