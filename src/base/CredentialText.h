#pragma once

#include <QString>

#include <optional>

namespace tv {

// A key as it may go into a request header or a signature: surrounding blanks trimmed. Empty
// when a control character stays inside, because a pasted CR/LF would start a header of its own.
std::optional<QString> headerSafeCredential(const QString& key);

}  // namespace tv
