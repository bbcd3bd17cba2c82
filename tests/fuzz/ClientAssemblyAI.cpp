/*
 * Feeds each fuzz input to a fresh AssemblyAI client as one session of server frames.
 */
#include "ClientSession.h"

#include "cloud_asr/AssemblyAIClient.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input, then shared read-only by later sessions.
    static const tv::AssemblyAIClient::Config config = [] {
        tv::AssemblyAIClient::Config c;
        c.apiKey = QStringLiteral("fuzz-key");
        c.endpoint = QUrl(QStringLiteral("wss://streaming.example.org/v3/ws"));
        return c;
    }();
    return tv::fuzz::fuzzClientSession<tv::AssemblyAIClient>(data, size, config);
}
