// The model hub's file list for a revision, selected by the kind of patterns the on-device
// model uses.
#include "FuzzSupport.h"

#include "platform/hub/HubClient.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QStringList patterns{QStringLiteral("*Q4_K_M.gguf"), QStringLiteral("config.json"),
                                      QStringLiteral("tokenizer*"), QStringLiteral("[!.]*/*.bin")};
    const QByteArray body = tv::fuzz::bytes(data, size);
    (void)tv::HubClient::parseListing(body, patterns, QStringLiteral("owner/name@main"));
    (void)tv::HubClient::parseListing(body, {}, QStringLiteral("owner/name@main"));
    return 0;
}
