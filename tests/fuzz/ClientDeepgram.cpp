/*
 * Plays each fuzz input to a new Deepgram client as the messages of one session.
 */
#include "ClientSession.h"

#include "cloud_asr/DeepgramClient.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tv::DeepgramClient::Config config = [] {
        tv::DeepgramClient::Config c;
        c.apiKey = QStringLiteral("fuzz-key");
        c.model = QStringLiteral("nova-3");
        c.endpoint = QUrl(QStringLiteral("wss://api.example.org/v1/listen"));
        return c;
    }();
    // For example, bytes 00 02 00 7b 7d give one text frame, {}, and no close.
    return tv::fuzz::fuzzClientSession<tv::DeepgramClient>(data, size, config);
}
