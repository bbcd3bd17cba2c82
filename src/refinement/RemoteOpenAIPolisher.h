#pragma once

#include "config/Polisher.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace tv {

// Polishes through an OpenAI-compatible chat-completions endpoint: one non-streaming POST per
// polish on the GUI thread's network access manager. Destroying the polisher aborts its
// requests without completing them.
class RemoteOpenAIPolisher : public Polisher {
public:
    explicit RemoteOpenAIPolisher(RemotePolisherSettings settings);
    ~RemoteOpenAIPolisher() override;

    void polish(const QString& text, const PolishContext& context, QObject* receiver, Completion done) override;

    const RemotePolisherSettings& settings() const { return settings_; }

    // gpt-5*, o1*, o3*, o4* (any case) take "max_completion_tokens" and no temperature.
    static bool usesCompletionTokensField(const QString& model);
    // The base with "chat/completions" appended to its path, with or without a trailing "/".
    static QUrl chatCompletionsURL(const QUrl& baseURL);
    // The request body for one polish.
    static QByteArray requestBody(const RemotePolisherSettings& settings, const QString& text,
                                  const PolishContext& context);
    // What one reply means for the input `text`: the polished text or the failure's sentence.
    PolishOutcome interpretReply(int status, const QByteArray& body, const QString& text) const;

private:
    QString redacted(QString message) const;

    RemotePolisherSettings settings_;
    std::optional<QString> key_;  // as it goes into the header; none when it cannot
    QObject lifetime_;  // parent of the running requests; pending completions die with it
};

}  // namespace tv
