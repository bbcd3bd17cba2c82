/*
 * Drives the storage and data-privacy panes by clicking their buttons, with real files in a
 * temporary folder and fakes answering the dialogs and the desktop. A typical test fills an old
 * folder, stores its path, shows a pane, queues the dialog answers, clicks, waits for the copy job
 * to leave the view model, then checks the alerts, the stored path and the disk. Answers have to
 * be queued before the click that asks for them, and tests with several rounds clear the alerts in
 * between because checks read them by position. The copier, the history export and the widget
 * alert are also called directly, without a pane.
 */
#include "settings/panes/SettingsPanes.h"

#include "config/DataLocation.h"
#include "history/DataFolder.h"
#include "history/TranscriptSearchIndex.h"
#include "settings/panes/DataFolderCopy.h"
#include "settings/panes/HistoryExport.h"
#include "settings/PreferencesViewModel.h"
#include "settings/PreferencesWindow.h"
#include "settings/controls/SettingsDialogs.h"

#include "config/PreferencesFixture.h"
#include "settings/PaneHost.h"
#include "settings/WindowTestSupport.h"
#include "support/FakeAppServices.h"
#include "support/FakeSettingsDialogs.h"
#include "support/FileAccessOverride.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace tv {
namespace {

using test::settle;
using test::WithoutFileAccessOverride;

// Makes the parent folders too, so one call builds a whole branch of a test tree. WriteOnly
// truncates, so writing an existing path replaces its content. The assertion returns from this
// helper only; the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The last line of every copy result.
QString keptNote(const QString& oldRoot) {
    return "Old data at " + oldRoot +
           " was NOT deleted. Verify the new location works, then remove the old folder yourself if you want.";
}

// Permission bits of the entry itself: lstat does not follow a symbolic link. A path that cannot
// be examined gives 01000000, which lies outside the 07777 mask and so equals no real mode; a
// missing file fails the comparison instead of passing by chance.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

// A file that cannot be opened reads as empty, the same as an empty file, so callers compare with
// non-empty text to prove that the file is there.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class StoragePanesTest : public test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        TV_REQUIRE_X();
        ASSERT_TRUE(temp.isValid());
        // The services hold plain pointers to the fixture's own fakes, which is why the fakes are
        // members living as long as the fixture.
        services.desktop = &desktop;
        services.dialogs = &dialogs;
    }
    // The widgets go first because the pane was built on the view model, and both go before the
    // base fixture takes down the settings they work with.
    void TearDown() override {
        host.reset();
        vm.reset();
        PreferencesFixture::TearDown();
    }

    QString folder(const QString& name) const { return temp.filePath(name); }

    // The data folder moved to `path` before the window opened, as a person did last time.
    void useDataFolder(const QString& path) { store.setDataDirectoryPath(path); }

    // The model is made on first use and kept for later calls, so two panes shown in one test
    // share it. A test that changes the stored folder between rounds resets vm first, to have a
    // model that starts on the new folder.
    QWidget* show(PreferencesSection section) {
        if (!vm) vm = std::make_unique<PreferencesViewModel>();
        return test::showPane(host, section, *vm, services);
    }

    // A missing widget is recorded as a non-fatal failure and null is returned, so a test that
    // goes on to use the pointer asserts on it first.
    template <class T = QWidget>
    T* find(const QString& name) {
        T* found = host->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // "Choose…" pressed with the folder the chooser answers.
    void choose(const QString& answer) {
        // Queued before the click, since the click is what makes the pane ask for a folder.
        dialogs.folderAnswers.push_back(answer);
        auto* button = find<QPushButton>("chooseDataFolder");
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }

    // An unset path reads as an empty string, which differs from the full paths the tests compare
    // with.
    QString stored() const { return store.dataDirectoryPath().value_or(QString()); }

    // The job is looked up by object name among the model's children, so a copy counts as running
    // until that object is gone. Without a model there is no copy.
    bool copying() const { return vm && vm->findChild<QObject*>("dataFolderCopyJob"); }
    // A copy runs on its own thread: its end, within a generous bound.
    void waitForCopy() {
        // If no job was started the condition holds at once, so this also serves answers that copy
        // nothing. A timeout is non-fatal, and the test's own checks still run. The settle
        // afterwards lets the pane handle what the job's end has queued.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !copying(); }, 30000));
        settle();
    }
    // "Choose…", "Copy", and the copy's end.
    void chooseAndCopy(const QString& answer) {
        // choose() has already let pending events run, so a job started by the click is there to
        // be waited for; looking too early would find none and return immediately.
        choose(answer);
        waitForCopy();
    }

    // Declared first and therefore destroyed last, after the members that may still refer to files
    // in it.
    QTemporaryDir temp;
    test::FakeDesktop desktop;
    test::FakeSettingsDialogs dialogs;
    PaneServices services;
    std::unique_ptr<PreferencesViewModel> vm;
    std::unique_ptr<QWidget> host;
};

// --- The chooser

