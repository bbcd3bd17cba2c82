#pragma once

#include "config/Choices.h"
#include "config/Provider.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace tv {

// The built-in endpoints of the WebSocket speech services. Tests and private deployments point a
// service elsewhere with the environment variable TALVARON_ENDPOINT_<PROVIDER> (the provider's raw
// value upper-cased, e.g. TALVARON_ENDPOINT_SPEECHMATICS): a wss:// URL, or a ws:// URL to a
// loopback host, whose scheme, host and port replace the built-in ones; path and query stay the
// service's. A key never travels in clear to another machine.
namespace CloudEndpoints {

QUrl speechmatics();            // wss://eu.rt.speechmatics.com/v2
QUrl soniox();                  // wss://stt-rt.soniox.com/transcribe-websocket
QString tencentHost();          // asr.cloud.tencent.com (also the host every request is signed for)
QUrl tencent();                 // wss://asr.cloud.tencent.com
QUrl volcengine(VolcengineMode mode);
QUrl assemblyAI();              // wss://streaming.assemblyai.com/v3/ws
QString assemblyAISpeechModel();  // the service requires one: universal-streaming-english
QUrl deepgram();                // wss://api.deepgram.com/v1/listen
QUrl dashscope();               // wss://dashscope.aliyuncs.com/api-ws/v1/inference/
QUrl iflytek();                 // wss://rtasr.xfyun.cn/v1/ws

// The endpoint the setting speechmaticsEndpoint names: a blank setting is the built-in endpoint
// (with the environment's override); a wss:// or ws:// URL with a host is itself; anything else is
// none, never another host.
std::optional<QUrl> speechmaticsFor(const QString& setting);

// The host of a speech service's web console, where its keys are made; empty for a provider
// without one.
QString consoleHost(Provider provider);
// The host a provider's dictation audio goes to, with the environment's override.
QString speechHost(Provider provider);

QString overrideVariable(Provider provider);
// `builtIn` with the override's scheme, host and port; unchanged when the variable is unset or
// holds no usable URL (see above).
QUrl withOverride(Provider provider, QUrl builtIn);
// One line naming every override set for a speech service, the ones in effect and the ones
// ignored (with why); empty when none is set. Logged at start.
QString overridesLogLine();

}  // namespace CloudEndpoints

// Percent-encodes every byte outside A-Z, a-z, 0-9 and "-._~", so "+", "&", "/", "=" and blanks
// too: servers read a bare "+" in a query as a blank.
QByteArray percentEncoded(const QString& text);
// "name=value" pairs joined by "&", each name and value percent-encoded as above.
QByteArray encodedQuery(const QList<std::pair<QString, QString>>& items);
// `url` with that query, kept byte for byte.
QUrl withEncodedQuery(QUrl url, const QByteArray& query);

}  // namespace tv
