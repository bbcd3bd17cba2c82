#include "platform/whisper/WhisperModelStore.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace tv::WhisperModelStore {

QString ggmlFileName(const QString& modelName) {
    static const QString prefix = QStringLiteral("openai_whisper-");
    if (!modelName.startsWith(prefix) || !isSafeModelName(modelName)) return {};
    QString size = modelName.mid(prefix.size());
    if (size.isEmpty()) return {};
    // The dated turbo release is published under its short name.
    if (size == QStringLiteral("large-v3-v20240930_turbo")) size = QStringLiteral("large-v3-turbo");
    return QStringLiteral("ggml-%1.bin").arg(size);
}

bool isSafeModelName(const QString& modelName) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return allowed.match(modelName).hasMatch() && modelName != QStringLiteral(".") &&
           modelName != QStringLiteral("..");
}

QString modelFolder(const QString& downloadBase, const QString& modelName, const QString& repository) {
    return downloadBase + QStringLiteral("/models/") + repository + QLatin1Char('/') + modelName;
}

std::optional<QString> locateExistingModel(const QString& downloadBase, const QString& modelName,
                                           const QString& repository) {
    if (!isSafeModelName(modelName)) return std::nullopt;
    const QString folder = modelFolder(downloadBase, modelName, repository);
    if (!QFileInfo::exists(folder)) return std::nullopt;
    return folder;
}

int defaultThreadCount() { return std::clamp(QThread::idealThreadCount(), 1, 4); }

}  // namespace tv::WhisperModelStore
