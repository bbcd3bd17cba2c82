/*
 * Reads typed fields out of one JSON object, and writes dates, optional values and whole documents
 * the way those readers expect them. Each reader looks its key up, checks the kind of the value
 * and reports a problem through fail(), which the ok() test then sees. The readers of mandatory
 * fields go through required() and stop with a default once anything has failed, while the
 * optional ones still look at their key.
 */
#include "history/JsonSupport.h"

#include "config/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace tv::json {

QString wholeSecondsUtc(const QDateTime& when) {
    // The Z is quoted text, so the conversion to UTC has to come first. A fraction is cut, not
    // rounded: 10:15:02.900 at +01:00 gives 09:15:02Z.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

void FieldReader::fail(const QString& message) {
    // An empty error means success, so a message must not be empty.
    if (error_.isEmpty()) error_ = message;
}

QJsonValue FieldReader::required(const QString& key) {
    const QJsonValue value = object_.value(key);
    // An explicit null counts as missing. Callers test ok() and not the value, which also stops
    // them after an earlier field's failure.
    if (value.isUndefined() || value.isNull()) fail(QStringLiteral("missing \"%1\"").arg(key));
    return value;
}

QUuid FieldReader::uuid(const QString& key) {
    const QJsonValue value = required(key);
    if (!ok()) return {};
    const std::optional<QUuid> id = value.isString() ? parseUuid(value.toString()) : std::nullopt;
    if (!id) fail(QStringLiteral("\"%1\" is not a UUID").arg(key));
    return id.value_or(QUuid());
}

QDateTime FieldReader::date(const QString& key) {
    const QJsonValue value = required(key);
    if (!ok()) return {};
    QDateTime when;
    // Another kind of value leaves the date invalid, so one check rejects it together with
    // unreadable text.
    if (value.isString()) when = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // A stamp without a zone is not an internet date-time.
    if (!when.isValid() || when.timeSpec() == Qt::LocalTime) {
        fail(QStringLiteral("\"%1\" is not an ISO 8601 date").arg(key));
        return {};
    }
    return when.toUTC();
}

QString FieldReader::string(const QString& key) {
    const QJsonValue value = required(key);
    if (!ok()) return {};
    if (!value.isString()) fail(QStringLiteral("\"%1\" is not a string").arg(key));
    return value.toString();
}

double FieldReader::number(const QString& key) {
    const QJsonValue value = required(key);
    if (!ok()) return 0;
    if (!value.isDouble()) fail(QStringLiteral("\"%1\" is not a number").arg(key));
    return value.toDouble();
}

std::optional<QString> FieldReader::optionalString(const QString& key) {
    const QJsonValue value = object_.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) {
        fail(QStringLiteral("\"%1\" is not a string").arg(key));
        return std::nullopt;
    }
    return value.toString();
}

std::optional<double> FieldReader::optionalNumber(const QString& key) {
    const QJsonValue value = object_.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isDouble()) {
        fail(QStringLiteral("\"%1\" is not a number").arg(key));
        return std::nullopt;
    }
    return value.toDouble();
}

void putOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value) {
    // An absent value writes no key at all, which optionalString() reads back as absent.
    if (value) object.insert(key, *value);
}

void putOptional(QJsonObject& object, const QString& key, const std::optional<double>& value) {
    // JSON has no NaN or infinity; such a length is as good as unknown.
    if (value && std::isfinite(*value)) object.insert(key, *value);
}

QByteArray pretty(const QJsonDocument& document) { return document.toJson(QJsonDocument::Indented); }

}  // namespace tv::json
