// The update server's manifest: status and body as they arrive.
#include "FuzzSupport.h"

#include "shell/UpdateChecker.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = tv::fuzz::bytes(data, size);
    (void)tv::UpdateManifest::decode(body);
    const QUrl url(QStringLiteral("https://downloads.example.org/latest/manifest.json"));
    (void)tv::UpdateChecker::evaluate(200, body, QStringLiteral("1.2.3"), url,
                                      {QStringLiteral("cdn.example.org")});
    return 0;
}
