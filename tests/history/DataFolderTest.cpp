#include "history/DataFolder.h"

#include "history/HistoryTestSupport.h"
#include "support/FileAccessOverride.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tv {
namespace {

constexpr const char* kRecording = "2025-01-31T09-05-07.123-AB12.wav";
constexpr const char* kRecordingMetadata = "2025-01-31T09-05-07.123-AB12.json";
constexpr const char* kIdMetadata = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json";

unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

// What a folder holds, links shown with their target, folders ending in "/".
QStringList tree(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = QDir(root).relativeFilePath(info.filePath());
        out << (info.isSymLink() ? name + " -> " + info.symLinkTarget() : info.isDir() ? name + "/" : name);
    }
    out.sort();
    return out;
}

class DataFolderTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }

    QString path(const QString& name) const { return temp.filePath(name); }
    void file(const QString& name, const QByteArray& bytes = "x", unsigned mode = 0644) {
        const QString p = path(name);
        QDir().mkpath(QFileInfo(p).path());
        ASSERT_TRUE(test::writeBytes(p, bytes)) << name.toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
    }
    void link(const QString& name, const QString& target) {
        QDir().mkpath(QFileInfo(path(name)).path());
        ASSERT_TRUE(QFile::link(target, path(name)));
    }

    QTemporaryDir temp;
};

// Beside each name of ours something of the user's: only ours goes, a folder goes only when
// empty, a link is neither followed nor removed, and the result names what stayed.
TEST_F(DataFolderTest, ClearTakesOnlyWhatWeWrote) {
    QTemporaryDir outside;
    const QString elsewhere = outside.filePath("theirs.wav");
    ASSERT_TRUE(test::writeBytes(elsewhere, "their voice"));

    const QString root = path("data");
    struct Case {
        QString name;
        enum { File, Folder, Link } kind;
        bool stays;
    };
    const Case cases[] = {
        {QString("audio/") + kRecording, Case::File, false},
        {"audio/2025-01-31T09-05-08.000-CD34.wav", Case::File, false},
        {"audio/memo.wav", Case::File, true},
        {"audio/2025-01-31T09-05-07.123-ab12.wav", Case::File, true},  // lower-case digits: not our naming
        {"audio/2025-01-31T09-05-09.000-EF56.wav", Case::Link, true},  // our name, a link to theirs
        {QString("audio/old/") + kRecording, Case::File, true},        // not in our folder itself
        {QString("transcripts/") + kRecordingMetadata, Case::File, false},
        {QString("transcripts/") + kIdMetadata, Case::File, false},
        {QString("transcripts/") + kIdMetadata + ".tmp-a1B2c3", Case::File, false},
        {"transcripts/notes.json", Case::File, true},
        {"index.sqlite", Case::File, false},
        {"index.sqlite-wal", Case::File, false},
        {"index.sqlite-shm", Case::File, false},
        {"index.sqlite.backup", Case::File, true},
        {"history.json", Case::File, false},
        {"history.json.unreadable-20250101T000000Z", Case::File, false},
        {"history.json.old", Case::File, true},
        {"vocabulary.txt", Case::File, false},
        {"vocabulary.txt.unreadable-20250101-000000", Case::File, false},
        {"word_replacements.txt", Case::Folder, true},  // a folder of that name is not our file
        {"shadow_learning.json", Case::Link, true},
        {"smart_corrections.txt", Case::File, true},  // ours, and kept by a clear
        {DataFolder::kMarkerName, Case::File, true},
        {"notes.md", Case::File, true},
        {"Photos/holiday.jpg", Case::File, true},
    };
    for (const Case& c : cases) {
        switch (c.kind) {
            case Case::File:
                file("data/" + c.name);
                break;
            case Case::Folder:
                ASSERT_TRUE(QDir().mkpath(root + "/" + c.name));
                break;
            case Case::Link:
                link("data/" + c.name, elsewhere);
                break;
        }
    }

    const DataFolder::ClearOutcome outcome = DataFolder::clear(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(QFileInfo(root + "/" + c.name).isSymLink() || QFileInfo::exists(root + "/" + c.name),
                  c.stays);
    }
    EXPECT_EQ(test::readBytes(elsewhere), "their voice");
    EXPECT_EQ(outcome.cleared, (QStringList{"audio archive", "transcripts metadata", "search index",
                                            "history", "vocabulary"}));
    EXPECT_TRUE(outcome.failed.isEmpty());
    EXPECT_EQ(outcome.left,
              (QStringList{"Photos/", "audio/2025-01-31T09-05-07.123-ab12.wav",
                           "audio/2025-01-31T09-05-09.000-EF56.wav", "audio/memo.wav", "audio/old/",
                           "history.json.old", "index.sqlite.backup", "notes.md", "shadow_learning.json",
                           "transcripts/notes.json", "word_replacements.txt/"}));
    EXPECT_EQ(
        DataFolder::summary(outcome),
        "Cleared: audio archive, transcripts metadata, search index, history, vocabulary. Left in place, not "
        "written by Talvaron: Photos/, audio/2025-01-31T09-05-07.123-ab12.wav, "
        "audio/2025-01-31T09-05-09.000-EF56.wav, audio/memo.wav, audio/old/ and 6 more.");
}

