/*
 * Puts a new Speechmatics client through one session made from each fuzz input.
 */
#include "ClientSession.h"

#include "cloud_asr/SpeechmaticsClient.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tv::SpeechmaticsClient::Config config = [] {
        tv::SpeechmaticsClient::Config c;
        c.apiKey = QStringLiteral("fuzz-key");
        c.language = QStringLiteral("en");
        c.endpoint = QUrl(QStringLiteral("wss://eu2.rt.example.org/v2"));
        return c;
    }();
    // Finish and then cancel follow the frames, even after a close, so each session runs its
    // ending too.
    return tv::fuzz::fuzzClientSession<tv::SpeechmaticsClient>(data, size, config);
}
