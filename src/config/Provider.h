#pragma once

#include "config/EnumCases.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>

namespace tv {

// Every service that turns speech into text or polishes text. The raw value is what the
// settings keep under "asrProvider" and "llmProvider" and what an LLM selection carries.
enum class Provider {
    LocalWhisper,
    LocalMLX,
    Volcengine,
    Doubao,
    OpenAICompat,
    Dashscope,
    Deepgram,
    Soniox,
    Tencent,
    AssemblyAI,
    Iflytek,
    Speechmatics,
};

template <>
struct EnumCases<Provider> {
    static constexpr std::array all{
        Provider::LocalWhisper, Provider::LocalMLX,   Provider::Volcengine, Provider::Doubao,
        Provider::OpenAICompat, Provider::Dashscope,  Provider::Deepgram,   Provider::Soniox,
        Provider::Tencent,      Provider::AssemblyAI, Provider::Iflytek,    Provider::Speechmatics,
    };
};

QString rawValue(Provider p);
inline QString id(Provider p) { return rawValue(p); }
QString displayName(Provider p);
bool supportsASR(Provider p);
bool supportsLLM(Provider p);

// How a speech provider takes the user's vocabulary.
struct VocabularySupport {
    enum class Kind { ServerSideLibrary, Unsupported, Inline };
    Kind kind = Kind::Inline;
    // The console hint (ServerSideLibrary) or the reason (Unsupported); empty for Inline.
    QString text;

    static VocabularySupport serverSideLibrary(QString consoleHint) {
        return {Kind::ServerSideLibrary, consoleHint};
    }
    static VocabularySupport unsupported(QString reason) { return {Kind::Unsupported, reason}; }
    static VocabularySupport inlineTerms() { return {Kind::Inline, {}}; }

    friend bool operator==(const VocabularySupport&, const VocabularySupport&) = default;
};

VocabularySupport vocabularySupport(Provider p);

// In declaration order.
const QList<Provider>& providersSupportingASR();
const QList<Provider>& providersSupportingLLM();

// A setting the speech credentials of a provider need, in the order they are checked.
struct RequiredSetting {
    QString key;
    bool isCredential;  // held in the credential store rather than the settings domain
};
QList<RequiredSetting> asrRequiredSettings(Provider p);

// True when every required setting is non-empty (no trimming), checked in order and stopping
// at the first empty one; `read` returns the current value of a setting. Providers that do not
// serve speech recognition, and local Whisper, report true.
bool isASRConfigured(Provider p, const std::function<QString(const RequiredSetting&)>& read);
// Same, reading through PreferencesStore::shared() each time it is asked.
bool isASRConfigured(Provider p);

inline size_t qHash(Provider p, size_t seed = 0) { return ::qHash(static_cast<int>(p), seed); }

}  // namespace tv
