#pragma once

#include <QByteArray>
#include <QString>

namespace tv {

// What of an HTTP error reply may go into the log and into a message: the status, the body's
// length and, when the body is JSON, its own error code and message, each cut short and on one
// line. Never the raw body, which may echo the request (the dictation, the field's text).
// "HTTP 422 (1834 bytes)", "HTTP 401 (96 bytes): invalid_api_key: Incorrect API key provided."
QString httpErrorSummary(int status, const QByteArray& body);

// Outside text as it may go into the log and a message: control characters and line breaks made
// blanks, runs of blanks made one, and cut to `limit` characters (an ellipsis last).
QString oneLineText(QString text, qsizetype limit);

}  // namespace tv
