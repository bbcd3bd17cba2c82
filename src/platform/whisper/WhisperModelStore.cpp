/*
 * Turns stored model names into ggml file names and folders, and judges what is on disk there. The
 * lookup and the damage check both begin with ggmlFileName(), whose empty result stands for a name
 * that is no Whisper model. The sizes written by recordSizes() are read back by damage(), which
 * can then notice a file that changed length.
 */
#include "platform/whisper/WhisperModelStore.h"

#include "base/AtomicFile.h"
#include "base/Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace tv::WhisperModelStore {

// The name has to pass isSafeModelName() as well as carry the prefix, so the file name built from
// it holds no path separator. A bare prefix with nothing after it also gives an empty result.
QString ggmlFileName(const QString& modelName) {
    static const QString prefix = QStringLiteral("openai_whisper-");
    if (!modelName.startsWith(prefix) || !isSafeModelName(modelName)) return {};
    QString size = modelName.mid(prefix.size());
    if (size.isEmpty()) return {};
    // The dated turbo release is published under its short name.
    if (size == QStringLiteral("large-v3-v20240930_turbo")) size = QStringLiteral("large-v3-turbo");
    return QStringLiteral("ggml-%1.bin").arg(size);
}

// The pattern admits dots, so "." and ".." would match it and need their own comparisons. An empty
// name fails because the pattern wants at least one character.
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
    const QString file = ggmlFileName(modelName);
    // Leaves before a path is built, so a refused name never reaches the file system.
    if (file.isEmpty()) return std::nullopt;
    const QString folder = modelFolder(downloadBase, modelName, repository);
    if (!QFileInfo(folder + QLatin1Char('/') + file).isFile()) return std::nullopt;
    return folder;
}

void setAsideUnusable(const QString& folder, const QString& why) {
    const QString aside = folder + QStringLiteral(".unusable");
    // A rename onto an existing folder fails, so the older copy has to go first.
    if (QFileInfo::exists(aside)) QDir(aside).removeRecursively();
    if (QDir().rename(folder, aside))
        Logger::info(QStringLiteral("Set aside unusable model folder (%1): %2").arg(why, folder));
    else
        Logger::error(QStringLiteral("Could not set aside unusable model folder: ") + folder);
}

// Two cores give 2 threads and sixteen give 4.
int defaultThreadCount() { return std::clamp(QThread::idealThreadCount(), 1, 4); }

namespace {

// "ggml" as whisper.cpp writes it: the 32-bit value 0x67676d6c, little-endian.
constexpr char kGgmlMagic[4] = {'l', 'm', 'g', 'g'};
// The magic and the eleven 32-bit hyper-parameters that follow it.
constexpr qint64 kHeaderBytes = 48;

}  // namespace

bool recordSizes(const QString& folder, const QStringList& fileNames) {
    QJsonObject sizes;
    for (const QString& name : fileNames) {
        const QFileInfo info(folder + QLatin1Char('/') + name);
        // A name without a file gets no entry, and damage() then skips the size comparison for it.
        if (info.isFile()) sizes.insert(name, info.size());
    }
    return !writeFileAtomically(folder + QLatin1Char('/') + QString::fromLatin1(kSizesFileName),
                                QJsonDocument(sizes).toJson(QJsonDocument::Compact));
}

std::optional<QString> damage(const QString& folder, const QString& modelName) {
    const QString name = ggmlFileName(modelName);
    if (name.isEmpty()) return std::nullopt;
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.exists()) return QStringLiteral("the model file %1 is missing").arg(name);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;  // unreadable now says nothing of the bytes
    const qint64 size = file.size();
    // Comes before the read below, which can then count on four bytes being there.
    if (size < kHeaderBytes)
        return QStringLiteral("the model file %1 is truncated (%2 bytes)").arg(name).arg(size);
    if (file.read(4) != QByteArray(kGgmlMagic, 4))
        return QStringLiteral("the model file %1 does not start with a ggml header").arg(name);

    QFile listing(folder + QLatin1Char('/') + QString::fromLatin1(kSizesFileName));
    if (listing.open(QIODevice::ReadOnly)) {
        const QJsonValue listed = QJsonDocument::fromJson(listing.readAll()).object().value(name);
        // A missing listing, broken JSON or an absent entry counts as no evidence, not as damage.
        if (listed.isDouble() && qint64(listed.toDouble()) != size)
            return QStringLiteral("the model file %1 has %2 bytes where the hub listed %3")
                .arg(name)
                .arg(size)
                .arg(qint64(listed.toDouble()));
    }
    return std::nullopt;
}

}  // namespace tv::WhisperModelStore