TEST_F(StoragePanesTest, SameFolderOrCancelledChooserChangesNothing) {
    const QString old = folder("data");
    writeFile(old + "/history.json", "[]");
    useDataFolder(old);
    show(PreferencesSection::Storage);

    struct Case {
        const char* what;
        std::optional<QString> answer;
    };
    // Three spellings of the folder already in use, beside a cancelled chooser. For instance old +
    // "/../data" goes up to the temporary folder and back down into data, so a plain string
    // comparison would take it for a new folder.
    const Case cases[] = {
        {"cancelled", std::nullopt},
        {"dot component", temp.path() + "/./data"},
        {"trailing separator", old + "/"},
        {"parent and back", old + "/../data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case so that the check below speaks of this click alone. Comparing the
        // stored path would not notice the same value being written again.
        posted.clear();
        dialogs.folderAnswers.push_back(c.answer);
        QTest::mouseClick(find<QPushButton>("chooseDataFolder"), Qt::LeftButton);
        settle();
        EXPECT_TRUE(dialogs.alerts.isEmpty());
        EXPECT_FALSE(posted.contains(DataLocation::kOverrideKey));
        EXPECT_EQ(stored(), old);
    }
    // One chooser per case, four in all. This has to be fatal because the next lines index the
    // list.
    ASSERT_EQ(dialogs.asked.size(), 4);
    EXPECT_EQ(dialogs.asked[0].title, "Choose where Talvaron should store its data.");
    EXPECT_EQ(dialogs.asked[0].startFolders, QStringList{old});
}

TEST_F(StoragePanesTest, EmptyOrMissingOldFolderSwitchesWithoutAQuestion) {
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "empty" : "missing");
        const QString old = folder(exists ? "empty" : "missing");
        if (exists) QDir().mkpath(old);
        const QString chosen = folder(exists ? "fresh-a" : "fresh-b");
        useDataFolder(old);
        // Drops the model of the previous round, so the pane shown next starts from the folder
        // just stored.
        vm.reset();
        show(PreferencesSection::Storage);
        choose(chosen);
        EXPECT_TRUE(dialogs.alerts.isEmpty());
        EXPECT_EQ(stored(), chosen);
        EXPECT_FALSE(QFileInfo::exists(chosen));  // nothing copied, nothing made
    }
}

