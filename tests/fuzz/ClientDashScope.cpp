/*
 * Runs one DashScope client session per fuzz input, whose bytes stand in for the service's
 * messages.
 */
#include "ClientSession.h"

#include "cloud_asr/DashScopeClient.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tv::DashScopeClient::Config config = [] {
        tv::DashScopeClient::Config c;
        c.apiKey = QStringLiteral("fuzz-key");
        c.model = QStringLiteral("paraformer-realtime-v2");
        c.endpoint = QUrl(QStringLiteral("wss://dashscope.example.org/api-ws/v1/inference"));
        return c;
    }();
    // An input under three bytes holds no frame: the client is only configured, started, finished
    // and cancelled.
    return tv::fuzz::fuzzClientSession<tv::DashScopeClient>(data, size, config);
}
