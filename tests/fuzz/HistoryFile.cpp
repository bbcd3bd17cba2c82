// history.json as a crash or another program may have left it. What loads is saved and loaded
// back as the same file (the first save may round times to whole seconds).
#include "FuzzSupport.h"

#include "history/TranscriptHistory.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = tv::fuzz::writeScratchFile(QStringLiteral("history.json"), tv::fuzz::bytes(data, size));
    const tv::TranscriptHistory history(path, [] { return 50; });
    const QByteArray saved = tv::TranscriptHistory::encode(history.entries());
    const QString again = tv::fuzz::writeScratchFile(QStringLiteral("history-again.json"), saved);
    if (tv::TranscriptHistory::encode(tv::TranscriptHistory(again, [] { return 50; }).entries()) != saved) std::abort();
    return 0;
}