TEST_F(StoragePanesTest, CopyQuestionAnswersAsked) {
    const QString old = folder("data");
    writeFile(old + "/history.json", "old history");
    writeFile(old + "/audio/a.wav", "RIFF");
    // A hidden file at the top level, to show that the copy takes dot files along as well.
    writeFile(old + "/.hidden", "h");

    struct Case {
        int answer;
        bool switched;
        bool copied;
    };
    // The answer is the index of the button pressed: 0 copies and switches, 1 switches to a folder
    // left empty, 2 leaves everything as it was.
    const Case cases[] = {{0, true, true}, {1, true, false}, {2, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        useDataFolder(old);
        vm.reset();
        dialogs.alerts.clear();
        show(PreferencesSection::Storage);
        const QString chosen = folder(QStringLiteral("new-%1").arg(c.answer));
        dialogs.alertAnswers.push_back(c.answer);
        chooseAndCopy(chosen);

        // Only the first alert is certain at this point; the exact number depends on the answer
        // and is checked after the question's wording.
        ASSERT_GE(dialogs.alerts.size(), 1);
        const SettingsDialogs::Alert& question = dialogs.alerts[0];
        EXPECT_EQ(question.text, "Copy existing data to the new folder?");
        EXPECT_EQ(question.informativeText,
                  "Talvaron can copy your audio recordings, transcripts, vocabulary, and search index from\n\n" +
                      old + "\n\nto\n\n" + chosen +
                      QString::fromUtf8("\n\nThe old files will NOT be deleted \u2014 once you've confirmed the new "
                                        "location works, delete them yourself if you want."));
        EXPECT_EQ(question.buttons, (QStringList{"Copy", "Don't Copy (start empty)", "Cancel"}));
        EXPECT_EQ(question.defaultButton, 0);
        EXPECT_EQ(question.cancelButton, 2);

        EXPECT_EQ(stored(), c.switched ? chosen : old);
        EXPECT_EQ(QFileInfo::exists(chosen + "/audio/a.wav"), c.copied);
        EXPECT_EQ(QFileInfo::exists(chosen + "/.hidden"), c.copied);
        // The result only after a copy.
        ASSERT_EQ(dialogs.alerts.size(), c.copied ? 2 : 1);
        if (c.copied) {
            // Items are the top-level entries: history.json, audio and .hidden make 3. A folder
            // counts once, however many files it holds.
            EXPECT_EQ(dialogs.alerts[1].text, "Copied 3 items to the new location.");
        }
        EXPECT_EQ(readFile(old + "/history.json"), "old history");
    }
}

TEST_F(StoragePanesTest, ExistingItemIsSkippedAndKeptTheRestCopied) {
    const QString old = folder("data");
    const QString chosen = folder("synced");
    writeFile(old + "/history.json", "old history");
    writeFile(old + "/transcripts/x.json", "{}");
    writeFile(chosen + "/history.json", "new history");
    // Without the marker this non-empty folder would be refused before any copy question, and the
    // skipping could not be reached.
    writeFile(chosen + "/" + DataFolder::kMarkerName, "");  // a folder of ours
    useDataFolder(old);
    show(PreferencesSection::Storage);
    // No alert answer is queued here, so the test relies on the fake dialogs answering with the
    // default button, "Copy".
    chooseAndCopy(chosen);

    ASSERT_EQ(dialogs.alerts.size(), 2);
    // Only transcripts counts as copied. history.json was there before and is listed as skipped,
    // and the marker appears in neither list.
    EXPECT_EQ(dialogs.alerts[1].text, "Copied 1 item to the new location.");
    EXPECT_EQ(dialogs.alerts[1].informativeText,
              "Copied: transcripts\nSkipped (already existed at destination): history.json\n\n" + keptNote(old));
    EXPECT_EQ(readFile(chosen + "/history.json"), "new history");
    EXPECT_EQ(readFile(old + "/history.json"), "old history");
    EXPECT_EQ(readFile(chosen + "/transcripts/x.json"), "{}");
    EXPECT_EQ(stored(), chosen);
}

TEST_F(StoragePanesTest, OneUnreadableItemIsOneErrorAndTheSwitchStillHappens) {
    const QString old = folder("data");
    const QString chosen = folder("new");
    writeFile(old + "/history.json", "[]");
    writeFile(old + "/vocabulary.txt", "words");
    writeFile(old + "/word_replacements.txt", "a -> b");
    // Takes every permission away, so that opening this one file for reading fails while its
    // neighbours stay readable.
    QFile::setPermissions(old + "/vocabulary.txt", QFileDevice::Permissions());
    useDataFolder(old);
    show(PreferencesSection::Storage);

    // The copy's threads start from this one, and take its capabilities.
    const WithoutFileAccessOverride unprivileged;
    // Where the file can be read in spite of its mode, the expected error could not arise, so the
    // test is skipped rather than failed.
    if (QFile(old + "/vocabulary.txt").open(QIODevice::ReadOnly)) GTEST_SKIP() << "the file stays readable here";
    chooseAndCopy(chosen);

    ASSERT_EQ(dialogs.alerts.size(), 2);
    // word_replacements.txt comes after the failing file in name order and is still copied, so one
    // error does not end the pass, nor does it prevent the switch.
    EXPECT_EQ(dialogs.alerts[1].text, "Copy completed with 1 error.");
    EXPECT_EQ(dialogs.alerts[1].informativeText,
              "Copied: history.json, word_replacements.txt\nFailed:\n  - vocabulary.txt: Permission denied\n\n" +
                  keptNote(old));
    EXPECT_EQ(stored(), chosen);
}

TEST_F(StoragePanesTest, FolderInsideTheOldOneIsNotCopiedIntoItself) {
    const QString old = folder("data");
    writeFile(old + "/history.json", "[]");
    writeFile(old + "/backup/old.txt", "x");
    // The new folder lies inside backup, itself an item of the old folder. Copying backup would
    // descend into the destination and meet its own output.
    const QString chosen = old + "/backup/current";
    useDataFolder(old);
    show(PreferencesSection::Storage);
    chooseAndCopy(chosen);

    ASSERT_EQ(dialogs.alerts.size(), 2);
    EXPECT_EQ(dialogs.alerts[1].text, "Copied 1 item to the new location.");
    EXPECT_TRUE(dialogs.alerts[1].informativeText.startsWith(
        "Copied: history.json\nSkipped (already existed at destination): backup\n"));
    // backup is left out as a whole, old.txt included, so the new folder holds just the marker and
    // the one copied file.
    EXPECT_EQ(QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{DataFolder::kMarkerName, "history.json"}));
    EXPECT_EQ(stored(), chosen);
}

