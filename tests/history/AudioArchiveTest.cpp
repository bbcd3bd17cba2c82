#include "history/AudioArchive.h"

#include "config/DataLocation.h"
#include "config/SettingsDomain.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

namespace tv {
namespace {

const QRegularExpression kName(R"(^\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.\d{3}-[0-9A-F]{4}\.wav$)");

class AudioArchiveTest : public ::testing::Test {
protected:
    void TearDown() override { openSettingsDomain()->remove(DataLocation::kOverrideKey); }
};

TEST_F(AudioArchiveTest, CreatesTheAudioFolderAndNamesANewFileInIt) {
    const QString folder = QDir(DataLocation::rootDirectory()).filePath("audio");
    QDir(folder).removeRecursively();

    const QString path = AudioArchive().newAudioFileURL();

    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(QFileInfo(path).absolutePath(), folder);
    EXPECT_TRUE(kName.match(QFileInfo(path).fileName()).hasMatch()) << qPrintable(path);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(AudioArchive::defaultDirectory(), folder);
}

TEST_F(AudioArchiveTest, FollowsAChangedDataRootAtOnce) {
    const AudioArchive archive;
    QTemporaryDir root;
    openSettingsDomain()->setValue(DataLocation::kOverrideKey, root.path());

    const QString path = archive.newAudioFileURL();

    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(root.path()).filePath("audio"));
    EXPECT_TRUE(QFileInfo(QDir(root.path()).filePath("audio")).isDir());
}

struct StampCase {
    const char* zone;
    const char* instantUtc;
    const char* expectedStamp;
};

// The stamp is the local time of the archive's zone, with milliseconds always three digits.
TEST_F(AudioArchiveTest, StampsInTheArchivesZone) {
    const StampCase cases[] = {
        {"UTC", "2024-03-04T09:15:02.517Z", "2024-03-04T09-15-02.517-"},
        {"Asia/Kolkata", "2024-03-04T09:15:02.517Z", "2024-03-04T14-45-02.517-"},
        {"Asia/Kolkata", "2024-12-31T23:30:00.005Z", "2025-01-01T05-00-00.005-"},
        {"America/New_York", "2024-07-01T03:04:05.060Z", "2024-06-30T23-04-05.060-"},
    };
    for (const StampCase& c : cases) {
        const QDateTime instant = QDateTime::fromString(c.instantUtc, Qt::ISODateWithMs);
        const AudioArchive archive(QTimeZone(c.zone), [instant] { return instant; });
        EXPECT_TRUE(QFileInfo(archive.newAudioFileURL()).fileName().startsWith(c.expectedStamp))
            << c.zone << " " << c.instantUtc;
    }
}

TEST_F(AudioArchiveTest, UsesTheLocalZoneCurrentAtCreation) {
    const QByteArray savedTz = qgetenv("TZ");
    auto restore = qScopeGuard([&] {
        savedTz.isNull() ? qunsetenv("TZ") : qputenv("TZ", savedTz);
        tzset();
    });
    qputenv("TZ", "Asia/Kolkata");
    tzset();
    const AudioArchive archive;
    qputenv("TZ", "UTC");
    tzset();

    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QString name = QFileInfo(archive.newAudioFileURL()).fileName();
    const QDateTime stamp = QDateTime::fromString(name.left(23), "yyyy-MM-dd'T'HH-mm-ss.zzz");
    ASSERT_TRUE(stamp.isValid()) << qPrintable(name);
    const QDateTime kolkataNow = before.toTimeZone(QTimeZone("Asia/Kolkata"));
    EXPECT_LE(std::abs(kolkataNow.time().msecsTo(stamp.time())), 2000) << qPrintable(name);
}

// Stored names come from data files: only a bare file name is joined to the audio folder.
TEST_F(AudioArchiveTest, LooksUpOnlyPlainNamesInTheAudioFolder) {
    const QString folder = AudioArchive::defaultDirectory();
    struct Case {
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {"2024-03-04T09-15-02.517-AB12.wav", true}, {"..wav", true}, {"../secrets.wav", false},
        {"sub/x.wav", false}, {"/etc/passwd", false}, {"..", false}, {".", false}, {"", false},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        const std::optional<QString> path = AudioArchive::recordingPath(c.name);
        EXPECT_EQ(path.has_value(), c.accepted) << c.name;
        if (path) {
            EXPECT_EQ(*path, QDir(folder).filePath(c.name));
        }
        EXPECT_EQ(log.errors().size(), c.accepted ? 0 : 1) << c.name;
    }
}

}  // namespace
}  // namespace tv
