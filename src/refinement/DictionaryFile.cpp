#include "refinement/DictionaryFile.h"

#include "base/Logger.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace tv {

namespace {

bool isSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

DictionaryFile::DictionaryFile(QString path, QStringList headerLines, QString defaultText)
    : path_(std::move(path)), header_(std::move(headerLines)), defaultText_(std::move(defaultText)) {}

bool DictionaryFile::isLineSeparator(char16_t c) {
    switch (c) {
        case u'\n': case u'\r': case u'\v': case u'\f': case u'\u0085': case u'\u2028': case u'\u2029':
            return true;
        default:
            return false;
    }
}

bool DictionaryFile::holdsLineSeparator(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isLineSeparator(c.unicode()); });
}

QString DictionaryFile::trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isSpaceOrTab(text.at(begin))) ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

QStringList DictionaryFile::contentLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && !isLineSeparator(text.at(i).unicode())) continue;
        if (i > start) {
            const QString line = trimSpacesAndTabs(text.mid(start, i - start));
            if (!line.isEmpty() && !line.startsWith(u'#')) lines.append(line);
        }
        start = i + 1;
    }
    return lines;
}

std::optional<QDateTime> DictionaryFile::modificationTime(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    const QDateTime t = info.fileTime(QFileDevice::FileModificationTime);
    if (!t.isValid()) return std::nullopt;
    return t;
}

QStringList DictionaryFile::load() {
    unreadable_ = false;
    QStringList lines;
    QFile file(path_);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            unreadable_ = true;
            Logger::error(QStringLiteral("[dictionary] %1 cannot be read (%2); using no entries until it changes")
                              .arg(fileName(path_), file.errorString()));
        } else {
            const QByteArray bytes = file.readAll();
            // Stateless: a sequence cut at the end of the file is an error, not state kept for a
            // next chunk that never comes (the next write would drop those bytes).
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decoder(bytes);
            if (decoder.hasError()) {
                unreadable_ = true;
                Logger::error(QStringLiteral("[dictionary] %1 is not valid UTF-8; using no entries until it changes")
                                  .arg(fileName(path_)));
            } else {
                lines = contentLines(text);
            }
        }
    }
    lastLoaded_ = modificationTime(path_);
    return lines;
}

bool DictionaryFile::changedSinceLoad() const {
    const auto now = modificationTime(path_);
    if (!now && !lastLoaded_) return false;
    if (!now || !lastLoaded_) return true;
    return *now != *lastLoaded_;
}

std::optional<QString> DictionaryFile::write(const QStringList& items) {
    setAside_.reset();
    if (unreadable_ && QFileInfo::exists(path_)) {
        setAside_ = moveUnreadableAside(path_, QStringLiteral("[dictionary]"));
        if (!setAside_) return QStringLiteral("the unreadable file could not be moved aside");
    }
    unreadable_ = false;

    QString text = header_.join(u'\n');
    text += QStringLiteral("\n\n");
    for (const QString& item : items) {
        text += item;
        text += u'\n';
    }
    if (auto failure = writeFileAtomically(path_, text.toUtf8())) {
        // The file is as it was: an outside edit since the load must still show as a change.
        Logger::error(QStringLiteral("[dictionary] writing %1 failed: %2").arg(fileName(path_), *failure));
        return failure;
    }
    lastLoaded_ = modificationTime(path_);
    return std::nullopt;
}

void DictionaryFile::ensureExists() const {
    const QFileInfo info(path_);
    if (info.exists() || info.isSymLink()) return;
    if (const auto failure = writeFileAtomically(path_, defaultText_.toUtf8()))
        Logger::error(QStringLiteral("[dictionary] creating %1 failed: %2").arg(fileName(path_), *failure));
}

std::optional<QString> moveUnreadableAside(const QString& path, const QString& owner) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = path + QStringLiteral(".unreadable-") + stamp + u'-' + QString::number(n);
    if (!QFile::rename(path, target)) {
        Logger::error(QStringLiteral("%1 %2 could not be read and could not be moved aside; it was left in place "
                                     "and nothing was written")
                          .arg(owner, fileName(path)));
        return std::nullopt;
    }
    Logger::error(QStringLiteral("%1 %2 could not be read; moved it to %3 before writing a new one")
                      .arg(owner, fileName(path), fileName(target)));
    return fileName(target);
}

}  // namespace tv