// A folder of the user's, not empty and without our marker, is refused with why and what to choose
// instead: no copy question, no switch, nothing written there. Ours (marked), empty or missing
// ones are taken.
TEST_F(StoragePanesTest, FolderOfTheUsersIsRefusedWithWhyAndNothingWrittenThere) {
    const QString old = folder("data");
    writeFile(old + "/history.json", "old history");
    writeFile(folder("synced/history.json"), "their history");
    writeFile(folder("synced/audio/memo.wav"), "RIFF");
    writeFile(folder("hidden-only/.directory"), "[Desktop Entry]");
    writeFile(folder("plain-file"), "x");
    writeFile(folder("ours/") + DataFolder::kMarkerName, "");
    writeFile(folder("ours/history.json"), "[]");
    QDir().mkpath(folder("empty"));

    struct Case {
        const char* name;
        bool taken;
    };
    // The less obvious refusals: hidden-only has nothing but a dot file yet counts as not empty,
    // and plain-file is no folder at all. "missing" is deliberately not created above.
    const Case cases[] = {{"synced", false}, {"hidden-only", false}, {"plain-file", false},
                          {"ours", true},    {"empty", true},        {"missing", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useDataFolder(old);
        vm.reset();
        dialogs.alerts.clear();
        show(PreferencesSection::Storage);
        const QString chosen = folder(c.name);
        // Taken before the click to compare with afterwards. Hidden entries are included so that a
        // dot file written into a refused folder would show. For a path that is no folder the list
        // is simply empty.
        const QStringList before = QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        dialogs.alertAnswers.push_back(1);  // "Don't Copy", should the question come
        choose(chosen);

        // One alert in either outcome: the copy question for a folder that is taken, the refusal
        // for one that is not. A refused folder must not lead to the question as well.
        ASSERT_EQ(dialogs.alerts.size(), 1);
        EXPECT_EQ(stored(), c.taken ? chosen : old);
        if (c.taken) {
            EXPECT_EQ(dialogs.alerts[0].text, "Copy existing data to the new folder?");
            continue;
        }
        EXPECT_EQ(dialogs.alerts[0].text, "This folder cannot hold Talvaron's data.");
        EXPECT_TRUE(dialogs.alerts[0].informativeText.contains(chosen)) << dialogs.alerts[0].informativeText.toStdString();
        EXPECT_TRUE(dialogs.alerts[0].informativeText.contains("Choose")) << dialogs.alerts[0].informativeText.toStdString();
        EXPECT_EQ(QDir(chosen).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }
    EXPECT_EQ(readFile(folder("synced/history.json")), "their history");
}

// --- While dictations run

TEST_F(StoragePanesTest, CopyIsRefusedWhileADictationRecordsOrIsBeingFinished) {
    const QString old = folder("data");
    const QString chosen = folder("new");
    writeFile(old + "/audio/a.wav", "RIFF");
    int flushes = 0;
    services.dictationActive = [] { return true; };
    services.flushDataFolder = [&] { ++flushes; };
    useDataFolder(old);
    show(PreferencesSection::Storage);
    choose(chosen);

    // The copy question comes first and the refusal second, so dictation is checked after the
    // person has answered "Copy".
    ASSERT_EQ(dialogs.alerts.size(), 2);
    EXPECT_EQ(dialogs.alerts[1].text, "Talvaron is still dictating.");
    EXPECT_EQ(dialogs.alerts[1].informativeText,
              "The data folder can't be copied while a dictation is recording or being finished. Finish or cancel "
              "it, then choose the folder again.");
    EXPECT_FALSE(copying());
    EXPECT_FALSE(QFileInfo::exists(chosen));
    EXPECT_EQ(stored(), old);
    // The refusal comes before the flush, so a running dictation's data is not touched for a copy
    // that will not happen.
    EXPECT_EQ(flushes, 0);
}

// A dictation that starts during the copy: the switch waits for it, then brings over what it
// wrote (a new recording, a rewritten history); or Cancel while it waits keeps the old folder.
TEST_F(StoragePanesTest, ADictationDuringTheCopyIsWaitedForAndCopiedOrTheWaitCancelled) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "waited for");
        const QString old = folder(cancel ? "data-c" : "data-w");
        const QString chosen = folder(cancel ? "new-c" : "new-w");
        writeFile(old + "/audio/a.wav", "RIFF a");
        writeFile(old + "/history.json", "[]");
        // The refusal check passes; from the copy on, a dictation runs until told.
        int asked = 0;
        bool dictating = true;
        int flushes = 0;
        // The first call raises asked to 1 and reports no dictation, which lets the copy begin.
        // From the second call on, asked is above 1 and the result is whatever dictating says.
        // This depends on the pane asking exactly once before it starts to copy.
        services.dictationActive = [&] { return ++asked > 1 && dictating; };
        services.flushDataFolder = [&] { ++flushes; };
        useDataFolder(old);
        vm.reset();
        dialogs.alerts.clear();
        show(PreferencesSection::Storage);
        choose(chosen);

        auto* status = find<QLabel>("dataFolderCopyStatus");
        ASSERT_NE(status, nullptr);
        // Once this text shows, the first pass is over, so the files written below are certain to
        // have been missed by it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return status->isVisible() && status->text() == QString::fromUtf8("Waiting for the dictation to finish\u2026"); },
            30000));
        EXPECT_FALSE(find<QPushButton>("chooseDataFolder")->isEnabled());
        // While waiting, the old folder is still the one in use, which is why the dictation's
        // files land there and have to be fetched later.
        EXPECT_EQ(stored(), old);
        // What the dictation writes meanwhile.
        writeFile(old + "/audio/b.wav", "RIFF b, the whole recording");
        // Replaces a file the first pass has already copied, whereas b.wav is new inside a folder
        // already copied. A later pass that skipped whatever exists at the destination would miss
        // both.
        writeFile(old + "/history.json", "[\"the new entry\"]");

        if (cancel)
            QTest::mouseClick(find<QPushButton>("cancelDataFolderCopy"), Qt::LeftButton);
        else
            dictating = false;
        waitForCopy();

        // The question and the result, with no further alert for the wait or the additional
        // passes.
        ASSERT_EQ(dialogs.alerts.size(), 2);
        EXPECT_FALSE(status->isVisible());
        EXPECT_TRUE(find<QPushButton>("chooseDataFolder")->isEnabled());
        if (cancel) {
            EXPECT_EQ(dialogs.alerts[1].text, "Copy cancelled. Talvaron still uses the old folder.");
            // The two files of the first pass, a.wav and history.json. b.wav was written
            // afterwards and was not copied, so it is not counted.
            EXPECT_TRUE(dialogs.alerts[1].informativeText.startsWith("2 files (")) << dialogs.alerts[1].informativeText.toStdString();
            EXPECT_TRUE(dialogs.alerts[1].informativeText.contains(chosen));
            EXPECT_EQ(stored(), old);
            // Just the flush before the first pass; cancelling during the wait starts no other.
            EXPECT_EQ(flushes, 1);
        } else {
            // audio and history.json, each counted once although both were copied again after the
            // wait.
            EXPECT_EQ(dialogs.alerts[1].text, "Copied 2 items to the new location.");
            EXPECT_EQ(readFile(chosen + "/audio/b.wav"), "RIFF b, the whole recording");
            EXPECT_EQ(readFile(chosen + "/history.json"), "[\"the new entry\"]");
            EXPECT_EQ(stored(), chosen);
            // Before each pass: the first, the one after the wait, and the one that found no change.
            EXPECT_EQ(flushes, 3);
        }
    }
}

