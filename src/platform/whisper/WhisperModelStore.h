#pragma once

#include <QString>
#include <QStringList>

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

// The model's folder when it holds the model's ggml file; none for an unsafe or unknown name, or
// a folder without that file (another tool may have left one with other files).
std::optional<QString> locateExistingModel(const QString& downloadBase, const QString& modelName,
                                           const QString& repository = QString::fromLatin1(kRepository));

// The file in a model folder that records each file's size as the hub listed it at download.
inline constexpr const char* kSizesFileName = "sizes.json";

// Writes kSizesFileName for the files now in the folder (the hub client checked each against the
// listing). False when it could not be written.
bool recordSizes(const QString& folder, const QStringList& fileNames);

// Why the model's files in `folder` are damaged, or none when nothing shows it: the ggml file
// is missing, does not start with the ggml header, is shorter than that header, or differs in
// size from what the hub listed. A load that fails on files that pass (out of memory, a busy
// device) says nothing about the files.
std::optional<QString> damage(const QString& folder, const QString& modelName);

// Renames a model folder that cannot be used to "<folder>.unusable" (replacing an older one), so
// it is neither taken for the model again nor in the way of a fresh download; logs either way.
void setAsideUnusable(const QString& folder, const QString& why);

// Threads for one decoding: whisper.cpp's own choice, at most four, fewer on smaller machines.
int defaultThreadCount();

}  // namespace WhisperModelStore
}  // namespace tv
