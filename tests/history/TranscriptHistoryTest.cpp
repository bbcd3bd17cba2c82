#include "history/TranscriptHistory.h"

#include "base/Notifications.h"
#include "history/HistoryTestSupport.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tv {
namespace {

using test::readBytes;
using test::writeBytes;

TranscriptHistory::Entry entry(const QString& text, const char* createdAt = "2024-03-04T09:15:02.517Z") {
    return {QUuid::createUuid(), test::utc(createdAt), text, std::nullopt, std::nullopt, std::nullopt};
}

QByteArray entriesJson(int count) {
    QJsonArray array;
    for (int i = 0; i < count; ++i) {
        array.append(QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                 {"createdAt", "2024-03-04T09:15:02Z"},
                                 {"text", QStringLiteral("entry %1").arg(i)}});
    }
    return QJsonDocument(array).toJson();
}

class TranscriptHistoryTest : public ::testing::Test {
protected:
    QString path() const { return QDir(root.path()).filePath("data/history.json"); }
    TranscriptHistory make(int limit = 50) {
        return TranscriptHistory(path(), [limit] { return limit; });
    }
    QTemporaryDir root;
};

TEST_F(TranscriptHistoryTest, FreshRootWritesNothingUntilTheFirstAppendWhichWritesTheFileFormat) {
    TranscriptHistory history = make();
    EXPECT_TRUE(history.entries().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(path()).absolutePath()));

    TranscriptHistory::Entry full = entry("Hello world");
    full.language = "en";
    full.audioFilename = "2024-03-04T09-15-02.517-AB12.wav";
    full.durationSeconds = 2.5;
    history.append(entry("bare"));
    history.append(full);

    const QByteArray bytes = readBytes(path());
    const QJsonArray array = QJsonDocument::fromJson(bytes).array();
    ASSERT_EQ(array.size(), 2);
    const QJsonObject newest = array[0].toObject();
    EXPECT_EQ(newest.keys(), (QStringList{"audioFilename", "createdAt", "durationSeconds", "id", "language", "text"}));
    EXPECT_EQ(newest["id"].toString(), full.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(newest["createdAt"].toString(), "2024-03-04T09:15:02Z");  // fraction dropped
    EXPECT_EQ(newest["durationSeconds"].toDouble(), 2.5);
    EXPECT_EQ(array[1].toObject().keys(), (QStringList{"createdAt", "id", "text"}));
    EXPECT_TRUE(bytes.contains("\n    ")) << "pretty-printed";

    // Keys in sorted order in the text itself, not only in the parsed object.
    const qsizetype a = bytes.indexOf("\"audioFilename\""), c = bytes.indexOf("\"createdAt\""),
                    t = bytes.indexOf("\"text\"");
    EXPECT_TRUE(a < c && c < t);
}

TEST_F(TranscriptHistoryTest, LimitIsReadAtEachAppendAndNeverAtLoad) {
    struct Case {
        int stored;
        int limit;
        int expectedAfterAppend;
    };
    const Case cases[] = {{3, 3, 3}, {80, 50, 50}, {10, 0, 11}, {60, -4, 50}};
    for (const Case& c : cases) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
        ASSERT_TRUE(writeBytes(path(), entriesJson(c.stored)));
        TranscriptHistory history = make(c.limit);
        EXPECT_EQ(history.entries().size(), c.stored) << "limit " << c.limit;
        const TranscriptHistory::Entry newest = entry("newest");
        history.append(newest);
        EXPECT_EQ(history.entries().size(), c.expectedAfterAppend) << "limit " << c.limit;
        EXPECT_EQ(history.entries().first(), newest);
        EXPECT_EQ(history.entries()[1].text, "entry 0");
        EXPECT_EQ(QJsonDocument::fromJson(readBytes(path())).array().size(), c.expectedAfterAppend);
    }
}

TEST_F(TranscriptHistoryTest, NullOptionalsReadAsAbsentAndUnknownKeysAreIgnored) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    ASSERT_TRUE(writeBytes(path(), R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","createdAt":"2024-03-04T09:15:02Z",
        "text":"hi","language":null,"audioFilename":null,"durationSeconds":null,"mood":"fine"}])"));
    test::LogCapture log;
    const TranscriptHistory history = make();
    ASSERT_EQ(history.entries().size(), 1);
    const TranscriptHistory::Entry& e = history.entries()[0];
    EXPECT_EQ(e.text, "hi");
    EXPECT_EQ(e.id, QUuid("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_FALSE(e.language || e.audioFilename || e.durationSeconds);
    EXPECT_TRUE(log.lines().isEmpty());
}

// One bad entry must not cost the others: they load, and the file as it was is kept aside before
// the first save replaces it.
TEST_F(TranscriptHistoryTest, UndecodableEntryIsSkippedAndTheOriginalKeptAsideByteForByte) {
    const QByteArray original = R"([
  {"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "createdAt": "2024-03-04T09:15:02Z", "text": "first"},
  {"id": "1F8FAD5B-D9CB-469F-A165-70867728950E", "createdAt": "2024-03-04T09:14:02Z"},
  {"id": "2F8FAD5B-D9CB-469F-A165-70867728950E", "createdAt": "2024-03-04T09:13:02Z", "text": "third"}
]
)";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    ASSERT_TRUE(writeBytes(path(), original));
    test::LogCapture log;
    TranscriptHistory history = make();

    ASSERT_EQ(history.entries().size(), 2);
    EXPECT_EQ(history.entries()[0].text, "first");
    EXPECT_EQ(history.entries()[1].text, "third");
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors()[0].startsWith("History decode failed: ")) << qPrintable(log.errors()[0]);

    history.append(entry("new"));
    const QStringList aside = QDir(QFileInfo(path()).absolutePath()).entryList({"history.json.unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readBytes(QFileInfo(path()).absolutePath() + "/" + aside[0]), original);
    EXPECT_EQ(QJsonDocument::fromJson(readBytes(path())).array().size(), 3);

    // Only the first save after the load sets the file aside.
    history.append(entry("newer"));
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList({"history.json.unreadable-*"}).size(), 1);
}