TEST_F(StoragePanesTest, SettingsFileRefusingTheNewPathIsNoSuccess) {
    const QString old = folder("data");
    const QString chosen = folder("new");
    writeFile(old + "/history.json", "[]");
    int asked = 0;
    bool hold = true;
    // The same first-call trick as above, here used to hold the job between the end of the copying
    // and the switch, so that the settings can be made unwritable at exactly that moment.
    services.dictationActive = [&] { return ++asked > 1 && hold; };
    useDataFolder(old);
    show(PreferencesSection::Storage);
    choose(chosen);
    auto* status = find<QLabel>("dataFolderCopyStatus");
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->text().startsWith("Waiting"); }, 30000));
    {
        // Blocked only after useDataFolder() has stored the old path, and until the job has ended,
        // so the write that fails is the one for the new path. The block's end lifts it again
        // before the stored value is checked.
        test::UnwritableSettingsFolder full;
        ASSERT_TRUE(full.blocked());
        hold = false;
        waitForCopy();
    }
    ASSERT_EQ(dialogs.alerts.size(), 2);
    EXPECT_EQ(dialogs.alerts[1].text, "Talvaron could not switch to the new folder.");
    EXPECT_TRUE(dialogs.alerts[1].informativeText.contains("could not be saved")) << dialogs.alerts[1].informativeText.toStdString();
    EXPECT_TRUE(dialogs.alerts[1].informativeText.endsWith("Talvaron keeps using " + old + "."));
    // Checks the folder actually in use as well as the stored value. Both sides are cleaned, so a
    // different spelling of the same path does not matter.
    EXPECT_EQ(QDir::cleanPath(DataLocation::rootDirectory()), QDir::cleanPath(old));
    EXPECT_EQ(stored(), old);
    // The copied files stay in the new folder when the switch fails; the copy is not rolled back.
    EXPECT_TRUE(QFileInfo::exists(chosen + "/history.json"));
}

// --- The copier itself

