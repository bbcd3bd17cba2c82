#include "history/DataFolder.h"

#include "base/AtomicFile.h"
#include "base/Logger.h"
#include "base/PrivateFiles.h"
#include "config/DataLocation.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThreadPool>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tv::DataFolder {
namespace {

enum class Type { File, Folder, Other };  // Other: a link, a FIFO, a socket, a device

struct Entry {
    QString name;
    Type type;
    mode_t mode;
};

// A folder's entries as they are, links not followed; none when it cannot be listed.
std::optional<std::vector<Entry>> list(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return std::nullopt;
    std::vector<Entry> entries;
    while (const dirent* e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const Type type = S_ISREG(st.st_mode) ? Type::File : S_ISDIR(st.st_mode) ? Type::Folder : Type::Other;
        entries.push_back({QFile::decodeName(e->d_name), type, st.st_mode & 07777});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// What AtomicFile leaves behind when a process dies mid-write.
const QString kTemporary = QStringLiteral("(\\.tmp-[A-Za-z0-9]{6})?");

bool matches(const QString& pattern, const QString& name) {
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    return re.match(name).hasMatch();
}

struct Item {
    const char* label;
    const char* name;
    bool folder;
};

// In the order a clear reports them.
constexpr Item kItems[] = {
    {"audio archive", "audio", true},
    {"transcripts metadata", "transcripts", true},
    {"search index", "index.sqlite", false},
    {"history", "history.json", false},
    {"vocabulary", "vocabulary.txt", false},
    {"word replacements", "word_replacements.txt", false},
    {"shadow learning", "shadow_learning.json", false},
};

// One of our top-level files, its journal files and the copies we set aside from it.
bool isFileOf(const char* ours, const QString& name) {
    const QString base = QRegularExpression::escape(QLatin1String(ours));
    if (!std::strcmp(ours, "index.sqlite"))
        return matches(base + QStringLiteral("(-journal|-wal|-shm)?"), name);
    return matches(base + QStringLiteral("(\\.unreadable-.+)?") + kTemporary, name);
}

// Ours, kept by a clear.
bool isKeptFile(const QString& name) {
    return name == QLatin1String(kMarkerName) || isFileOf("smart_corrections.txt", name);
}

bool isOurTopLevelFile(const QString& name) {
    if (isKeptFile(name)) return true;
    return std::any_of(std::begin(kItems), std::end(kItems),
                       [&](const Item& item) { return !item.folder && isFileOf(item.name, name); });
}

bool isOurFileIn(const QString& folder, const QString& name) {
    if (folder == QLatin1String("audio")) return isRecordingName(name);
    // A metadata file, or the temporary file of one.
    static const QRegularExpression temporary(QStringLiteral("\\.tmp-[A-Za-z0-9]{6}$"));
    return isMetadataName(QString(name).remove(temporary));
}

QString describe(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void tightenRecords(const QString& root) {
    for (const char* folder : {"audio", "transcripts"}) {
        const QString path = root + QLatin1Char('/') + QLatin1String(folder);
        const auto entries = list(path);
        if (!entries) continue;
        for (const Entry& e : *entries)
            if (e.type == Type::File && (e.mode & 077) && isOurFileIn(QLatin1String(folder), e.name))
                PrivateFiles::tighten(path + QLatin1Char('/') + e.name, PrivateFiles::kFileMode);
    }
}

}  // namespace

bool isRecordingName(const QString& name) {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}\\.\\d{3}-[0-9A-F]{4}\\.wav")));
    return re.match(name).hasMatch();
}

bool isMetadataName(const QString& name) {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("(\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}\\.\\d{3}-[0-9A-F]{4}|"
                       "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})\\.json")));
    return re.match(name).hasMatch();
}

bool isMarked(const QString& root) {
    struct stat st {};
    return ::lstat(QFile::encodeName(root + QLatin1Char('/') + QLatin1String(kMarkerName)).constData(),
                   &st) == 0 &&
           S_ISREG(st.st_mode);
}

std::optional<QString> refusalToUse(const QString& folder) {
    const QString quoted =
        QStringLiteral("\u201C") + QDir::toNativeSeparators(folder) + QStringLiteral("\u201D");
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;  // made, empty, when first used
        return quoted + QStringLiteral(
                            " cannot be opened, so Talvaron cannot tell whether it holds files of yours. "
                            "Choose another folder, or make a new empty one.");
    }
    if (!S_ISDIR(st.st_mode))
        return quoted + QStringLiteral(" is not a folder. Choose a folder, or make a new empty one.");
    if (isMarked(folder)) return std::nullopt;
    const auto entries = list(folder);
    if (!entries)
        return quoted + QStringLiteral(
                            " cannot be read, so Talvaron cannot tell whether it holds files of yours. "
                            "Choose another folder, or make a new empty one.");
    if (entries->empty()) return std::nullopt;
    return quoted + QStringLiteral(
                        " already holds files that Talvaron did not put there, so it was not chosen and "
                        "nothing was copied or written there. Choose an empty folder, or make a new "
                        "folder inside it (for example \u201CTalvaron\u201D) and choose that.");
}

