/*
 * Checks how a typed address is parsed for its kind, WebSocket or Http, and which note a field
 * shows for it. The tests share no state: each passes text and a kind to a free function and
 * compares the URL or the sentence that comes back.
 */
#include "config/EndpointURL.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(EndpointURL, ParsesOnlyTheSchemesOfItsKindWithAHost) {
    struct Case {
        const char* typed;
        EndpointKind kind;
        const char* parsed;  // nullptr: none
    };
    const Case cases[] = {
        {"  wss://eu.example.com/v2 ", EndpointKind::WebSocket, "wss://eu.example.com/v2"},
        {"ws://127.0.0.1:9000/x", EndpointKind::WebSocket, "ws://127.0.0.1:9000/x"},
        {"https://api.example.com/v1", EndpointKind::WebSocket, nullptr},
        {"wss:///path", EndpointKind::WebSocket, nullptr},
        {"eu.example.com", EndpointKind::WebSocket, nullptr},
        {"HTTPS://api.example.com/v1", EndpointKind::Http, "https://api.example.com/v1"},
        {"http://localhost:8080/v1", EndpointKind::Http, "http://localhost:8080/v1"},
        {"ftp://api.example.com", EndpointKind::Http, nullptr},
        {"https://exa mple.com", EndpointKind::Http, nullptr},
        {"", EndpointKind::Http, nullptr},
    };
    for (const Case& c : cases) {
        const auto url = parseEndpointURL(QString::fromUtf8(c.typed), c.kind);
        if (!c.parsed) {
            EXPECT_FALSE(url.has_value()) << c.typed;
        } else {
            // Must stop the test on failure, since the next line dereferences the optional.
            ASSERT_TRUE(url.has_value()) << c.typed;
            EXPECT_EQ(url->toString(), QString::fromUtf8(c.parsed)) << c.typed;
        }
    }
}

TEST(EndpointURL, FieldNoteNamesABadValueAndAPlainAddressToAnotherMachine) {
    EXPECT_TRUE(endpointFieldNote(QString(), EndpointKind::WebSocket).isEmpty());
    EXPECT_TRUE(endpointFieldNote(QStringLiteral("wss://eu.example.com/v2"), EndpointKind::WebSocket).isEmpty());
    // An unencrypted scheme draws no note when the host is this machine: localhost, the IPv6
    // loopback, or a 127.x address other than 127.0.0.1.
    EXPECT_TRUE(endpointFieldNote(QStringLiteral("ws://localhost:9000"), EndpointKind::WebSocket).isEmpty());
    EXPECT_TRUE(endpointFieldNote(QStringLiteral("http://[::1]:8080/v1"), EndpointKind::Http).isEmpty());
    EXPECT_TRUE(endpointFieldNote(QStringLiteral("http://127.0.0.5/v1"), EndpointKind::Http).isEmpty());

    EXPECT_EQ(endpointFieldNote(QStringLiteral("eu.example.com"), EndpointKind::WebSocket),
              QStringLiteral("Not a wss:// or ws:// URL with a host."));
    EXPECT_EQ(endpointFieldNote(QStringLiteral("wss://x"), EndpointKind::Http),
              QStringLiteral("Not a https:// or http:// URL with a host."));
    EXPECT_EQ(endpointFieldNote(QStringLiteral("ws://10.0.0.2/v2"), EndpointKind::WebSocket),
              QStringLiteral("A ws:// address sends the audio, the text and the key unencrypted. Use wss:// unless "
                             "the host is this machine."));
    // The host only begins like a loopback address; it is a DNS name under example.com, so
    // matching on the prefix would wrongly leave out the note.
    EXPECT_EQ(endpointFieldNote(QStringLiteral("http://127.0.0.1.example.com/v1"), EndpointKind::Http),
              QStringLiteral("An http:// address sends the text and the key unencrypted. Use https:// unless the host "
                             "is this machine."));
}

}  // namespace
}  // namespace tv
