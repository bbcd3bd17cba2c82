#pragma once

#include <QString>

#include <optional>

namespace tv {

// Where on-device Whisper models come from and where they live. A model name (the stored
// "modelName", e.g. "openai_whisper-small") names the folder
//   <download base>/models/<repository owner>/<repository name>/<model name>/
// which holds the model's ggml file and the speech-activity model. The folder only appears
// when a download is complete (it is filled under "<model name>.download" and then renamed).
namespace WhisperModelStore {

// Hub repository of the ggml files of the Whisper models.
inline constexpr const char* kRepository = "ggerganov/whisper.cpp";
// Hub repository and file of the Silero speech-activity model in whisper.cpp's format.
inline constexpr const char* kVadRepository = "ggml-org/whisper-vad";
inline constexpr const char* kVadFileName = "ggml-silero-v6.2.0.bin";

// The ggml file of a model name: "openai_whisper-<size>" → "ggml-<size>.bin", with the dated
// turbo name mapped to "ggml-large-v3-turbo.bin". Empty for a name that is not a Whisper model.
QString ggmlFileName(const QString& modelName);

// A model name usable as one folder name (no separators, no "." or ".." alone).
bool isSafeModelName(const QString& modelName);

// <base>/models/<repository>/<modelName>
QString modelFolder(const QString& downloadBase, const QString& modelName,
                    const QString& repository = QString::fromLatin1(kRepository));

// The model's folder when it exists; none for an unsafe name.
std::optional<QString> locateExistingModel(const QString& downloadBase, const QString& modelName,
                                           const QString& repository = QString::fromLatin1(kRepository));

// Threads for one decoding: whisper.cpp's own choice, at most four, fewer on smaller machines.
int defaultThreadCount();

}  // namespace WhisperModelStore
}  // namespace tv