// A folder that is a link, even to a folder of recordings named as ours, is left whole; our own
// folders holding only ours go; an empty folder has nothing to delete.
TEST_F(DataFolderTest, ClearRemovesOurFoldersWhenEmptyAndLeavesLinkedOnes) {
    QTemporaryDir outside;
    ASSERT_TRUE(test::writeBytes(outside.filePath(kRecording), "theirs"));
    const QString root = path("data");
    file(QString("data/audio/") + kRecording);
    file(QString("data/transcripts/") + kIdMetadata);
    link("data/transcripts-of-theirs", outside.path());

    DataFolder::ClearOutcome outcome = DataFolder::clear(root);
    EXPECT_EQ(outcome.cleared, (QStringList{"audio archive", "transcripts metadata"}));
    EXPECT_EQ(tree(root), QStringList{"transcripts-of-theirs -> " + outside.path()});

    QFile::remove(root + "/transcripts-of-theirs");
    link("data/audio", outside.path());
    outcome = DataFolder::clear(root);
    EXPECT_EQ(DataFolder::summary(outcome),
              "Nothing to delete. Left in place, not written by Talvaron: audio.");
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(kRecording)));

    QFile::remove(root + "/audio");
    EXPECT_EQ(DataFolder::summary(DataFolder::clear(root)), "Nothing to delete.");
}

// A file we may not delete (its folder is read-only) is named as failed, the rest still goes.
TEST_F(DataFolderTest, ClearThatCannotRemoveSaysSo) {
    const QString root = path("data");
    file("data/history.json");
    file(QString("data/audio/") + kRecording);
    ASSERT_EQ(::chmod(QFile::encodeName(root + "/audio").constData(), 0500), 0);
    DataFolder::ClearOutcome outcome;
    {
        const test::WithoutFileAccessOverride unprivileged;
        outcome = DataFolder::clear(root);
    }
    ::chmod(QFile::encodeName(root + "/audio").constData(), 0700);
    EXPECT_EQ(DataFolder::summary(outcome), "Cleared history. Failed: audio archive.");
}

// The marker rules: a missing or empty folder may be used and is marked on first use; a folder of
// an earlier version is marked at the next start and its files tightened; anything else that is
// not empty, or not a folder, is refused with why and what instead, and nothing is written there.
TEST_F(DataFolderTest, MarkerDecidesWhichFoldersMayBeUsed) {
    const QString missing = path("missing/data");
    EXPECT_EQ(DataFolder::refusalToUse(missing), std::nullopt);
    ASSERT_EQ(DataFolder::prepare(missing), std::nullopt);
    EXPECT_TRUE(DataFolder::isMarked(missing));
    EXPECT_EQ(modeOf(missing), 0700u);
    EXPECT_EQ(modeOf(missing + "/" + DataFolder::kMarkerName), 0600u);

    ASSERT_TRUE(QDir().mkpath(path("empty")));
    EXPECT_EQ(DataFolder::refusalToUse(path("empty")), std::nullopt);

    file("theirs/.stignore");  // hidden counts
    file("theirs/history.json", "[]");
    file("a-file");
    for (const char* refused : {"theirs", "a-file"}) {
        SCOPED_TRACE(refused);
        const QStringList before = tree(path(refused));
        const std::optional<QString> why = DataFolder::refusalToUse(path(refused));
        ASSERT_TRUE(why.has_value());
        EXPECT_TRUE(why->contains(QString::fromUtf8("\u201C") + path(refused) + QString::fromUtf8("\u201D")));
        EXPECT_TRUE(why->contains("Choose")) << why->toStdString();
        EXPECT_EQ(tree(path(refused)), before);
    }
    EXPECT_TRUE(DataFolder::refusalToUse(path("theirs"))
                    ->contains("already holds files that Talvaron did not put there"));

    // An earlier version's folder: ours tightened, theirs as it was.
    const QString old = path("old");
    file("old/history.json", "[]", 0644);
    file("old/index.sqlite-wal", "", 0664);
    file(QString("old/audio/") + kRecording, "RIFF", 0644);
    file("old/audio/memo.wav", "RIFF", 0644);
    file("old/notes.md", "mine", 0644);
    ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(old + "/audio").constData(), 0775), 0);
    EXPECT_TRUE(DataFolder::refusalToUse(old).has_value());
    ASSERT_EQ(DataFolder::prepare(old), std::nullopt);
    EXPECT_TRUE(DataFolder::isMarked(old));
    EXPECT_EQ(DataFolder::refusalToUse(old), std::nullopt);
    EXPECT_EQ(modeOf(old), 0700u);
    EXPECT_EQ(modeOf(old + "/audio"), 0700u);
    EXPECT_EQ(modeOf(old + "/history.json"), 0600u);
    EXPECT_EQ(modeOf(old + "/index.sqlite-wal"), 0600u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return modeOf(old + "/audio/" + kRecording) == 0600u; }, 5000));
    EXPECT_EQ(modeOf(old + "/audio/memo.wav"), 0644u);
    EXPECT_EQ(modeOf(old + "/notes.md"), 0644u);
    EXPECT_EQ(test::readBytes(old + "/history.json"), "[]");
}

}  // namespace
}  // namespace tv
