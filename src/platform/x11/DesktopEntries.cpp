#include "platform/x11/DesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tv::x11 {

namespace {

// Symbolic links may loop; real application folders are one or two levels deep.
constexpr int kMaxDepth = 8;

const QString kSuffix = QStringLiteral(".desktop");

QString unescape(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
            case 's':
                out.append(u' ');
                break;
            case 'n':
                out.append(u'\n');
                break;
            case 't':
                out.append(u'\t');
                break;
            case 'r':
                out.append(u'\r');
                break;
            case '\\':
                out.append(u'\\');
                break;
            default:
                out.append(c).append(next);
        }
    }
    return out;
}

struct Parsed {
    bool hasGroup = false;
    bool hidden = false;
    DesktopEntry entry;
};

// Only the [Desktop Entry] group; actions and other groups carry keys of the same names.
Parsed parse(const QByteArray& bytes) {
    Parsed parsed;
    bool inGroup = false;
    const QString text = QString::fromUtf8(bytes);
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            inGroup = line == u"[Desktop Entry]";
            parsed.hasGroup = parsed.hasGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0) continue;
        const QStringView key = line.first(eq).trimmed();
        const QString value = unescape(line.sliced(eq + 1).trimmed());
        DesktopEntry& e = parsed.entry;
        if (key == u"Name") {
            if (!e.hasName) e.name = value;
            e.hasName = true;
        } else if (key.startsWith(u"Name[") && key.endsWith(u']')) {
            const QString locale = key.sliced(5, key.size() - 6).toString();
            if (!locale.isEmpty() && !e.localizedNames.contains(locale))
                e.localizedNames.insert(locale, value);
        } else if (key == u"StartupWMClass") {
            if (e.startupWMClass.isEmpty()) e.startupWMClass = value;
        } else if (key == u"Type") {
            if (e.type.isEmpty()) e.type = value;
        } else if (key == u"Icon") {
            if (e.icon.isEmpty()) e.icon = value;
        } else if (key == u"Hidden") {
            parsed.hidden = value == u"true";
        }
    }
    return parsed;
}

std::optional<DesktopEntry> readEntry(const QString& path, const QString& id) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    Parsed parsed = parse(file.readAll());
    if (!parsed.hasGroup || parsed.hidden) return std::nullopt;
    parsed.entry.id = id;
    return std::move(parsed.entry);
}

QDateTime modificationTime(const QString& dir) {
    const QFileInfo info(dir);
    return info.isDir() ? info.lastModified() : QDateTime();
}

}  // namespace

QString DesktopEntry::localizedName(const QString& localeName) const {
    const QString locale = localeName.section(u'.', 0, 0).section(u'@', 0, 0);
    if (!locale.isEmpty()) {
        if (const auto it = localizedNames.constFind(locale); it != localizedNames.cend()) return *it;
        const qsizetype underscore = locale.indexOf(u'_');
        if (underscore > 0) {
            if (const auto it = localizedNames.constFind(locale.first(underscore));
                it != localizedNames.cend())
                return *it;
        }
    }
    return name;
}

DesktopEntries::DesktopEntries() : DesktopEntries(defaultDirectories()) {}

DesktopEntries::DesktopEntries(QStringList directories) : directories_(std::move(directories)) {}

QStringList DesktopEntries::defaultDirectories() {
    QStringList bases;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (QDir::isRelativePath(home)) home = QDir::homePath() + QStringLiteral("/.local/share");
    bases.append(home);
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dirs.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(dir)) bases.append(dir);
    QStringList result;
    for (const QString& base : bases) {
        const QString dir = QDir::cleanPath(base + QStringLiteral("/applications"));
        if (!result.contains(dir)) result.append(dir);
    }
    return result;
}

QString DesktopEntries::idOfFile(const QString& path) const {
    const QFileInfo info(path);
    QString base = info.fileName();
    if (base.endsWith(kSuffix)) base.chop(kSuffix.size());
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    const QString canonical = info.canonicalFilePath();
    for (const QString& dir : directories_) {
        for (const QString& top : {QDir::cleanPath(dir), QFileInfo(dir).canonicalFilePath()}) {
            if (top.isEmpty()) continue;
            for (const QString& file : {absolute, canonical}) {
                if (file.isEmpty() || !file.startsWith(top + u'/')) continue;
                QString relative = file.sliced(top.size() + 1);
                if (relative.endsWith(kSuffix)) relative.chop(kSuffix.size());
                return relative.replace(u'/', u'-');
            }
        }
    }
    return base;
}

std::optional<DesktopEntry> DesktopEntries::readFile(const QString& path) const {
    return readEntry(path, idOfFile(path));
}

std::optional<DesktopEntry> DesktopEntries::entry(const QString& id) {
    refreshIfChanged();
    return byId_.value(id);
}

std::optional<DesktopEntry> DesktopEntries::entryForWindowClass(const QString& windowClass,
                                                                const QString& instance) {
    refreshIfChanged();
    for (const QString* name : {&instance, &windowClass}) {
        if (name->isEmpty()) continue;
        if (const auto it = idByFoldedWMClass_.constFind(name->toCaseFolded());
            it != idByFoldedWMClass_.cend())
            return byId_.value(*it);
    }
    for (const QString* name : {&windowClass, &instance}) {
        if (name->isEmpty()) continue;
        if (const auto it = idByFoldedId_.constFind(name->toCaseFolded()); it != idByFoldedId_.cend())
            return byId_.value(*it);
    }
    return std::nullopt;
}

void DesktopEntries::refreshIfChanged() {
    if (built_) {
        bool changed = false;
        for (auto it = modified_.cbegin(); it != modified_.cend() && !changed; ++it)
            changed = modificationTime(it.key()) != it.value();
        if (!changed) return;
    }
    rebuild();
}

void DesktopEntries::rebuild() {
    modified_.clear();
    byId_.clear();
    idByFoldedId_.clear();
    idByFoldedWMClass_.clear();
    QStringList visited;
    for (const QString& dir : directories_) {
        modified_.insert(dir, modificationTime(dir));
        scan(dir, dir, QString(), 0, &visited);
    }
    built_ = true;
}

void DesktopEntries::scan(const QString& top, const QString& dir, const QString& idPrefix, int depth,
                          QStringList* visited) {
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    if (canonical.isEmpty() || visited->contains(canonical)) return;
    visited->append(canonical);
    if (dir != top) modified_.insert(dir, modificationTime(dir));

    const QFileInfoList children =
        QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable, QDir::Name);
    for (const QFileInfo& child : children) {
        if (child.isDir()) {
            if (depth + 1 < kMaxDepth)
                scan(top, child.filePath(), idPrefix + child.fileName() + u'-', depth + 1, visited);
            continue;
        }
        const QString fileName = child.fileName();
        if (!fileName.endsWith(kSuffix) || fileName.size() == kSuffix.size()) continue;
        const QString id = idPrefix + fileName.chopped(kSuffix.size());
        // A directory of higher precedence already decided this id, also when it hid it.
        if (byId_.contains(id)) continue;

        const std::optional<DesktopEntry> found = readEntry(child.filePath(), id);
        byId_.insert(id, found);
        if (!found) continue;
        const QString foldedId = id.toCaseFolded();
        if (!idByFoldedId_.contains(foldedId)) idByFoldedId_.insert(foldedId, id);
        const QString foldedClass = found->startupWMClass.toCaseFolded();
        if (!foldedClass.isEmpty() && !idByFoldedWMClass_.contains(foldedClass))
            idByFoldedWMClass_.insert(foldedClass, id);
    }
}

}  // namespace tv::x11