TEST_F(TranscriptHistoryTest, UnparsableOrUnreadableFileIsEmptyAndKeptAside) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    for (const QByteArray& bytes : {QByteArray("[{\"id\": "), QByteArray("{\"entries\": []}")}) {
        QDir(QFileInfo(path()).absolutePath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
        ASSERT_TRUE(writeBytes(path(), bytes));
        test::LogCapture log;
        TranscriptHistory history = make();
        EXPECT_TRUE(history.entries().isEmpty());
        EXPECT_EQ(log.errors().size(), 1);
        history.clear();
        const QStringList aside = QDir(QFileInfo(path()).absolutePath()).entryList({"history.json.unreadable-*"});
        ASSERT_EQ(aside.size(), 1) << bytes.constData();
        EXPECT_EQ(readBytes(QFileInfo(path()).absolutePath() + "/" + aside[0]), bytes);
        EXPECT_EQ(readBytes(path()).trimmed(), "[\n]");
    }
}

// After Clear All: a reload drops what it held and reads the file as it is now, writing nothing; a
// file it could not read before is not set aside once a good one is there.
TEST_F(TranscriptHistoryTest, ReloadReadsTheFileAsItIsNowAndWritesNothing) {
    const QString folder = QFileInfo(path()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeBytes(path(), "[{"));
    test::LogCapture log;
    TranscriptHistory history = make();
    ASSERT_TRUE(writeBytes(path(), entriesJson(2)));
    const QByteArray two = readBytes(path());
    test::NotificationSpy spy(Notifications::TranscriptHistoryDidChange);
    history.reload();
    EXPECT_EQ(spy.count, 1);
    EXPECT_EQ(history.entries().size(), 2);
    EXPECT_EQ(readBytes(path()), two);
    EXPECT_EQ(history.append(entry("new")), std::nullopt);
    EXPECT_EQ(QDir(folder).entryList({"history.json.unreadable-*"}), QStringList());
    EXPECT_EQ(QJsonDocument::fromJson(readBytes(path())).array().size(), 3);

    ASSERT_TRUE(QFile::remove(path()));
    history.reload();
    EXPECT_TRUE(history.entries().isEmpty());
    EXPECT_EQ(spy.count, 3);
    EXPECT_FALSE(QFileInfo::exists(path()));
}

// A folder of the file's name is the user's: it is neither read nor set aside (which would move
// it), and every save fails on it.
TEST_F(TranscriptHistoryTest, AFolderOfTheFilesNameIsLeftAsItIs) {
    ASSERT_TRUE(QDir().mkpath(path()));
    ASSERT_TRUE(writeBytes(path() + "/notes.txt", "mine"));
    test::LogCapture log;
    TranscriptHistory history = make();
    EXPECT_TRUE(history.entries().isEmpty());
    const std::optional<QString> failure = history.append(entry("kept"));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains(path())) << failure->toStdString();
    EXPECT_TRUE(history.unsaved());
    EXPECT_TRUE(QFileInfo(path()).isDir());
    EXPECT_EQ(readBytes(path() + "/notes.txt"), "mine");
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList({"history.json.*"}, QDir::AllEntries), QStringList());
}

TEST_F(TranscriptHistoryTest, AFailedAppendIsKeptUntilASaveSucceedsAndAFailedClearChangesNothing) {
    test::NotificationSpy spy(Notifications::TranscriptHistoryDidChange);
    TranscriptHistory history = make();
    EXPECT_EQ(history.append(entry("first")), std::nullopt);
    EXPECT_EQ(spy.count, 1);
    EXPECT_EQ(QJsonDocument::fromJson(readBytes(path())).array().size(), 1);

    // A file where the folder should be: every save fails.
    const QString folder = QFileInfo(path()).absolutePath();
    QDir(folder).removeRecursively();
    ASSERT_TRUE(writeBytes(folder, "x"));
    test::LogCapture log;
    EXPECT_NE(history.append(entry("kept")), std::nullopt);
    EXPECT_EQ(spy.count, 2) << "the menu must learn of the kept entry";
    EXPECT_TRUE(history.unsaved());
    EXPECT_NE(history.clear(), std::nullopt);
    EXPECT_EQ(spy.count, 2);
    const auto texts = [](const QList<TranscriptHistory::Entry>& entries) {
        QStringList out;
        for (const auto& e : entries) out.append(e.text);
        return out;
    };
    EXPECT_EQ(texts(history.entries()), (QStringList{"kept", "first"}));
    ASSERT_EQ(log.errors().size(), 2);
    EXPECT_TRUE(log.errors()[0].startsWith("History save failed: "));

    ASSERT_TRUE(QFile::remove(folder) && QDir().mkpath(folder));
    EXPECT_EQ(history.append(entry("next")), std::nullopt);
    EXPECT_FALSE(history.unsaved());
    EXPECT_EQ(texts(make().entries()), (QStringList{"next", "kept", "first"}));
}

}  // namespace
}  // namespace tv