// 10,000 files, cancelled half-way from the progress report: it stops at once, the entry it was in
// is in no list, and the message counts what reached the new folder.
TEST(DataFolderCopierTest, CancelHalfWayStopsAtTheNextFileAndCountsWhatWasCopied) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString from = temp.filePath("old"), to = temp.filePath("new");
    writeFile(from + "/history.json", "[]");
    ASSERT_TRUE(QDir().mkpath(from + "/transcripts"));
    for (int i = 0; i < 10000; ++i) {
        // Padded to five digits, from 00000.json to 09999.json, so name order and number order
        // agree.
        QFile f(from + QStringLiteral("/transcripts/%1.json").arg(i, 5, 10, QLatin1Char('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    DataFolderCopier copier(from, to);
    qint64 totalSeen = 0;
    copier.onProgress = [&](const DataFolderCopyProgress& p) {
        totalSeen = p.totalFiles;
        // Set from within the progress report, so the stop falls at an exact count without relying
        // on timing. File 5,000 is history.json plus 4,999 transcripts.
        if (p.files == 5000) copier.cancel = true;
    };
    copier.copy();

    const DataFolderCopySummary& summary = copier.summary();
    EXPECT_TRUE(summary.cancelled);
    // The 10,000 transcripts and history.json. The total covers the whole job, including the files
    // not reached.
    EXPECT_EQ(totalSeen, 10001);
    EXPECT_EQ(summary.files, 5000);
    // transcripts was under way when the copy stopped, so it is not listed as copied, though 4,999
    // of its files are there. Being cut short is no failure either.
    EXPECT_EQ(summary.copied, QStringList{"history.json"});
    EXPECT_TRUE(summary.failed.isEmpty());
    qint64 onDisk = 0;
    // Counts files at any depth. The filter has no QDir::Hidden, so hidden entries stay out of the
    // number.
    for (QDirIterator it(to, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++onDisk;
    EXPECT_EQ(onDisk, 5000);
    EXPECT_EQ(DataFolder::refusalToUse(to), std::nullopt) << "a copy cut short must leave a folder that may be chosen again";
    EXPECT_TRUE(cancelledCopyDetails(summary, from, to).startsWith("5,000 files ("))
        << cancelledCopyDetails(summary, from, to).toStdString();
}

// The index is copied whole while the application's index holds it open with commits still in its
// log, and none of the log's files come along; a closed index is copied without leaving any behind.
TEST(DataFolderCopierTest, IndexIsCopiedWholeWithoutItsLogFiles) {
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "open" : "closed");
        QTemporaryDir temp;
        ASSERT_TRUE(temp.isValid());
        const QString from = temp.filePath("old"), to = temp.filePath("new");
        // Opens in a folder that nothing here has created, so the index makes it. Declared after
        // temp, it is closed before the temporary folder is removed.
        auto running = std::make_unique<TranscriptSearchIndex>(from + "/index.sqlite");
        ASSERT_TRUE(running->isOpen());
        for (int i = 0; i < 50; ++i) {
            TranscriptMetadata r;
            r.id = QUuid::createUuid();
            r.createdAt = QDateTime::currentDateTimeUtc();
            r.rawText = QStringLiteral("entry %1").arg(i);
            ASSERT_TRUE(running->upsert(r));
        }
        // Makes sure the case is real: in write-ahead logging, commits can sit in the -wal file
        // before reaching the main one, and copying index.sqlite byte for byte would lose them.
        ASSERT_TRUE(QFileInfo::exists(from + "/index.sqlite-wal"));
        if (!open) running.reset();
        // Taken after the possible close, since closing SQLite's last connection normally removes
        // the log files. The source must show the same names after the copy.
        const QStringList before = QDir(from).entryList(QDir::Files | QDir::Hidden);

        const DataFolderCopySummary summary = copyDataFolder(from, to);
        EXPECT_EQ(summary.copied, QStringList{"index.sqlite"});
        EXPECT_TRUE(summary.failed.isEmpty());
        // Marked as ours before the copy, which does not count the marker as an item.
        EXPECT_EQ(QDir(to).entryList(QDir::Files | QDir::Hidden), (QStringList{DataFolder::kMarkerName, "index.sqlite"}));
        EXPECT_EQ(QDir(from).entryList(QDir::Files | QDir::Hidden), before);
        // Opened only after both folders were listed, because opening the index can itself create
        // log files beside it. All 50 entries have ids of their own, so 50 rows means none was
        // lost.
        EXPECT_EQ(TranscriptSearchIndex(to + "/index.sqlite").rowCount(), 50);
    }
}

// --- What the pane shows, and its other two buttons

TEST_F(StoragePanesTest, DefaultThenOverrideThenResetToDefault) {
    show(PreferencesSection::Storage);
    auto* path = find<QLabel>("currentPath");
    auto* reset = find<QPushButton>("resetDataFolder");
    auto* note = find("dataFolderOverride");
    ASSERT_TRUE(path && reset && note);
    EXPECT_EQ(path->text(), DataLocation::defaultRootDirectory() + "  (default)");
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_FALSE(note->isVisible());

    // An untidy path on purpose, to tell a label showing the stored text from one showing a
    // cleaned path.
    const QString chosen = folder("a/./b");
    choose(chosen);  // the default folder holds nothing yet
    path->repaint();
    EXPECT_EQ(path->text(), chosen);  // as stored, not cleaned
    EXPECT_TRUE(reset->isEnabled());
    EXPECT_TRUE(note->isVisible());

    // Gives the folder some content, so the last check can show that a reset changes the setting
    // and leaves the data where it is.
    writeFile(folder("a/b/history.json"), "[]");
    QTest::mouseClick(reset, Qt::LeftButton);
    settle();
    path->repaint();
    EXPECT_EQ(raw(DataLocation::kOverrideKey), "");
    EXPECT_EQ(path->text(), DataLocation::defaultRootDirectory() + "  (default)");
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_TRUE(QFileInfo::exists(folder("a/b/history.json")));
}

TEST_F(StoragePanesTest, LongPathTakesAtMostTwoLinesAndKeepsItsWholeText) {
    // Sixty times "nested/" is 420 characters, and "data" makes 424 before the temporary folder's
    // own path is added, far more than two lines hold.
    const QString deep = folder(QString("nested/").repeated(60) + "data");
    useDataFolder(deep);
    show(PreferencesSection::Storage);
    auto* path = find<QLabel>("currentPath");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->text(), deep);
    // Two text lines plus 16 pixels. The label keeps the full text while limiting its height, and
    // the next check makes sure the path does not push the pane wider than its host.
    EXPECT_EQ(path->height(), 2 * path->fontMetrics().lineSpacing() + 16);
    EXPECT_LE(host->findChild<QWidget*>("pane.storage")->width(), host->width());
}

TEST_F(StoragePanesTest, RevealCreatesTheFolderOpenDataFolderDoesNot) {
    const QString root = folder("not-yet");
    useDataFolder(root);
    show(PreferencesSection::DataPrivacy);
    // Has to come before Reveal, which would create the folder and hide whether this button does
    // so too.
    QTest::mouseClick(find<QPushButton>("openDataFolder"), Qt::LeftButton);
    settle();
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(root)});
    EXPECT_FALSE(QFileInfo::exists(root));

    show(PreferencesSection::Storage);
    QTest::mouseClick(find<QPushButton>("revealDataFolder"), Qt::LeftButton);
    settle();
    // The list was not cleared, so the first button's request is still at index 0 and Reveal's is
    // at index 1.
    EXPECT_EQ(desktop.opened.size(), 2);
    EXPECT_EQ(desktop.opened.value(1), QUrl::fromLocalFile(root));
    EXPECT_TRUE(QFileInfo(root).isDir());
}

