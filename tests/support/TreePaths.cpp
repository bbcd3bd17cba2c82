#include "support/TreePaths.h"

#include <QDir>
#include <QFileInfo>

namespace tv::test {

namespace {

QString treeRoot() {
    QDir dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    while (!dir.exists(QStringLiteral("CMakeCache.txt")))
        if (!dir.cdUp()) return QString();
    return dir.absolutePath();
}

}  // namespace

QString buildTreePath(const char* relative) {
    const QString path = QString::fromUtf8(relative);
    if (QDir::isAbsolutePath(path)) return path;
    static const QString root = treeRoot();
    return QDir::cleanPath(root + QLatin1Char('/') + path);
}

}  // namespace tv::test
