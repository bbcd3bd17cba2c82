#include "app/AppDelegateFixture.h"

#include "app/LayerAdapters.h"
#include "config/DataLocation.h"
#include "config/SettingsDomain.h"
#include "history/DataFolder.h"
#include "refinement/ShadowLearner.h"
#include "settings/PreferencesWindow.h"
#include "support/FakeSettingsDialogs.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tv::test {
namespace {

unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

// The application on its real history, metadata store, index and dictionary files, so that what
// a dictation writes can be found on disk.
class AppDataFolder : public AppDelegateFixture {
protected:
    void SetUp() override {
        AppDelegateFixture::SetUp();
        ASSERT_TRUE(temp.isValid());
        PreferencesStore::shared().setDataDirectoryPath(old());
    }

    AppServices realFiles() {
        AppServices s = services();
        s.makeHistory = LayerAdapters::makeHistory;
        s.makeMetadataStore = LayerAdapters::makeMetadataStore;
        s.makeSearchIndex = LayerAdapters::makeSearchIndex;
        s.makeVocabulary = [] { return LayerAdapters::makeVocabulary(); };
        s.makeWordReplacements = [] { return LayerAdapters::makeWordReplacements(); };
        s.makeShadowLearner = LayerAdapters::makeShadowLearner;
        return s;
    }

    void dictateText(const QString& text) {
        engine->results = std::vector<WhisperResult>{{text, QStringLiteral("en"), {}}};
        dictate(HotKeyPreset::ControlSpace);  // Verbatim: pasted as heard
        ASSERT_TRUE(waitForCycleEnd());
    }

    // Names under a folder of the data root, or the history's texts.
    static QStringList entries(const QString& root, const QString& folder) {
        return QDir(root + "/" + folder).entryList(QDir::Files);
    }
    static QByteArray history(const QString& root) { return bytesOf(root + "/history.json"); }
    static QByteArray bytesOf(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString old() const { return temp.filePath("old"); }
    QString moved() const { return temp.filePath("moved"); }

    QTemporaryDir temp;
};

TEST_F(AppDataFolder, AfterAChangeTheNextDictationIsWrittenInTheNewFolderOnly) {
    app = std::make_unique<AppDelegate>(realFiles());
    app->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor([this] { return app->transcriber()->isReady(); }, 5000));
    QSignalSpy reopened(app.get(), &AppDelegate::dataFolderServicesReopened);
    dictateText("first take");

    // The same folder spelled another way reopens nothing.
    PreferencesStore::shared().setDataDirectoryPath(old() + "/./");
    QTest::qWait(50);
    EXPECT_EQ(reopened.count(), 0);

    PreferencesStore::shared().setDataDirectoryPath(moved());
    ASSERT_TRUE(reopened.wait(2000));
    EXPECT_TRUE(QFile::exists(moved() + "/vocabulary.txt"));
    // The index opens on its worker.
    EXPECT_TRUE(QTest::qWaitFor([this] { return QFile::exists(moved() + "/index.sqlite"); }, 5000));
    EXPECT_EQ(searchWindowIndexes.size(), 1);  // an open search window searches the new index
    dictateText("second take");

