#include "base/AtomicFile.h"

#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tv {
namespace {

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Past the size limit every way of writing fails with the cause, and the old file stays whole;
// below it the same writer works (the limit is not what fails it).
TEST(AtomicFileTest, FullDiskKeepsTheOldFileAndNamesTheCause) {
    if (const auto folder = test::limitedChildArgument()) {
        const QString target = *folder + QStringLiteral("/data.json");
        const QByteArray big(8192, 'n');
        test::report(writeFileAtomically(target, big).value_or(QStringLiteral("saved")));

        AtomicFile streamed(target);
        test::report(streamed.open().value_or(QStringLiteral("opened")));
        for (int i = 0; i < 8; ++i) (void)streamed.write(QByteArray(1024, 's'));
        test::report(streamed.commit().value_or(QStringLiteral("saved")));

        test::report(writeFileAtomically(*folder + QStringLiteral("/small.txt"), "fits").value_or("saved"));
        return;
    }

    QTemporaryDir dir;
    const QByteArray old(1000, 'o');
    ASSERT_EQ(writeFileAtomically(dir.filePath(QStringLiteral("data.json")), old), std::nullopt);

    const test::LimitedRun run = test::runUnderFileSizeLimit(4096, dir.path());
    ASSERT_TRUE(run.exitedCleanly) << qPrintable(run.output);
    ASSERT_EQ(run.reports.size(), 4) << qPrintable(run.output);
    EXPECT_TRUE(run.reports[0].contains(QLatin1String("File too large"))) << qPrintable(run.reports[0]);
    EXPECT_EQ(run.reports[1], QStringLiteral("opened"));
    // The first failed write is the one given, not a later symptom.
    EXPECT_TRUE(run.reports[2].startsWith(QLatin1String("could not write"))) << qPrintable(run.reports[2]);
    EXPECT_TRUE(run.reports[2].contains(QLatin1String("File too large"))) << qPrintable(run.reports[2]);
    EXPECT_EQ(run.reports[3], QStringLiteral("saved"));

    const QMap<QString, QByteArray> expected{{QStringLiteral("data.json"), old}, {QStringLiteral("small.txt"), "fits"}};
    EXPECT_EQ(test::folderContents(dir.path()), expected);
}

// A replaced file keeps its permissions, a link keeps pointing where it did, and a missing
// folder is made.
TEST(AtomicFileTest, ReplacesThroughLinksKeepingPermissions) {
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.txt"));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_EQ(writeFileAtomically(real, "old"), std::nullopt);
    ASSERT_TRUE(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(QFile::link(real, link));

    ASSERT_EQ(writeFileAtomically(link, "new"), std::nullopt);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readBytes(real), "new");
    EXPECT_EQ(QFile::permissions(real), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                                            QFile::ReadGroup);

    const QString nested = dir.filePath(QStringLiteral("a/b/c.txt"));
    ASSERT_EQ(writeFileAtomically(nested, "deep"), std::nullopt);
    EXPECT_EQ(readBytes(nested), "deep");
    EXPECT_EQ(test::folderContents(dir.path()).keys(),
              (QStringList{QStringLiteral("a/b/c.txt"), QStringLiteral("link.txt"), QStringLiteral("real.txt")}));
}

// Nothing of an abandoned write stays behind, with a temporary file of the caller's naming too.
TEST(AtomicFileTest, DiscardedWriteLeavesTheFolderAsItWas) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("model.bin"));
    ASSERT_EQ(writeFileAtomically(target, "whole"), std::nullopt);
    {
        AtomicFile partial(target, target + QStringLiteral(".incomplete"));
        ASSERT_EQ(partial.open(), std::nullopt);
        ASSERT_EQ(partial.write("half"), std::nullopt);
        EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".incomplete")));
    }
    EXPECT_EQ(test::folderContents(dir.path()), (QMap<QString, QByteArray>{{QStringLiteral("model.bin"), "whole"}}));
}

// Ours are private whatever the umask: a new file 0600 in a new folder 0700, even where the umask
// would have left them open to everyone.
TEST(AtomicFileTest, NewFilesAndFoldersArePrivateWhateverTheUmask) {
    QTemporaryDir dir;
    for (const mode_t mask : {mode_t(022), mode_t(0)}) {
        SCOPED_TRACE(mask);
        const mode_t before = ::umask(mask);
        const QString target = dir.filePath(QStringLiteral("m%1/sub/new.json").arg(mask));
        const auto failure = writeFileAtomically(target, "{}");
        ::umask(before);
        ASSERT_EQ(failure, std::nullopt);
        EXPECT_EQ(QFile::permissions(target), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        const QFileDevice::Permissions folder = QFile::permissions(QFileInfo(target).path());
        EXPECT_EQ(folder & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                            QFile::WriteOther | QFile::ExeOther),
                  QFileDevice::Permissions());
    }
}

}  // namespace
}  // namespace tv