// Under a umask of 022 what the pane and an export make is private all the same: the folder Reveal
// makes, marked as a data folder; the copy's index, which SQLite's backup makes (a copy cancelled
// before the switch leaves it as made); the metadata folder an export makes.
TEST_F(StoragePanesTest, WhatItMakesIsPrivateWhateverTheUmask) {
    const QString source = folder("source");
    // A temporary object, closed at the end of the statement, so the copy below works on an index
    // nobody holds open.
    ASSERT_TRUE(TranscriptSearchIndex(source + "/index.sqlite").isOpen());
    writeFile(source + "/history.json",
              R"([{"id": "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "createdAt": "2025-01-31T09:05:07Z", "text": "kept"}])");
    const struct {
        const char* what;
        std::function<void()> make;
        QMap<QString, unsigned> modes;  // under the temporary folder
    } rows[] = {
        {"reveal",
         [&] {
             useDataFolder(folder("reveal/data"));
             show(PreferencesSection::Storage);
             QTest::mouseClick(find<QPushButton>("revealDataFolder"), Qt::LeftButton);
         },
         {{"reveal", 0700}, {"reveal/data", 0700}, {QString("reveal/data/") + DataFolder::kMarkerName, 0600}}},
        {"copy", [&] { EXPECT_TRUE(copyDataFolder(source, folder("copy/new")).failed.isEmpty()); },
         {{"copy", 0700}, {"copy/new", 0700}, {"copy/new/index.sqlite", 0600}}},
        {"export",
         [&] {
             // The metadata folder does not exist beforehand, so the single exported entry comes
             // from history.json. The export still creates that folder, and its mode is checked
             // too.
             EXPECT_EQ(writeHistoryExport(HistoryExportFormat::Json, folder("export/data/transcripts"),
                                          source + "/history.json", folder("export/out/history.json"))
                           .count,
                       1);
         },
         {{"export/data", 0700}, {"export/data/transcripts", 0700}, {"export/out", 0700},
          {"export/out/history.json", 0600}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // With 022 a default folder would come out as 0755 and a default file as 0644, so 0700 and
        // 0600 can only come from modes set on purpose. The umask belongs to the whole process and
        // is put back before the checks, whose failure must not leave it changed.
        const mode_t before = ::umask(022);
        row.make();
        ::umask(before);
        for (auto it = row.modes.begin(); it != row.modes.end(); ++it)
            EXPECT_EQ(modeOf(folder(it.key())), it.value()) << it.key().toStdString();
    }
}

TEST_F(StoragePanesTest, DataPrivacyPathsFollowTheFolderAtTheNextPaint) {
    show(PreferencesSection::DataPrivacy);
    auto* audio = find<QLabel>("audioArchive.detail");
    auto* metadata = find<QLabel>("transcriptMetadata.detail");
    ASSERT_TRUE(audio && metadata);
    const QString standard = DataLocation::defaultRootDirectory();
    EXPECT_EQ(audio->text(), "Recorded WAV files are stored under " + standard + "/audio.");
    EXPECT_EQ(metadata->text(),
              "Per-recording JSON and the SQLite search index are local files under " + standard + ".");

    // Written by another writer than this window's model: only a repaint can notice.
    const QString moved = folder("moved");
    // Stored with a trailing slash, yet the texts expected below have a single one before "audio",
    // so these labels tidy the path, unlike the current-path label of the storage pane.
    storeRaw(DataLocation::kOverrideKey, moved + "/");
    // Each label takes up the new folder when it is painted itself, so both are repainted.
    // repaint() paints at once, without waiting for the event loop.
    audio->repaint();
    metadata->repaint();
    EXPECT_EQ(audio->text(), "Recorded WAV files are stored under " + moved + "/audio.");
    EXPECT_EQ(metadata->text(), "Per-recording JSON and the SQLite search index are local files under " + moved + ".");
}

// --- Keyboard

TEST_F(StoragePanesTest, TabVisitsTheButtonsInReadingOrder) {
    // With a folder of its own stored, the reset button is enabled. At the default it is disabled,
    // and Tab would pass it by.
    useDataFolder(folder("data"));
    show(PreferencesSection::Storage);
    auto* choose = find<QPushButton>("chooseDataFolder");
    ASSERT_NE(choose, nullptr);
    choose->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 2; ++i) {
        // The key goes to whatever holds the focus now, so each step starts where the last one
        // ended. Two presses after the starting button give three names.
        test::holdKey(QApplication::focusWidget(), Qt::Key_Tab);
        settle();
        visited.append(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(visited, (QStringList{"chooseDataFolder", "revealDataFolder", "resetDataFolder"}));
}

// The widget dialogs' alert, as the pane asks it: Return is "Copy", Esc is "Cancel".
TEST_F(StoragePanesTest, RealAlertAnswersReturnWithTheDefaultAndEscWithCancel) {
    const std::unique_ptr<SettingsDialogs> real = createWidgetDialogs();
    // An empty window serves as the alert's parent. It is kept in host so that TearDown() disposes
    // of it.
    host = std::make_unique<QWidget>();
    ASSERT_TRUE(test::showAndActivate(host.get()));
    SettingsDialogs::Alert alert;
    alert.title = "Talvaron";
    alert.text = "Copy existing data to the new folder?";
    alert.buttons = {"Copy", "Don't Copy (start empty)", "Cancel"};
    alert.defaultButton = 0;
    alert.cancelButton = 2;

    for (const auto& [key, expected] : {std::pair{Qt::Key_Return, 0}, std::pair{Qt::Key_Escape, 2}}) {
        SCOPED_TRACE(expected);
        // alert() does not return until it is answered, so the key press is scheduled beforehand
        // and runs inside the dialog's own event loop. The binding is copied into k because a
        // C++17 lambda cannot capture a structured binding by name.
        QTimer::singleShot(0, [k = key] {
            ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 3000));
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_TRUE(QTest::qWaitForWindowActive(box, 3000));
            // Sent to the focused widget, as a real key press would be, or to the box itself if
            // nothing has the focus.
            test::holdKey(QApplication::focusWidget() ? QApplication::focusWidget() : box, k);
        });
        EXPECT_EQ(real->alert(host.get(), alert), expected);
    }
}