    EXPECT_TRUE(history(old()).contains("first take"));
    EXPECT_FALSE(history(old()).contains("second take"));
    EXPECT_TRUE(history(moved()).contains("second take"));
    EXPECT_FALSE(history(moved()).contains("first take"));
    for (const char* folder : {"transcripts", "audio"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(entries(old(), folder).size(), 1);
        EXPECT_EQ(entries(moved(), folder).size(), 1);
    }
    // The menu's recent transcripts are the new folder's.
    ASSERT_EQ(app->history()->entries().size(), 1);
    EXPECT_EQ(app->history()->entries().first().text, "second take");
}

// A link of one of our names is the user's, and so is the file it leads to, here outside the data
// folder: Clear All keeps the link and writes nothing through it, and the history goes on listing
// what that file holds.
TEST_F(AppDataFolder, ClearAllWritesNothingThroughALinkOfOurNames) {
    ASSERT_TRUE(QDir().mkpath(old()) && QDir().mkpath(temp.filePath("mine")));
    const QDateTime seen = QDateTime::currentDateTimeUtc();
    const struct {
        const char* name;
        QByteArray bytes;
    } links[] = {
        {"history.json", R"([{"id": "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "createdAt": "2025-01-31T09:05:07Z",
                             "text": "from my own file"}])"},
        {"shadow_learning.json",
         ShadowLearner::encode(
             {{ShadowLearner::candidateKey("teh", "the"), ShadowCandidate{"teh", "the", 3, seen, seen, false, false}}})},
    };
    for (const auto& link : links) {
        const QString target = temp.filePath("mine/") + link.name;
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(link.bytes) == link.bytes.size());
        file.close();
        ASSERT_TRUE(QFile::link(target, old() + "/" + link.name));
    }
    app = std::make_unique<AppDelegate>(realFiles());
    app->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor([this] { return app->transcriber()->isReady(); }, 5000));
    dictateText("new words");  // the history's file is the link's, as for any save
    QMap<QString, QByteArray> before;
    for (const auto& link : links) before[link.name] = bytesOf(temp.filePath("mine/") + link.name);
    ASSERT_TRUE(before["history.json"].contains("new words"));

    const std::optional<QString> summary = app->confirmAndClearAllData();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->startsWith("Cleared: audio archive, transcripts metadata")) << summary->toStdString();
    EXPECT_TRUE(summary->endsWith(" Left in place, not written by Talvaron: history.json, shadow_learning.json."))
        << summary->toStdString();
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        const QFileInfo info(old() + "/" + link.name);
        EXPECT_TRUE(info.isSymLink());
        EXPECT_EQ(info.symLinkTarget(), temp.filePath("mine/") + link.name);
        EXPECT_EQ(bytesOf(temp.filePath("mine/") + link.name).toStdString(), before[link.name].toStdString());
    }
    EXPECT_EQ(QDir(old()).entryList({"*.unreadable-*", "*.tmp-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    QStringList listed;
    for (const HistoryEntry& entry : app->history()->entries()) listed << entry.text;
    EXPECT_EQ(listed, (QStringList{"new words", "from my own file"}));
}

// A folder of the history's name made while the application runs: Clear All leaves it, and the next
// dictation's save fails on it in the tray's error line instead of moving it aside.
TEST_F(AppDataFolder, AFolderOfTheHistorysNameStaysWhereItIsThroughClearAllAndTheNextSave) {
    app = std::make_unique<AppDelegate>(realFiles());
    app->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor([this] { return app->transcriber()->isReady(); }, 5000));
    dictateText("first take");
    ASSERT_TRUE(QFile::remove(old() + "/history.json"));
    ASSERT_TRUE(QDir().mkpath(old() + "/history.json"));
    {
        QFile notes(old() + "/history.json/notes.md");
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("mine") == 4);
    }

    const std::optional<QString> summary = app->confirmAndClearAllData();
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->endsWith(" Left in place, not written by Talvaron: history.json/.")) << summary->toStdString();
    dictateText("second take");
    ASSERT_TRUE(menu().lastError());
    EXPECT_TRUE(menu().lastError()->startsWith("History could not be saved (")) << menu().lastError()->toStdString();
    EXPECT_EQ(bytesOf(old() + "/history.json/notes.md"), "mine");
    EXPECT_EQ(QDir(old()).entryList({"history.json*"}, QDir::AllEntries), QStringList{"history.json"});
}

