/*
 * Gives each fuzz input to a new Volcengine client as one session of text or binary frames.
 */
#include "ClientSession.h"

#include "cloud_asr/VolcengineClient.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tv::VolcengineClient::Config config = [] {
        tv::VolcengineClient::Config c;
        c.appID = QStringLiteral("app");
        c.accessToken = QStringLiteral("fuzz-token");
        c.resourceID = QStringLiteral("volc.bigasr.sauc.duration");
        c.endpoint = QUrl(QStringLiteral("wss://openspeech.example.org/api/v3/sauc/bigmodel"));
        return c;
    }();
    // Kind 03 sets both bits: 03 01 00 41 delivers a one-byte binary frame, then the closing
    // failure.
    return tv::fuzz::fuzzClientSession<tv::VolcengineClient>(data, size, config);
}
