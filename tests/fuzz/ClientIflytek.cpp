/*
 * Drives one iFlytek client session from each fuzz input.
 */
#include "ClientSession.h"

#include "cloud_asr/IflytekClient.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tv::IflytekClient::Config config = [] {
        tv::IflytekClient::Config c;
        c.appID = QStringLiteral("app");
        c.apiKey = QStringLiteral("fuzz-key");
        c.endpoint = QUrl(QStringLiteral("wss://rtasr.example.org/v1/ws"));
        return c;
    }();
    // A frame's length is capped at what remains: 00 ff ff 41 asks for 65535 bytes and gives one.
    return tv::fuzz::fuzzClientSession<tv::IflytekClient>(data, size, config);
}