// Under a umask of 022 what the application makes is private all the same: the data and settings
// folders 0700, every file 0600 (history, metadata, the index with its journal files, the
// recording, the dictionary files, the marker, the settings file). An earlier version's 0644
// history is narrowed at start; a file of the user's beside it is not touched.
TEST_F(AppDataFolder, WhatItWritesIsPrivateWhateverTheUmask) {
    ASSERT_TRUE(QDir().mkpath(old()));
    for (const char* name : {"history.json", "notes.md"}) {
        QFile file(old() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[]");
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(file.fileName()).constData(), 0644), 0);
    }
    const mode_t before = ::umask(022);
    app = std::make_unique<AppDelegate>(realFiles());
    app->applicationDidFinishLaunching();
    EXPECT_EQ(modeOf(old() + "/history.json"), 0600u);  // at start, before any save
    ASSERT_TRUE(QTest::qWaitFor([this] { return app->transcriber()->isReady(); }, 5000));
    dictateText("private words");
    PreferencesStore::shared().setHistoryLimit(20);  // the settings file written under this umask
    ASSERT_TRUE(QTest::qWaitFor([this] { return QFile::exists(old() + "/index.sqlite-wal"); }, 5000));
    ::umask(before);

    EXPECT_EQ(modeOf(old() + "/notes.md"), 0644u);
    QStringList files;
    for (const QString& folder : {QString(), QStringLiteral("audio"), QStringLiteral("transcripts")}) {
        const QString path = folder.isEmpty() ? old() : old() + "/" + folder;
        EXPECT_EQ(modeOf(path), 0700u) << path.toStdString();
        for (const QString& name : QDir(path).entryList(QDir::Files | QDir::Hidden)) {
            if (name == "notes.md") continue;
            files << (folder.isEmpty() ? name : folder + "/" + QFileInfo(name).suffix());
            EXPECT_EQ(modeOf(path + "/" + name), 0600u) << name.toStdString();
        }
    }
    files.sort();
    EXPECT_EQ(files, (QStringList{DataFolder::kMarkerName, "audio/wav", "history.json", "index.sqlite",
                                  "index.sqlite-shm", "index.sqlite-wal", "transcripts/json", "vocabulary.txt",
                                  "word_replacements.txt"}));
    const QString settings = openSettingsDomain()->fileName();
    EXPECT_EQ(modeOf(settings), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(settings).path()), 0700u);
}

// The Storage pane's copy against the application's own dictation: refused while it records, and
// once it has ended the recording reaches the new folder whole, with its metadata beside it.
TEST_F(AppDataFolder, CopyIsRefusedWhileRecordingAndThenCopiesTheWholeRecording) {
    FakeSettingsDialogs dialogs;
    AppServices s = realFiles();
    s.settingsDialogs = &dialogs;
    app = std::make_unique<AppDelegate>(s);
    app->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor([this] { return app->transcriber()->isReady(); }, 5000));
    dictateText("first take");
    engine->results = std::vector<WhisperResult>{{QStringLiteral("second take"), QStringLiteral("en"), {}}};
    tap(HotKeyPreset::ControlSpace);
    ASSERT_TRUE(app->isRecording());
    QTest::qWait(120);

    app->showPreferences();
    PreferencesWindow* window = app->preferencesWindow();
    ASSERT_NE(window, nullptr);
    window->select(PreferencesSection::Storage);
    const auto choose = [&] {
        dialogs.folderAnswers.push_back(moved());
        auto* button = window->pane()->findChild<QPushButton*>(QStringLiteral("chooseDataFolder"));
        ASSERT_NE(button, nullptr);
        button->click();
    };
    choose();
    ASSERT_EQ(dialogs.alerts.size(), 2);
    EXPECT_EQ(dialogs.alerts[1].text, "Talvaron is still dictating.");
    EXPECT_FALSE(QFileInfo::exists(moved()));
    EXPECT_EQ(QDir::cleanPath(DataLocation::rootDirectory()), QDir::cleanPath(old()));

    tap(HotKeyPreset::ControlSpace);
    ASSERT_TRUE(waitForCycleEnd());
    choose();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.alerts.size() == 4; }, 30000));
    EXPECT_EQ(dialogs.alerts[3].text, "Copied 6 items to the new location.");
    EXPECT_TRUE(dialogs.alerts[3].informativeText.startsWith(
        "Copied: audio, history.json, index.sqlite, transcripts, vocabulary.txt, word_replacements.txt\n"))
        << dialogs.alerts[3].informativeText.toStdString();
    EXPECT_EQ(QDir::cleanPath(DataLocation::rootDirectory()), QDir::cleanPath(moved()));

    const QStringList recordings = entries(old(), "audio");
    ASSERT_EQ(recordings.size(), 2);
    EXPECT_EQ(entries(moved(), "audio"), recordings);
    for (const QString& name : recordings) {
        SCOPED_TRACE(name.toStdString());
        QFile original(old() + "/audio/" + name), copy(moved() + "/audio/" + name);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), original.readAll());
    }
    EXPECT_EQ(entries(moved(), "transcripts"), entries(old(), "transcripts"));
    EXPECT_TRUE(history(moved()).contains("second take"));
}

}  // namespace
}  // namespace tv::test
