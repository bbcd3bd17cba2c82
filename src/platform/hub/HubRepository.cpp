#include "platform/hub/HubRepository.h"

#include <QRegularExpression>
#include <QStringList>

namespace tv {
namespace {

bool isRepoPart(const QString& part) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]{1,96}$"));
    if (!allowed.match(part).hasMatch()) return false;
    const QChar first = part.front();
    const QChar last = part.back();
    if (first == u'-' || first == u'.' || last == u'-' || last == u'.') return false;
    return !part.contains(QStringLiteral("--")) && !part.contains(QStringLiteral(".."));
}

QString globToRegex(const QString& pattern) {
    QString rx;
    rx.reserve(pattern.size() * 2 + 4);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'*') {
            rx += QStringLiteral(".*");
        } else if (c == u'?') {
            rx += u'.';
        } else if (c == u'[') {
            const qsizetype close = pattern.indexOf(u']', i + 2);
            if (close < 0) {
                rx += QStringLiteral("\\[");
                continue;
            }
            QString set = pattern.mid(i + 1, close - i - 1);
            QString cls = QStringLiteral("[");
            if (set.startsWith(u'!')) {
                cls += u'^';
                set.remove(0, 1);
            }
            for (const QChar s : set) {
                if (s == u'\\' || s == u'^' || s == u'[' || s == u']') cls += u'\\';
                cls += s;
            }
            rx += cls + u']';
            i = close;
        } else {
            rx += QRegularExpression::escape(QString(c));
        }
    }
    return QRegularExpression::anchoredPattern(rx);
}

}  // namespace

std::optional<HubRepoId> HubRepoId::parse(const QString& text) {
    const QStringList parts = text.split(u'/');
    if (parts.size() != 2 || !isRepoPart(parts[0]) || !isRepoPart(parts[1])) return std::nullopt;
    return HubRepoId{parts[0], parts[1]};
}

QString HubRepoId::cacheFolderName() const { return QStringLiteral("models--%1--%2").arg(owner, name); }

namespace HubPaths {

bool isSafeRevision(const QString& revision) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*$"));
    if (!allowed.match(revision).hasMatch()) return false;
    for (const QString& part : revision.split(u'/'))
        if (part == QStringLiteral(".") || part == QStringLiteral("..")) return false;
    return true;
}

bool isSafeRepoFilePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(QChar(0)))
        return false;
    for (const QString& part : path.split(u'/'))
        if (part.isEmpty() || part == QStringLiteral(".") || part == QStringLiteral("..")) return false;
    return true;
}

bool matchesGlob(const QString& pattern, const QString& path) {
    const QRegularExpression rx(globToRegex(pattern), QRegularExpression::DotMatchesEverythingOption);
    return rx.isValid() && rx.match(path).hasMatch();
}

}  // namespace HubPaths
}  // namespace tv
