#include "platform/net/HttpErrorBody.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tv {
namespace {

constexpr qsizetype kCodeLimit = 64;
constexpr qsizetype kMessageLimit = 200;

// A string or a number, on one line and at most `limit` characters; empty for anything else.
QString field(const QJsonValue& value, qsizetype limit) {
    QString text;
    if (value.isString())
        text = value.toString();
    else if (value.isDouble())
        text = QString::number(value.toDouble(), 'g', 15);
    else
        return {};
    return oneLineText(std::move(text), limit);
}

}  // namespace

QString oneLineText(QString text, qsizetype limit) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = u' ';
    text = text.simplified();
    if (text.size() > limit) {
        qsizetype keep = limit - 1;
        if (keep > 0 && text.at(keep - 1).isHighSurrogate()) --keep;
        text = text.left(keep) + u'\u2026';
    }
    return text;
}

QString httpErrorSummary(int status, const QByteArray& body) {
    QString out = QStringLiteral("HTTP %1 (%2 bytes)").arg(status).arg(body.size());
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return out;
    // {"error": {"code"|"type", "message"}}, {"error": "message"} or {"code", "message"}.
    const QJsonObject top = doc.object();
    const QJsonValue error = top.value(QStringLiteral("error"));
    QString code;
    QString message;
    if (error.isObject()) {
        const QJsonObject e = error.toObject();
        code = field(e.value(QStringLiteral("code")), kCodeLimit);
        if (code.isEmpty()) code = field(e.value(QStringLiteral("type")), kCodeLimit);
        message = field(e.value(QStringLiteral("message")), kMessageLimit);
    } else {
        code = field(top.value(QStringLiteral("code")), kCodeLimit);
        message = field(error.isString() ? error : top.value(QStringLiteral("message")), kMessageLimit);
    }
    for (const QString& part : {code, message})
        if (!part.isEmpty()) out += QStringLiteral(": ") + part;
    return out;
}

}  // namespace tv
