#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// Field readers and writers shared by the history and the metadata files.
namespace tv::json {

// "2024-03-04T09:15:02Z": UTC, whole seconds.
QString wholeSecondsUtc(const QDateTime& when);

// Decoding of one object. The first problem met is kept; later reads on a failed reader return
// defaults, so a caller checks ok() once at the end.
class FieldReader {
public:
    explicit FieldReader(const QJsonObject& object) : object_(object) {}

    QUuid uuid(const QString& key);
    QDateTime date(const QString& key);
    QString string(const QString& key);
    double number(const QString& key);
    // Missing or null reads as absent; any other kind is a mistyped field.
    std::optional<QString> optionalString(const QString& key);
    std::optional<double> optionalNumber(const QString& key);

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    void fail(const QString& message);

private:
    QJsonValue required(const QString& key);

    const QJsonObject& object_;
    QString error_;
};

void putOptional(QJsonObject& object, const QString& key, const std::optional<QString>& value);
void putOptional(QJsonObject& object, const QString& key, const std::optional<double>& value);

// Pretty-printed; QJsonObject keeps its keys sorted, so the output is in key order.
QByteArray pretty(const QJsonDocument& document);

}  // namespace tv::json
