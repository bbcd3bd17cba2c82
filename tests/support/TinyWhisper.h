#pragma once

// A small Whisper model with random weights in whisper.cpp's own file format, so the on-device
// Whisper path decodes real tokens without downloading anything. The mel filters and the
// vocabulary come from a weightless model file (the fixtures hold tiny.en's and tiny's), so the
// tokenizer is the real one; the text is noise, but the same seed and audio give the same tokens.

#include <QString>

#include <cstdint>

namespace tv::test {

// Fixed shape of every generated model.
struct TinyWhisper {
    static constexpr int kAudioContext = 1500;  // 30 s windows: whisper.cpp assumes it
    static constexpr int kMels = 80;
    static constexpr int kState = 64;
    static constexpr int kHeads = 1;  // a head of 64, as whisper's own heads
    // Bounds a window's decode to kTextContext / 2 - 4 tokens.
    static constexpr int kTextContext = 128;
};

struct TinyWhisperOptions {
    // jfk.wav decodes to ten tokens and the end with this one (seed 1 ends at once).
    std::uint32_t seed = 2;
    int layers = 1;  // encoder and decoder each
};

// Writes the model to `path`, taking the mel filters and vocabulary from `vocabularyModel` (a
// whisper.cpp model file, with or without weights); the same inputs give the same bytes. On
// failure returns false and, when `error` is given, says why.
bool writeTinyWhisperModel(const QString& path, const QString& vocabularyModel,
                           const TinyWhisperOptions& options = {}, QString* error = nullptr);

}  // namespace tv::test
