#pragma once

#include "support/CloudSpeechHarness.h"

#include <QString>

namespace tv::test {

// Scripted peers and messages of the AssemblyAI, Deepgram, DashScope and iFlytek protocols, on
// the generic session plan. Each peer checks the credentials of the upgrade as the service does
// and refuses (or answers with the service's error) when they are wrong.

// A service's plan behind its check of the upgrade request: `refuses` answers the request
// itself (and returns true) when the credentials are wrong. Edit `plan`, then take script().
struct ServicePeer {
    PeerPlan plan;
    std::function<bool(PeerConnection&)> refuses;
    ScriptedWebSocketPeer::Script script() const;
};

// AssemblyAI: the bare key in Authorization, else 401. "Begin" at once; Terminate ends the audio.
ServicePeer assemblyAIPeer(const QByteArray& apiKey);
WebSocketMessage assemblyAITurn(int order, const QString& transcript, bool endOfTurn, bool formatted = false);
WebSocketMessage assemblyAITermination();
bool isAssemblyAITerminate(const WebSocketMessage& m);

// Deepgram: "Token <key>", else a 401 with dg-error and dg-request-id. No first message;
// CloseStream ends the audio; the last results, Metadata, then the close.
ServicePeer deepgramPeer(const QByteArray& apiKey);
WebSocketMessage deepgramResults(const QString& transcript, bool isFinal);
bool isDeepgramCloseStream(const WebSocketMessage& m);

// DashScope: "Bearer <key>" and the data-inspection header, else 401 with X-Request-Id; reads
// run-task and answers "task-started"; finish-task ends the audio, then "task-finished".
ServicePeer dashScopePeer(const QByteArray& apiKey);
WebSocketMessage dashScopeEvent(const char* event, const QJsonObject& payload = {});
WebSocketMessage dashScopeResult(const QString& text, bool sentenceEnd);
bool isDashScopeFinishTask(const WebSocketMessage& m);

// iFlytek: recomputes signa from its own app id and key and the decoded ts; a wrong one gets
// action "error" with code "10105" and a close, as the service does. {"end": true} ends the audio.
ServicePeer iflytekPeer(const QString& appID, const QString& apiKey);
WebSocketMessage iflytekStarted();
WebSocketMessage iflytekResult(const QString& text, const char* type);
bool isIflytekEnd(const WebSocketMessage& m);

}  // namespace tv::test
