/*
 * Turns each fuzz input into the frames of one Soniox client session.
 */
#include "ClientSession.h"

#include "cloud_asr/SonioxClient.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tv::SonioxClient::Config config = [] {
        tv::SonioxClient::Config c;
        c.apiKey = QStringLiteral("fuzz-key");
        c.model = QStringLiteral("stt-rt-preview");
        c.endpoint = QUrl(QStringLiteral("wss://stt-rt.example.org/transcribe-websocket"));
        return c;
    }();
    // The last frame's kind byte alone decides the close: kinds 02 then 00 send no closing
    // failure.
    return tv::fuzz::fuzzClientSession<tv::SonioxClient>(data, size, config);
}