std::optional<QString> prepare(const QString& root) {
    const QByteArray encoded = QFile::encodeName(root);
    struct stat st {};
    const bool existed = ::stat(encoded.constData(), &st) == 0;
    if (existed && !S_ISDIR(st.st_mode)) return root + QStringLiteral(" is not a folder");
    if (!existed && !PrivateFiles::makeFolder(root))
        return QStringLiteral("could not create the folder ") + root;

    auto entries = list(root);
    if (!entries) return QStringLiteral("could not read the folder ") + root;
    if (!isMarked(root)) {
        const QString marker = root + QLatin1Char('/') + QLatin1String(kMarkerName);
        // A link or folder of that name is not ours to write through.
        if (std::any_of(entries->begin(), entries->end(),
                        [](const Entry& e) { return e.name == QLatin1String(kMarkerName); }))
            return marker + QStringLiteral(" is in the way: it is not a file of ours");
        if (!entries->empty())
            Logger::info(QStringLiteral("Data folder ") + root +
                         QStringLiteral(" has no marker yet; marking it"));
        if (const auto failure = writeFileAtomically(
                marker,
                "This folder holds Talvaron's data. Talvaron uses a folder only when it is empty or holds "
                "this file.\n"))
            return failure;
    }

    bool tightened = PrivateFiles::tighten(root, PrivateFiles::kFolderMode);
    for (const Entry& e : *entries) {
        const QString path = root + QLatin1Char('/') + e.name;
        if (e.type == Type::File && isOurTopLevelFile(e.name))
            tightened &= PrivateFiles::tighten(path, PrivateFiles::kFileMode);
        else if (e.type == Type::Folder &&
                 (e.name == QLatin1String("audio") || e.name == QLatin1String("transcripts")))
            tightened &= PrivateFiles::tighten(path, PrivateFiles::kFolderMode);
    }
    if (!tightened)
        Logger::error(QStringLiteral("Data folder ") + root +
                      QStringLiteral(": some modes could not be narrowed"));
    QThreadPool::globalInstance()->start([root] { tightenRecords(root); });
    return std::nullopt;
}

ClearOutcome clear(const QString& root) {
    ClearOutcome outcome;
    const std::vector<Entry> top = list(root).value_or(std::vector<Entry>{});
    const bool defaultRoot = QDir::cleanPath(root) == QDir::cleanPath(DataLocation::defaultRootDirectory());

    for (const Item& item : kItems) {
        const QString label = QLatin1String(item.label);
        bool removed = false, failed = false;
        const auto fail = [&](const QString& path, int error) {
            Logger::error(QStringLiteral("Clear-all failed for ") + label + QStringLiteral(": ") + path +
                          QStringLiteral(": ") + describe(error));
            failed = true;
        };
        if (item.folder) {
            const QString name = QLatin1String(item.name);
            const auto it =
                std::find_if(top.begin(), top.end(), [&](const Entry& e) { return e.name == name; });
            if (it == top.end() || it->type != Type::Folder) continue;
            const QString folder = root + QLatin1Char('/') + name;
            for (const Entry& e : list(folder).value_or(std::vector<Entry>{})) {
                const QString path = folder + QLatin1Char('/') + e.name;
                if (e.type != Type::File || !isOurFileIn(name, e.name)) {
                    outcome.left << name + QLatin1Char('/') + e.name +
                                        (e.type == Type::Folder ? QStringLiteral("/") : QString());
                } else if (::unlink(QFile::encodeName(path).constData()) == 0) {
                    removed = true;
                } else {
                    fail(path, errno);
                }
            }
            // Only when nothing else is left in it.
            if (::rmdir(QFile::encodeName(folder).constData()) == 0) removed = true;
        } else {
            for (const Entry& e : top) {
                if (e.type != Type::File || !isFileOf(item.name, e.name)) continue;
                const QString path = root + QLatin1Char('/') + e.name;
                if (::unlink(QFile::encodeName(path).constData()) == 0)
                    removed = true;
                else
                    fail(path, errno);
            }
        }
        if (failed)
            outcome.failed << label;
        else if (removed)
            outcome.cleared << label;
    }

    for (const Entry& e : top) {
        const bool ourFolder = e.type == Type::Folder &&
                               (e.name == QLatin1String("audio") || e.name == QLatin1String("transcripts") ||
                                (defaultRoot && e.name == QLatin1String("HuggingFace")));
        if (ourFolder || (e.type == Type::File && isOurTopLevelFile(e.name))) continue;
        outcome.left << e.name + (e.type == Type::Folder ? QStringLiteral("/") : QString());
    }
    outcome.left.sort();
    return outcome;
}

QString summary(const ClearOutcome& outcome) {
    QString line;
    if (!outcome.failed.isEmpty())
        line = QStringLiteral("Cleared ") + outcome.cleared.join(QStringLiteral(", ")) +
               QStringLiteral(". Failed: ") + outcome.failed.join(QStringLiteral(", ")) + QLatin1Char('.');
    else if (outcome.cleared.isEmpty())
        line = QStringLiteral("Nothing to delete.");
    else
        line = QStringLiteral("Cleared: ") + outcome.cleared.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (outcome.left.isEmpty()) return line;
    constexpr qsizetype kNamed = 5;
    line += QStringLiteral(" Left in place, not written by Talvaron: ") +
            outcome.left.mid(0, kNamed).join(QStringLiteral(", "));
    if (outcome.left.size() > kNamed)
        line += QStringLiteral(" and %1 more").arg(outcome.left.size() - kNamed);
    return line + QLatin1Char('.');
}

}  // namespace tv::DataFolder
