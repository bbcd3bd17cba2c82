/*
 * Exercises a Tencent ASR client with one session of frames per fuzz input.
 */
#include "ClientSession.h"

#include "cloud_asr/TencentASRClient.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The lambda runs once per process, so nothing here may depend on the input: later inputs
    // would reuse the first one's values.
    static const tv::TencentASRClient::Config config = [] {
        tv::TencentASRClient::Config c;
        c.appID = QStringLiteral("1250000000");
        c.secretID = QStringLiteral("AKIDfuzz");
        c.secretKey = QStringLiteral("fuzz-secret");
        c.engineModel = QStringLiteral("16k_zh");
        c.endpoint = QUrl(QStringLiteral("wss://asr.example.org"));
        return c;
    }();
    return tv::fuzz::fuzzClientSession<tv::TencentASRClient>(data, size, config);
}
