// shadow_learning.json: decoded on its own, and loaded by the learner, which then takes one
// sighting (and so saves).
#include "FuzzSupport.h"

#include "refinement/ShadowLearner.h"

TV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = tv::fuzz::bytes(data, size);
    if (const auto decoded = tv::ShadowLearner::decode(input)) {
        const QByteArray saved = tv::ShadowLearner::encode(*decoded);
        const auto back = tv::ShadowLearner::decode(saved);
        if (!back || tv::ShadowLearner::encode(*back) != saved) std::abort();
    }
    const QString path = tv::fuzz::writeScratchFile(QStringLiteral("shadow_learning.json"), input);
    tv::ShadowLearner learner(path, [] { return QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC); });
    learner.record(QStringLiteral("please open teh file"), QStringLiteral("please open the file"));
    (void)learner.pendingSuggestions();
    return 0;
}
