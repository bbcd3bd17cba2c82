// An OpenAI-compatible server's reply to one polish: the first byte picks the HTTP status, the
// rest is the body.
#include "FuzzSupport.h"

#include "refinement/ModelReply.h"
#include "refinement/RemoteOpenAIPolisher.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const int statuses[] = {200, 201, 400, 401, 404, 429, 500, 503};
    static tv::RemoteOpenAIPolisher* polisher = [] {
        tv::RemotePolisherSettings settings;
        settings.model = QStringLiteral("gpt-4o-mini");
        settings.apiKey = QStringLiteral("sk-fuzz-secret");
        return new tv::RemoteOpenAIPolisher(settings);  // lives for the run
    }();
    const QByteArray body = tv::fuzz::bytes(data + 1, size - 1);
    (void)polisher->interpretReply(statuses[data[0] % 8], body, QStringLiteral("the text as dictated"));
    (void)tv::cleanModelReply(QString::fromUtf8(body));
    return 0;
}
