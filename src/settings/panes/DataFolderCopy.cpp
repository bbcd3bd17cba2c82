#include "settings/panes/DataFolderCopy.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tv {

namespace fs = std::filesystem;

namespace {

fs::path toPath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

QString describe(const std::error_code& error) { return QString::fromLocal8Bit(error.message()); }

// `inner` is `outer` or lies below it; both already canonical.
bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

}  // namespace

bool folderHasContent(const QString& folder) {
    std::error_code error;
    fs::directory_iterator entries(toPath(folder), error);
    return !error && entries != fs::directory_iterator();
}

DataFolderCopySummary copyDataFolder(const QString& from, const QString& to) {
    DataFolderCopySummary summary;
    std::error_code error;
    const fs::path target = toPath(to);
    fs::create_directories(target, error);  // a failure shows as each entry's own below

    const QFileInfoList entries =
        QDir(from).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (entries.isEmpty()) return summary;
    const fs::path canonicalTarget = fs::weakly_canonical(target, error);

    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        const fs::path source = toPath(entry.filePath());
        const fs::path destination = target / toPath(name);
        if (fs::exists(fs::symlink_status(destination, error))) {
            summary.skipped.append(name);
            continue;
        }
        // A link is copied as a link, so only a real folder can hold the new one.
        if (!entry.isSymLink() && entry.isDir()) {
            const fs::path canonicalSource = fs::weakly_canonical(source, error);
            if (!error && isWithin(canonicalTarget, canonicalSource)) {
                summary.skipped.append(name);
                continue;
            }
        }
        error.clear();
        fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (error)
            summary.failed.append({name, describe(error)});
        else
            summary.copied.append(name);
    }
    return summary;
}

QString copyResultMessage(const DataFolderCopySummary& summary) {
    const auto counted = [](qsizetype n, const QString& noun) {
        return QString::number(n) + QLatin1Char(' ') + noun + (n == 1 ? QString() : QStringLiteral("s"));
    };
    if (!summary.failed.isEmpty())
        return QStringLiteral("Copy completed with ") + counted(summary.failed.size(), QStringLiteral("error")) +
               QLatin1Char('.');
    return QStringLiteral("Copied ") + counted(summary.copied.size(), QStringLiteral("item")) +
           QStringLiteral(" to the new location.");
}

QString copyResultDetails(const DataFolderCopySummary& summary, const QString& oldRoot) {
    QStringList lines;
    if (!summary.copied.isEmpty()) lines.append(QStringLiteral("Copied: ") + summary.copied.join(QStringLiteral(", ")));
    if (!summary.skipped.isEmpty())
        lines.append(QStringLiteral("Skipped (already existed at destination): ") +
                     summary.skipped.join(QStringLiteral(", ")));
    if (!summary.failed.isEmpty()) {
        lines.append(QStringLiteral("Failed:"));
        for (const auto& [name, reason] : summary.failed) lines.append(QStringLiteral("  - ") + name + ": " + reason);
    }
    lines.append(QString());
    lines.append(QStringLiteral("Old data at ") + oldRoot +
                 QStringLiteral(" was NOT deleted. Verify the new location works, then remove the old folder "
                                "yourself if you want."));
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tv
