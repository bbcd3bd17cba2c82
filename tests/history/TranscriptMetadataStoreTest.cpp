#include "history/TranscriptMetadataStore.h"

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
using test::record;
using test::writeBytes;

class TranscriptMetadataStoreTest : public ::testing::Test {
protected:
    QString folder() const { return QDir(root.path()).filePath("transcripts"); }
    TranscriptMetadataStore make(bool enabled = true) {
        return TranscriptMetadataStore(folder(), [enabled] { return enabled; });
    }
    QTemporaryDir root;
};

TEST_F(TranscriptMetadataStoreTest, SwitchedOffWritesPostsAndLogsNothing) {
    TranscriptMetadataStore store = make(false);
    test::NotificationSpy spy(Notifications::TranscriptMetadataDidChange);
    test::LogCapture log;
    EXPECT_FALSE(store.save(record("hello")));
    EXPECT_TRUE(QDir(folder()).isEmpty());
    EXPECT_EQ(spy.count, 0);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(TranscriptMetadataStoreTest, FileIsNamedAfterTheRecordingElseTheId) {
    TranscriptMetadataStore store = make();
    struct Case {
        std::optional<QString> audioFilename;
        std::optional<QString> expectedName;  // none: the upper-case id
    };
    const Case cases[] = {
        {"2024-03-04T09-15-02.517-AB12.wav", "2024-03-04T09-15-02.517-AB12.json"},
        {"take.one.wav", "take.one.json"},
        {"noextension", "noextension.json"},
        {std::nullopt, std::nullopt},
        {"../escape.wav", std::nullopt},
        {"..", std::nullopt},
    };
    for (const Case& c : cases) {
        TranscriptMetadata r = record("text");
        r.audioFilename = c.audioFilename;
        const std::optional<QString> written = store.save(r);
        ASSERT_TRUE(written) << qPrintable(c.audioFilename.value_or("(none)"));
        const QString expected = c.expectedName.value_or(r.id.toString(QUuid::WithoutBraces).toUpper() + ".json");
        EXPECT_EQ(*written, QDir(folder()).filePath(expected));
        EXPECT_EQ(TranscriptMetadataStore::decode(readBytes(*written)), r);
    }
    EXPECT_FALSE(QFileInfo::exists(QDir(root.path()).filePath("escape.json")));
}

TEST_F(TranscriptMetadataStoreTest, WritesSortedKeysOmitsAbsentOptionalsAndPostsTheRecord) {
    TranscriptMetadataStore store = make();
    test::NotificationSpy spy(Notifications::TranscriptMetadataDidChange);
    TranscriptMetadata bare = record("Polished.", "raw", "2024-03-04T09:15:02.750Z");
    const QJsonObject object = QJsonDocument::fromJson(readBytes(*store.save(bare))).object();
    EXPECT_EQ(object.keys(), (QStringList{"createdAt", "id", "modelName", "polishedText", "polisherKind", "rawText", "segments"}));
    EXPECT_EQ(object["segments"].toArray().size(), 0);
    EXPECT_EQ(object["createdAt"].toString(), "2024-03-04T09:15:02Z");
    ASSERT_EQ(spy.count, 1);
    EXPECT_EQ(spy.lastUserInfo.value(TranscriptMetadataStore::kRecordUserInfoKey).value<TranscriptMetadata>(), bare);

    TranscriptMetadata full = record("a", "b", "2024-03-04T09:15:02Z", "x.wav");
    full.language = "de";
    full.durationSeconds = 1.25;
    full.segments = {{0.0, 0.5, "a"}, {0.5, 1.25, "b"}};
    const QByteArray bytes = readBytes(*store.save(full));
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(o.keys().size(), 10);
    EXPECT_EQ(o["segments"].toArray()[1].toObject().keys(), (QStringList{"end", "start", "text"}));
    EXPECT_EQ(TranscriptMetadataStore::decode(bytes), full);
}

TEST_F(TranscriptMetadataStoreTest, RecreatesADeletedFolderAtSave) {
    TranscriptMetadataStore store = make();
    ASSERT_TRUE(QDir(folder()).exists());
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    EXPECT_TRUE(store.save(record("again")));
    EXPECT_EQ(store.metadataFileCount(), 1);
}

TEST_F(TranscriptMetadataStoreTest, MixedFolderLoadsOneRecordAndCountsThree) {
    TranscriptMetadataStore store = make();
    const TranscriptMetadata valid = record("valid");
    ASSERT_TRUE(store.save(valid));
    ASSERT_TRUE(writeBytes(QDir(folder()).filePath("broken.json"), "{not json"));
    QJsonObject noSegments = TranscriptMetadataStore::toJson(record("no segments"));
    noSegments.remove("segments");
    ASSERT_TRUE(writeBytes(QDir(folder()).filePath("NoSegments.JSON"), QJsonDocument(noSegments).toJson()));
    ASSERT_TRUE(writeBytes(QDir(folder()).filePath("notes.txt"), "x"));
    ASSERT_TRUE(writeBytes(QDir(folder()).filePath("old.json.bak"), TranscriptMetadataStore::encode(record("bak"))));

    EXPECT_EQ(store.loadAll(), QList<TranscriptMetadata>{valid});
    EXPECT_EQ(store.metadataFileCount(), 3);
}

TEST_F(TranscriptMetadataStoreTest, LoadsNewestFirstKeepingTiesInListingOrder) {
    TranscriptMetadataStore store = make();
    const TranscriptMetadata ten = record("10", "", "2024-03-04T10:00:00Z");
    const TranscriptMetadata twelve = record("12", "", "2024-03-04T12:00:00Z");
    const TranscriptMetadata eleven = record("11", "", "2024-03-04T11:00:00Z");
    const TranscriptMetadata elevenToo = record("11 too", "", "2024-03-04T11:00:00Z");
    for (const auto& r : {ten, twelve, eleven, elevenToo}) ASSERT_TRUE(store.save(r));

    const QList<TranscriptMetadata> loaded = store.loadAll();
    ASSERT_EQ(loaded.size(), 4);
    EXPECT_EQ(loaded[0], twelve);
    EXPECT_EQ(loaded[3], ten);
    // The two at 11:00 keep the order in which the folder lists them.
    const QStringList listing = *TranscriptMetadataStore::metadataFileURLs(folder());
    const auto pos = [&](const TranscriptMetadata& r) { return listing.indexOf(QDir(folder()).filePath(TranscriptMetadataStore::fileName(r))); };
    const bool elevenFirst = pos(eleven) < pos(elevenToo);
    EXPECT_EQ(loaded[1], elevenFirst ? eleven : elevenToo);
    EXPECT_EQ(loaded[2], elevenFirst ? elevenToo : eleven);
}

TEST_F(TranscriptMetadataStoreTest, MissingFolderLoadsNothingAndCountsZero) {
    const QString missing = QDir(root.path()).filePath("nowhere");
    EXPECT_FALSE(TranscriptMetadataStore::metadataFileURLs(missing));
    EXPECT_TRUE(TranscriptMetadataStore::loadAll(missing).isEmpty());
    EXPECT_EQ(TranscriptMetadataStore::metadataFileCount(missing), 0);
}

}  // namespace
}  // namespace tv