// --- A section chosen (a tray message) while a pane's own dialog is open

TEST_F(StoragePanesTest, ASectionChosenWhileAPanesDialogIsOpenWaitsUntilItClosed) {
    const QString old = folder("data");
    writeFile(old + "/history.json", "h");
    struct Case {
        const char* name;
        PreferencesSection section;
        const char* button;
        std::function<void()> answers;
        int dialogs;  // asked one after the other, each with the tray message arriving meanwhile
    };
    // Both rows open two dialogs in a row, so a change of section let through between the first
    // and the second would be noticed. In the second row a history file is offered as an
    // application, which brings up the refusal.
    const Case cases[] = {
        {"Storage: the chooser, then the copy question", PreferencesSection::Storage, "chooseDataFolder",
         [&] {
             dialogs.folderAnswers.push_back(folder("new"));
             dialogs.alertAnswers.push_back(2);  // Cancel
         },
         2},
        {"Smart Routing: Add App, then its refusal", PreferencesSection::SmartRouting, "addApp",
         [&] { dialogs.openAnswers.push_back(old + "/history.json"); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useDataFolder(old);
        vm = std::make_unique<PreferencesViewModel>();
        PreferencesWindow window([this](PreferencesSection s) { return makeSettingsPane(s, *vm, services); });
        window.resize(820, 600);
        ASSERT_TRUE(test::showAndActivate(&window));
        window.select(c.section);
        settle();
        // Becomes null when the pane is destroyed, so it can tell a pane that was kept from one
        // that was replaced, even by another at the same address.
        const QPointer<QWidget> pane = window.pane();
        auto* button = pane->findChild<QPushButton*>(c.button);
        ASSERT_NE(button, nullptr);

        int opened = 0;
        // Runs while each dialog is open and asks for another section at that moment. Replacing
        // the pane then would delete the widget whose click handler is still on the stack.
        dialogs.whileOpen = [&] {
            ++opened;
            window.select(PreferencesSection::General);
            QTest::qWait(150);  // the dialog's own loop turns; the change waits for it
            EXPECT_EQ(window.pane(), pane.data());
            EXPECT_EQ(window.section(), c.section);
        };
        c.answers();
        QTest::mouseClick(button, Qt::LeftButton);
        // The hook refers to this round's window and counter, so it is removed before they go out
        // of scope.
        dialogs.whileOpen = {};
        EXPECT_EQ(opened, c.dialogs);
        // The postponed change arrives through the event loop after the click has returned, so it
        // is waited for. By then the old pane must be gone as well.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.section() == PreferencesSection::General; }, 5000));
        EXPECT_TRUE(pane.isNull());
        EXPECT_EQ(window.pane()->objectName(), "pane.general");
    }
}

}  // namespace
}  // namespace tv
