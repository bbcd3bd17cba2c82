#include "refinement/RemoteOpenAIPolisher.h"

#include "base/CredentialText.h"
#include "base/Logger.h"
#include "platform/net/HttpErrorBody.h"
#include "platform/net/HttpRequest.h"
#include "refinement/ModelReply.h"
#include "refinement/PolishInstructions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace tv {
namespace {

const QString kMissingKey = QStringLiteral("OpenAI API key is not configured.");
const QString kUnsafeKey =
    QStringLiteral("OpenAI API key contains a line break or another control character; paste it again.");
const QString kInvalidResponse = QStringLiteral("OpenAI returned an invalid response.");

QString undecodable(const QString& why) {
    return QStringLiteral("OpenAI's reply could not be read: ") + why + u'.';
}

}  // namespace

RemoteOpenAIPolisher::RemoteOpenAIPolisher(RemotePolisherSettings settings)
    : settings_(std::move(settings)), key_(headerSafeCredential(settings_.apiKey)) {}

// Deleting lifetime_'s children (the requests) aborts their transfers silently.
RemoteOpenAIPolisher::~RemoteOpenAIPolisher() = default;

bool RemoteOpenAIPolisher::usesCompletionTokensField(const QString& model) {
    const QString m = model.toLower();
    return m.startsWith(u"gpt-5") || m.startsWith(u"o1") || m.startsWith(u"o3") || m.startsWith(u"o4");
}

QUrl RemoteOpenAIPolisher::chatCompletionsURL(const QUrl& baseURL) {
    // QUrl::resolved would drop a last segment without a slash ("/v1" + "chat" = "/chat").
    QUrl url = baseURL;
    QString path = url.path();
    if (!path.endsWith(u'/')) path += u'/';
    url.setPath(path + QStringLiteral("chat/completions"));
    return url;
}

QByteArray RemoteOpenAIPolisher::requestBody(const RemotePolisherSettings& s, const QString& text,
                                             const PolishContext& context) {
    QJsonObject body;
    body.insert(QStringLiteral("model"), s.model);
    if (usesCompletionTokensField(s.model)) {
        body.insert(QStringLiteral("max_completion_tokens"), s.maxOutputTokens);
        if (s.reasoningEffort) body.insert(QStringLiteral("reasoning_effort"), *s.reasoningEffort);
    } else {
        body.insert(QStringLiteral("temperature"), s.temperature);
        body.insert(QStringLiteral("max_tokens"), s.maxOutputTokens);
    }
    body.insert(QStringLiteral("messages"),
                QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                       {QStringLiteral("content"), PolishInstructions::systemPrompt(context)}},
                           QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                       {QStringLiteral("content"), PolishInstructions::userMessage(text, context)}}});
    if (s.disableThinking)
        body.insert(QStringLiteral("thinking"), QJsonObject{{QStringLiteral("type"), QStringLiteral("disabled")}});
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

PolishOutcome RemoteOpenAIPolisher::interpretReply(int status, const QByteArray& body, const QString& text) const {
    if (status < 200 || status > 299) {
        // The body may echo the request; only its summary goes on. The key is blanked first so
        // that a cut never leaves a piece of it.
        QByteArray blanked = body;
        if (key_ && !key_->isEmpty()) blanked.replace(key_->toUtf8(), "[redacted]");
        return PolishOutcome::failure(QStringLiteral("OpenAI ") + httpErrorSummary(status, blanked));
    }

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return PolishOutcome::failure(undecodable(QStringLiteral("not JSON (") + parseError.errorString() + u')'));
    if (!doc.isObject()) return PolishOutcome::failure(undecodable(QStringLiteral("not a JSON object")));
    const QJsonValue choicesValue = doc.object().value(QStringLiteral("choices"));
    if (!choicesValue.isArray()) return PolishOutcome::failure(undecodable(QStringLiteral("\"choices\" is missing")));
    const QJsonArray choices = choicesValue.toArray();
    for (const QJsonValue& choice : choices) {
        const QJsonValue message = choice.toObject().value(QStringLiteral("message"));
        if (!message.isObject())
            return PolishOutcome::failure(undecodable(QStringLiteral("a choice has no \"message\"")));
        if (!message.toObject().value(QStringLiteral("role")).isString())
            return PolishOutcome::failure(undecodable(QStringLiteral("a message has no \"role\"")));
        const QJsonValue content = message.toObject().value(QStringLiteral("content"));
        if (!content.isUndefined() && !content.isNull() && !content.isString())
            return PolishOutcome::failure(undecodable(QStringLiteral("a message's \"content\" is not text")));
    }

    const QJsonObject first = choices.isEmpty() ? QJsonObject() : choices.first().toObject();
    const QString answer = first.value(QStringLiteral("message")).toObject().value(QStringLiteral("content")).toString();
    // An answer cut at the output limit would be pasted as if it were the whole text.
    if (first.value(QStringLiteral("finish_reason")).toString() == QLatin1String("length"))
        return PolishOutcome::failure(
            QStringLiteral("OpenAI stopped at the %1-token output limit before the text was complete.")
                .arg(settings_.maxOutputTokens));
    const QString cleaned = cleanModelReply(answer);
    if (cleaned.isEmpty()) {
        // Also a bare fence or only reasoning: pasting nothing would lose the dictation.
        Logger::info(QStringLiteral("OpenAI returned empty completion; keeping original text"));
        return PolishOutcome::success(text);
    }
    return PolishOutcome::success(cleaned);
}

QString RemoteOpenAIPolisher::redacted(QString message) const {
    // A server may echo the credential in its error body; it never reaches our texts.
    if (key_ && !key_->isEmpty()) message.replace(*key_, QStringLiteral("[redacted]"));
    return message;
}

void RemoteOpenAIPolisher::polish(const QString& text, const PolishContext& context, QObject* receiver,
                                  Completion done) {
    QPointer<QObject> guard(receiver);
    const bool guarded = receiver != nullptr;
    const auto finish = [guard, guarded, done = std::move(done)](const PolishOutcome& outcome) {
        if (guarded && !guard) return;
        if (done) done(outcome);
    };
    if (!key_ || key_->isEmpty()) {
        const QString error = key_ ? kMissingKey : kUnsafeKey;
        QTimer::singleShot(0, &lifetime_, [finish, error] { finish(PolishOutcome::failure(error)); });
        return;
    }

    HttpRequestOptions options;
    options.method = "POST";
    options.url = chatCompletionsURL(settings_.baseURL);
    options.headers = {{"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + key_->toUtf8()}};
    options.carriesCredential = true;
    options.body = requestBody(settings_, text, context);
    // The whole exchange: a server that sends a byte now and then must not hold the dictation.
    options.timeoutMs = static_cast<int>(settings_.timeoutSeconds * 1000);

    auto* request = new HttpRequest(std::move(options), &lifetime_);
    request->start([this, request, text, finish](const HttpReply& reply) {
        request->deleteLater();
        if (reply.failure != HttpReply::Failure::None) {
            finish(PolishOutcome::failure(redacted(reply.errorMessage)));
            return;
        }
        if (!reply.isHttpResponse()) {
            finish(PolishOutcome::failure(kInvalidResponse));
            return;
        }
        finish(interpretReply(reply.status, reply.body, text));
    });
}

}  // namespace tv
