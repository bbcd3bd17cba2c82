#include "support/Fixtures.h"
#include "support/TreePaths.h"

#include <QFileInfo>

namespace tv::test {

QString fixturesDirectory() {
    const QByteArray env = qgetenv("TALVARON_FIXTURES");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    return QFileInfo(tv::test::buildTreePath(TALVARON_DEFAULT_FIXTURES)).absoluteFilePath();
}

std::optional<QString> findFixture(const QString& name) {
    const QString path = fixturesDirectory() + QLatin1Char('/') + name;
    if (QFileInfo(path).isFile()) return path;
    return std::nullopt;
}

bool missingFixtureFails() { return qgetenv("CI") == "true"; }

}  // namespace tv::test
