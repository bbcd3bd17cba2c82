#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tv {

// What a typed service address must be: a WebSocket URL for a speech service, an HTTP one for an
// OpenAI-compatible base URL.
enum class EndpointKind { WebSocket, Http };

// The URL a typed endpoint names: surrounding blanks trimmed, parsed strictly, the secure or the
// plain scheme of its kind, and a host. None for anything else; a caller never swaps another host
// in for a value that does not parse.
std::optional<QUrl> parseEndpointURL(const QString& typed, EndpointKind kind);

// "localhost" (any case), 127.0.0.0/8 and ::1: addresses that never leave this machine.
bool isLoopbackHost(const QString& host);

// What a settings field says under a typed endpoint, or empty when there is nothing to say (an
// empty field, or a secure URL of the right kind).
QString endpointFieldNote(const QString& typed, EndpointKind kind);

}  // namespace tv
