#pragma once

#include "FuzzSupport.h"

#include "cloud_asr/StreamingClient.h"

#include <memory>

// One session of a service's client fed the frames of the input, so that its whole state
// machine (acknowledgement, live text, end, errors) runs, not only its JSON reading.
//
// Input: frames one after another, each a kind byte (bit 0: binary) and a 16-bit little-endian
// length, then the data (cut at the end of the input). A kind byte with bit 1 set on the last
// frame closes the connection after it, as the service's close would.
namespace tv::fuzz {

inline QList<WebSocketMessage> framesOf(const uint8_t* data, size_t size, bool* closes) {
    QList<WebSocketMessage> frames;
    *closes = false;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) | size_t(data[at + 2]) << 8, size - at - 3);
        frames.append({kind & 1 ? WebSocketFrameKind::Binary : WebSocketFrameKind::Text,
                       bytes(data + at + 3, length)});
        *closes = kind & 2;
        at += 3 + length;
    }
    return frames;
}

template <class Client>
int fuzzClientSession(const uint8_t* data, size_t size, const typename Client::Config& config) {
    bool closes = false;
    const QList<WebSocketMessage> frames = framesOf(data, size, &closes);
    auto client = std::make_shared<Client>();
    client->configure(config);
    client->onEvent = [](const StreamingEvent&) {};
    client->startDetached([](std::exception_ptr) {});
    for (const WebSocketMessage& frame : frames) client->receive(frame);
    if (closes) {
        WebSocketFailure failure;
        failure.kind = WebSocketFailure::Kind::Closed;
        failure.description = QStringLiteral("The server closed the connection.");
        client->receiveFailure(failure);
    }
    client->finish([](const QString&, std::exception_ptr) {});
    client->cancel();
    return 0;
}

}  // namespace tv::fuzz
