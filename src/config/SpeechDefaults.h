#pragma once

#include <QString>

namespace tv {

// What a cloud speech service uses when its setting is empty: the settings' first-start values,
// the backends, the connection tests and the ASR Service pane's placeholders and captions all
// read them here. Each takes the stored value and returns it when it is not empty.
namespace SpeechDefaults {

namespace detail {
inline QString orDefault(const QString& stored, const char* fallback) {
    return stored.isEmpty() ? QString::fromUtf8(fallback) : stored;
}
}  // namespace detail

// Model 2.0, billed by the hour.
inline QString volcengineResourceID(const QString& stored = {}) {
    return detail::orDefault(stored, "volc.seedasr.sauc.duration");
}
inline QString dashscopeModel(const QString& stored = {}) { return detail::orDefault(stored, "fun-asr-realtime"); }
inline QString deepgramModel(const QString& stored = {}) { return detail::orDefault(stored, "nova-2"); }
inline QString sonioxModel(const QString& stored = {}) { return detail::orDefault(stored, "stt-rt-preview"); }
// When no dictation language picks another engine.
inline QString tencentEngineModel(const QString& stored = {}) { return detail::orDefault(stored, "16k_zh"); }
// When no dictation language picks another.
inline QString iflytekLang(const QString& stored = {}) { return detail::orDefault(stored, "cn"); }
// When no dictation language picks another.
inline QString speechmaticsLanguage(const QString& stored = {}) { return detail::orDefault(stored, "en"); }
inline QString speechmaticsOperatingPoint(const QString& stored = {}) {
    return detail::orDefault(stored, "enhanced");
}

}  // namespace SpeechDefaults
}  // namespace tv
