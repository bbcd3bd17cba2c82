/*
 * Drives the History and Stats settings panes as a user would, and calls the export writer, the
 * duration and summary texts and the stats loader directly. The fixture points the stored data
 * folder override at a temporary folder; a test then fills the metadata folder or history.json,
 * calls show() to build a pane over the shared view model, and presses its buttons. File dialogs
 * are answered from a list set beforehand, and changed preferences are read from the posted list.
 * Exports and stats loads finish later than the call that starts them, so the tests wait for them
 * or complete them by hand. The default locale is process-wide, so whoever sets it puts the system
 * one back.
 */
#include "app/StatsLoader.h"
#include "base/NotificationCenter.h"
#include "config/DataLocation.h"
#include "base/Notifications.h"
#include "history/TranscriptHistory.h"
#include "history/TranscriptMetadataStore.h"
#include "settings/PreferencesViewModel.h"
#include "settings/panes/HistoryExport.h"
#include "settings/panes/HistoryFormatting.h"
#include "settings/panes/SettingsPanes.h"
#include "settings/panes/StatsPane.h"

#include "config/PreferencesFixture.h"
#include "settings/WindowTestSupport.h"
#include "support/FakeSettingsDialogs.h"
#include "support/FileSizeLimit.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include <sys/stat.h>
#include <memory>

namespace tv {
namespace {

using test::find;
using test::holdKey;
using test::settle;

// Local time, so that the text form's stamps do not depend on the machine's zone.
QDateTime at(int day, int hour, int minute = 0) { return QDateTime(QDate(2024, 3, day), QTime(hour, minute, 2)); }

// An empty polished text is allowed and matters to several tests, because exports and word counts
// then use the raw text. Each record gets a new id, so two with the same time and text are still
// two files.
TranscriptMetadata record(const QDateTime& when, const QString& raw, const QString& polished, double seconds = 30) {
    TranscriptMetadata r;
    r.id = QUuid::createUuid();
    r.createdAt = when;
    r.durationSeconds = seconds;
    r.rawText = raw;
    r.polishedText = polished;
    r.audioFilename = QStringLiteral("rec-%1.wav").arg(r.id.toString(QUuid::WithoutBraces));
    return r;
}

// Built by position, so the order of these values must follow the members of
// TranscriptHistory::Entry.
TranscriptHistory::Entry entry(const QDateTime& when, const QString& text) {
    return {QUuid::createUuid(), when, text, std::nullopt, std::nullopt, 12.0};
}

// A file that cannot be opened gives the same empty result as an empty file, so compare with
// expected contents rather than testing for emptiness.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A fresh data folder per test (the stored override), its stores and the panes in a window.
class HistoryStatsTest : public test::PreferencesFixture {
protected:
    // The base runs first because storeRaw needs its settings. The US locale fixes the date, time
    // and number forms the tests spell out, such as "3/4/2024" and "1,234". The posted list is
    // emptied last, so that storing the override does not count as a change made by a pane.
    void SetUp() override {
        PreferencesFixture::SetUp();
        TV_REQUIRE_X();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(data.isValid());
        storeRaw(QString::fromLatin1(DataLocation::kOverrideKey), data.path());
        services.dialogs = &dialogs;
        posted.clear();
    }
    // The window goes before the view model because its pane was made with a reference to that
    // model. The base goes last, once nothing here uses the settings any more.
    void TearDown() override {
        host.reset();
        vm.reset();
        QLocale::setDefault(QLocale::system());
        PreferencesFixture::TearDown();
    }

    QString metadataFolder() const { return QDir(data.path()).filePath(QStringLiteral("transcripts")); }
    // A failed ASSERT leaves just this helper, not the test that called it; the test goes on and
    // fails again at its own checks.
    void saveMetadata(const QList<TranscriptMetadata>& records) {
        const TranscriptMetadataStore store(metadataFolder(), [] { return true; });
        for (const auto& r : records) ASSERT_TRUE(store.save(r));
    }
    // Takes the list newest first and appends it from the back, so that the first element is
    // appended last, as it would be in real use. The limit of 500 is far above what the tests
    // save, so nothing is trimmed. A false result from append means success.
    void saveHistory(const QList<TranscriptHistory::Entry>& entries) {
        TranscriptHistory history(QDir(data.path()).filePath(QStringLiteral("history.json")), [] { return 500; });
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) ASSERT_FALSE(history.append(*it));
    }

    // A view model the test has already made is kept, which lets a test install its own stats
    // loader first. Otherwise one is made here, so whatever it should read from the settings must
    // be stored before this call.
    QWidget* show(PreferencesSection section) {
        if (!vm) vm = std::make_unique<PreferencesViewModel>();
        return test::showInHost(host, makeSettingsPane(section, *vm, services));
    }
    // A hidden label gives an empty string, so a leftover text that the user cannot see does not
    // pass for an outcome.
    QString status(QWidget* pane) {
        auto* label = find<QLabel>(pane, "exportStatus");
        return label && label->isVisible() ? label->text() : QString();
    }
    // The running export is found as a child object of the pane named "historyExportJob", and the
    // wait ends once that child is gone. A button that starts no export has no such child, so the
    // wait returns at once; copySummary relies on this.
    void press(QWidget* pane, const char* button) {
        auto* b = find<QPushButton>(pane, button);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
        // An export reads and writes on threads of its own: its end, within a generous bound.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->findChild<QObject*>("historyExportJob"); }, 30000));
        settle();
    }

    // An earlier export in `folder`, which a failed or cancelled one must leave as it is.
    static QString writeOldExport(const QString& folder) {
        // The folder is made first, since opening a file for writing does not create it. The bytes
        // are on disk when the function returns, because the QFile closes as it goes out of scope.
        // EXPECT is used since ASSERT cannot return from a function with a result.
        QDir().mkpath(folder);
        const QString target = QDir(folder).filePath(QStringLiteral("old.json"));
        QFile f(target);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[\"the old export\"]\n");
        return target;
    }

    // Members are destroyed from the last to the first, so the window goes before the view model,
    // the dialogs outlive the services that point to them, and the folder is removed at the very
    // end.
    QTemporaryDir data;
    test::FakeSettingsDialogs dialogs;
    PaneServices services;
    std::unique_ptr<PreferencesViewModel> vm;
    std::unique_ptr<QWidget> host;
};

// --- History

TEST_F(HistoryStatsTest, ExportPrefersMetadataFilesAndFallsBackToTheHistoryFile) {
    // With both sources present the two metadata records win and the history entry is not added to
    // them, so the count is 2 and not 3. With neither, the pane must say so without opening a
    // dialog.
    struct Case {
        const char* name;
        bool metadata;
        bool history;
        QString expectedStatus;  // "%1" is the chosen file's name
        bool asks;
    };
    const Case cases[] = {
        {"both", true, true, QStringLiteral("Saved 2 entries to %1."), true},
        {"history only", false, true, QStringLiteral("Saved 1 entry to %1."), true},
        {"neither", false, false, QString::fromUtf8("Nothing to export \u2014 history is empty."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one data folder, so what the case before saved has to go first, or
        // "history only" would still find metadata files.
        QDir(metadataFolder()).removeRecursively();
        QFile::remove(QDir(data.path()).filePath(QStringLiteral("history.json")));
        if (c.metadata) saveMetadata({record(at(4, 9), "raw a", "meta A"), record(at(3, 8), "raw b", "meta B")});
        if (c.history) saveHistory({entry(at(5, 10), "history only entry")});
        const QString target = QDir(data.path()).filePath(QStringLiteral("out-%1.json").arg(c.metadata));
        dialogs.asked.clear();
        dialogs.saveAnswers = {target};

        QWidget* pane = show(PreferencesSection::History);
        press(pane, "exportJSON");
        // The text of the "neither" case has no place marker, and calling arg() on such a string
        // makes Qt print a warning, hence the test for the percent sign.
        EXPECT_EQ(status(pane), c.expectedStatus.contains(u'%') ? c.expectedStatus.arg(QFileInfo(target).fileName())
                                                                 : c.expectedStatus);
        ASSERT_EQ(dialogs.asked.size(), c.asks ? 1 : 0);
        if (!c.asks) continue;
        EXPECT_EQ(dialogs.asked[0].title, QStringLiteral("Export Talvaron history"));
        const QJsonArray written = QJsonDocument::fromJson(readAll(target)).array();
        ASSERT_EQ(written.size(), c.metadata ? 2 : 1);
        // The two sources write different JSON: metadata records carry their text under
        // "polishedText", history entries under "text". "meta A" comes first because it is from
        // day 4 and "meta B" from day 3.
        EXPECT_EQ(written[0].toObject().value(c.metadata ? "polishedText" : "text").toString(),
                  c.metadata ? QStringLiteral("meta A") : QStringLiteral("history only entry"));
    }
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(HistoryStatsTest, TextExportIsTheBlocksNewestFirstWithoutAFinalLineFeed) {
    // The older record has no polished text: its raw text stands in.
    saveMetadata({record(at(3, 8, 5), QStringLiteral("older raw"), QString()),
                  record(at(4, 21, 30), QStringLiteral("ignored raw"), QString::fromUtf8("newer polished \u00e9"))});
    const QString target = QDir(data.path()).filePath(QStringLiteral("export.txt"));
    dialogs.saveAnswers = {target};
    // Taken before the press and compared down to the hour, so that the seconds spent building the
    // pane do not matter.
    const QDateTime pressed = QDateTime::currentDateTime();
    QWidget* pane = show(PreferencesSection::History);
    press(pane, "exportText");

    // Compared as bytes to fix the encoding too: \xc3\xa9 is the UTF-8 form of the accented e. A
    // blank line parts the blocks, and the 02 seconds come from at(). The day 4 record leads
    // although it was saved second.
    EXPECT_EQ(readAll(target), QByteArray("[3/4/2024 9:30:02 PM]\nnewer polished \xc3\xa9\n\n"
                                          "[3/3/2024 8:05:02 AM]\nolder raw"));
    EXPECT_EQ(status(pane), QStringLiteral("Saved 2 entries to export.txt."));
    // The proposed name carries the local time of the press and the format's extension.
    ASSERT_EQ(dialogs.asked.size(), 1);
    const QString proposed = QFileInfo(dialogs.asked[0].startFolders.value(0)).fileName();
    EXPECT_TRUE(proposed.startsWith(QStringLiteral("talvaron-history-") + pressed.toString("yyyyMMdd-HH")))
        << proposed.toStdString();
    EXPECT_TRUE(proposed.endsWith(QStringLiteral(".txt")));

    // A cancelled dialog keeps the last outcome.
    press(pane, "exportJSON");
    EXPECT_EQ(dialogs.asked.size(), 2);
    EXPECT_TRUE(dialogs.asked[1].startFolders.value(0).endsWith(QStringLiteral(".json")));
    EXPECT_EQ(status(pane), QStringLiteral("Saved 2 entries to export.txt."));
}

// A disk that fills during the export leaves the file that was there, no temporary file, and says
// why.
TEST_F(HistoryStatsTest, AnExportCutShortLeavesTheOldFileWhole) {
    const QString outFolder = QDir(data.path()).filePath(QStringLiteral("out"));
    // This body runs twice: the parent starts the same test again in a child process under the
    // size limit, and the child takes this branch. Its argument is the data folder and the target
    // joined by a bar. The child uses the parent's folder instead of its own, exports, reports the
    // status text and returns before the parent's part.
    if (const auto argument = test::limitedChildArgument()) {
        storeRaw(QString::fromLatin1(DataLocation::kOverrideKey), argument->section(u'|', 0, 0));
        dialogs.saveAnswers = {argument->section(u'|', 1)};
        QWidget* pane = show(PreferencesSection::History);
        press(pane, "exportJSON");
        test::report(status(pane));
        return;
    }
    QList<TranscriptMetadata> many;
    // Twenty records with 400 characters of text each make at least 8,000 bytes of JSON, well past
    // the 4,096 limit, while each metadata file alone stays small. With fewer or shorter records
    // the export could fit and the test would prove nothing.
    for (int i = 0; i < 20; ++i) many << record(at(4, 9, i), QString(200, u'x'), QString(200, u'y'));
    saveMetadata(many);
    const QString target = writeOldExport(outFolder);
    // The map holds names as well as contents, so the comparison at the end catches both a changed
    // old file and a temporary file left beside it.
    const QMap<QString, QByteArray> before = test::folderContents(outFolder);

    const test::LimitedRun run = test::runUnderFileSizeLimit(4096, data.path() + u'|' + target);
    ASSERT_TRUE(run.exitedCleanly) << qPrintable(run.output);
    // Must stop the test when there are no reports, since last() may not be called on an empty
    // list.
    ASSERT_FALSE(run.reports.isEmpty()) << qPrintable(run.output);
    EXPECT_TRUE(run.reports.last().startsWith(QStringLiteral("Save failed: "))) << qPrintable(run.reports.last());
    EXPECT_EQ(test::folderContents(outFolder), before);
}

// The streamed JSON is byte for byte the whole document the records make, newest first with ties
// in the listing's order; files that are not records (a folder, a pipe, another extension, bad
// JSON) are left out.
TEST_F(HistoryStatsTest, StreamedJsonExportIsTheWholeDocumentOfTheRecords) {
    // Segments, a language, quotes and a non-ASCII letter are put into one record so that escaping
    // and nested indentation are compared too, not just flat fields.
    TranscriptMetadata withSegments = record(at(4, 9), "raw a", QString::fromUtf8("polished \u00e9 \"quoted\""));
    withSegments.segments = {{0.0, 1.5, "one"}, {1.5, 3.0, "two"}};
    withSegments.language = QStringLiteral("fr");
    const QList<TranscriptMetadata> records = {record(at(3, 8), "older", ""), withSegments,
                                               record(at(5, 10), "newest", "N")};
    saveMetadata(records);
    const QDir folder(metadataFolder());
    ASSERT_TRUE(folder.mkpath(QStringLiteral("dir.json")));
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // here does. An export that went by the .json ending alone would hang on this entry, so the
    // kind of file has to be checked before opening.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("pipe.json"))).constData(), 0600), 0);
    for (const auto& [name, bytes] : {std::pair{"notes.txt", "{}"}, std::pair{"broken.json", "{not json"}}) {
        QFile f(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QJsonArray whole;
    // The records were listed as days 3, 4 and 5, so newest first means indexes 2, 1, 0.
    for (const int i : {2, 1, 0}) whole.append(TranscriptMetadataStore::toJson(records[i]));
    const QString target = QDir(data.path()).filePath(QStringLiteral("streamed.json"));

    // Called directly on the test's thread, without a pane or a dialog, and without a control
    // object, which is optional.
    const HistoryExportOutcome outcome = writeHistoryExport(HistoryExportFormat::Json, metadataFolder(),
                                                            QDir(data.path()).filePath("history.json"), target);
    EXPECT_EQ(outcome.count, 3);
    EXPECT_FALSE(outcome.failure);
    // A byte comparison ties the streamed output to Qt's indented form, including its spacing,
    // commas and final line feed. Changing how records are joined while streaming would show here
    // even if the JSON stayed valid.
    EXPECT_EQ(readAll(target), QJsonDocument(whole).toJson(QJsonDocument::Indented));
}

// A cancel while reading or while writing leaves the file that was there and no temporary file.
TEST_F(HistoryStatsTest, ACancelledExportLeavesNoPartialFile) {
    QList<TranscriptMetadata> many;
    // Minutes must stay within 0 to 59 for a valid QTime, so the times repeat after 60 records;
    // records 0 and 60 share one.
    for (int i = 0; i < 120; ++i) many << record(at(4, 9, i % 60), QString(500, u'x'), QString(500, u'y'));
    saveMetadata(many);
    const QString outFolder = QDir(data.path()).filePath(QStringLiteral("out"));
    const QString target = writeOldExport(outFolder);
    const QMap<QString, QByteArray> before = test::folderContents(outFolder);
    // Progress runs to twice the files: once reading, once writing.
    for (const qint64 stopAt : {50, 170}) {
        SCOPED_TRACE(stopAt);
        // With 120 files the progress runs to 240, so 50 falls in the reading half and 170 is 50
        // files into the writing half. The control is made anew for each stop, because a set
        // cancel flag would end the second run at its start.
        HistoryExportControl control;
        qint64 last = 0;
        // The callback is where the cancel is set, and it compares for equality, so progress must
        // be reported for each file: a report that jumped from 49 to 51 would never cancel.
        control.onProgress = [&](qint64 done, qint64) {
            last = done;
            if (done == stopAt) control.cancel = true;
        };
        const HistoryExportOutcome outcome = writeHistoryExport(HistoryExportFormat::Json, metadataFolder(),
                                                                QDir(data.path()).filePath("history.json"), target,
                                                                &control);
        EXPECT_TRUE(outcome.cancelled);
        // Records already read or written do not count when the export is cancelled; the outcome
        // reports 0, as the target was not replaced.
        EXPECT_EQ(outcome.count, 0);
        EXPECT_EQ(last, stopAt);  // stopped before the next file
        EXPECT_EQ(test::folderContents(outFolder), before);
    }
}

TEST_F(HistoryStatsTest, TheStepperShowsWithoutWritingAndMovesInTensWithinItsRange) {
    // The range is 10 to 500. From 50, two presses give 60 and 70 and two writes; from 490, the
    // first gives 500 and the other two change nothing, so one write is expected and not three.
    // The stored 5 and 505 lie outside the range and must not be pulled into it by showing the
    // pane.
    struct Case {
        int stored;
        Qt::Key key;
        int presses;
        int after;
        int writes;
    };
    const Case cases[] = {
        {5, Qt::Key_Down, 0, 5, 0},     // shown as stored, nothing written
        {505, Qt::Key_Down, 0, 505, 0},
        {50, Qt::Key_Up, 2, 70, 2},
        {490, Qt::Key_Up, 3, 500, 1},   // one step to the top, then nothing
        {10, Qt::Key_Down, 1, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        vm.reset();
        storeRaw("historyLimit", c.stored);
        // Emptied after the value is stored and before the pane is built, so that the check below
        // covers what showing the pane posts.
        posted.clear();
        QWidget* pane = show(PreferencesSection::History);
        EXPECT_TRUE(posted.isEmpty());
        auto* stepper = find<QSpinBox>(pane, "historyLimit.stepper");
        ASSERT_NE(stepper, nullptr);
        stepper->setFocus();
        for (int i = 0; i < c.presses; ++i) holdKey(stepper, c.key);
        settle();
        EXPECT_EQ(raw("historyLimit").toInt(), c.after);
        EXPECT_EQ(posted.count("historyLimit"), c.writes);
        if (c.writes > 0) {
            EXPECT_EQ(find<QLabel>(pane, "historyLimit.label")->text(),
                      QStringLiteral("Keep last %1 transcripts in the menu").arg(c.after));
        }
    }
}

TEST_F(HistoryStatsTest, TabVisitsEveryControlInReadingOrder) {
    saveMetadata({record(at(4, 9), "raw", "text")});
    vm = std::make_unique<PreferencesViewModel>();
    // The history source is left empty, because the record saved above already gives the loader
    // something to count.
    vm->onLoadStats = makeStatsLoader(vm.get(), [this] { return std::optional(metadataFolder()); }, {});
    struct Case {
        PreferencesSection section;
        QStringList order;
    };
    const Case cases[] = {
        {PreferencesSection::History,
         {"historyLimit.stepper", "writeTranscriptMetadata", "searchHistory", "exportJSON", "exportText"}},
        {PreferencesSection::Stats, {"copySummary"}},
    };
    for (const Case& c : cases) {
        QWidget* pane = show(c.section);
        QTRY_VERIFY_WITH_TIMEOUT(pane->findChild<QWidget*>(c.order.first())->isVisible(), 5000);
        // As many Tabs as there are controls bring the focus back to the start, so the first name
        // is expected again at the end. This also shows that no other control takes the focus
        // between the last and the first.
        EXPECT_EQ(test::tabVisits(pane->findChild<QWidget*>(c.order.first()), c.order.size()),
                  c.order + QStringList{c.order.first()});
    }
    EXPECT_TRUE(posted.isEmpty());
}

// --- Stats

TEST(StatsFormattingTest, FormatDuration) {
    // The values sit on both sides of the rounding points. 59.6 is below a minute, so it stays in
    // seconds and reads "60s". 89 seconds is 1.48 minutes and gives "1m", while 90 is 1.5 and
    // gives "2m". 3570 seconds is 59.5 minutes, which rounds to 60 and is then shown as "1h", not
    // "60m". A value that is not a number gives a dash.
    const std::pair<double, const char*> cases[] = {
        {0, "0s"},     {59.4, "59s"}, {59.6, "60s"}, {89, "1m"},     {90, "2m"},
        {3569, "59m"}, {3570, "1h"},  {5400, "1h 30m"}, {7200, "2h"}, {std::nan(""), "\u2014"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatDuration(seconds), QString::fromUtf8(text)) << seconds;
}

// Loads the test completes by hand, in any order.
struct HeldLoads {
    // The loader keeps the callback instead of calling it, so a load stays open until the test
    // calls the stored function. It captures this object's address, so the object must stay in
    // place for as long as loads may be asked for.
    PreferencesViewModel::StatsLoader loader() {
        return [this](std::function<void(const StatsSnapshot&)> done) { pending.push_back(std::move(done)); };
    }
    std::vector<std::function<void(const StatsSnapshot&)>> pending;
};

StatsSnapshot totals(int entries, double seconds, int words, QDateTime oldest, QDateTime newest) {
    return {entries, seconds, words, oldest, newest};
}

TEST_F(HistoryStatsTest, OnlyTheNewestOfOverlappingRefreshesLandsAndHidingDropsIt) {
    HeldLoads loads;
    vm = std::make_unique<PreferencesViewModel>();
    vm->onLoadStats = loads.loader();
    // The unchecked cast relies on makeSettingsPane returning a StatsPane for this section; it is
    // needed to reach snapshot().
    auto* pane = static_cast<StatsPane*>(show(PreferencesSection::Stats));
    ASSERT_EQ(loads.pending.size(), 1u);  // shown
    // A posted notification must start the refresh before post() returns, as the count is checked
    // with no settling in between.
    NotificationCenter::defaultCenter().post(Notifications::TranscriptHistoryDidChange);
    ASSERT_EQ(loads.pending.size(), 2u);

    const StatsSnapshot older = totals(1, 60, 10, at(3, 8), at(3, 9));
    const StatsSnapshot newer = totals(2, 600, 1234, at(3, 8), at(4, 9));
    loads.pending[1](newer);
    loads.pending[0](older);  // the first load ends last: dropped
    settle();
    EXPECT_EQ(pane->snapshot(), newer);
    EXPECT_EQ(find<QLabel>(pane, "paneSubtitle")->text(), QStringLiteral("Activity from 3/3/2024 to 3/4/2024."));
    EXPECT_EQ(find<QLabel>(pane, "wordsDictated.value")->text(), QStringLiteral("1,234"));
    // The first 38 characters are the sentence up to and including "from ", so the part after it
    // is left open.
    EXPECT_EQ(find<QLabel>(pane, "statsEntries")->text().left(38), QStringLiteral("Stats include 2 saved dictations from "));

    NotificationCenter::defaultCenter().post(Notifications::TranscriptMetadataDidChange);
    ASSERT_EQ(loads.pending.size(), 3u);
    // The window is hidden while the third load is still open, and its late result must not
    // replace the figures already held.
    host->hide();
    loads.pending[2](older);
    EXPECT_EQ(pane->snapshot(), newer);
}

// Time saved is the typing time at 40 words a minute less the time spoken, and not below zero.
// 4,000 words would take 100 minutes to type, less 1 minute spoken, which is 1h 39m. 100 words
// would take 150 seconds against 600 spoken, so 0s. Two times on the same day give one date in the
// subtitle. The fixture is not used here, so the test sets the locale itself.
TEST(StatsSummaryTest, SubtitleAndSummaryFollowTheTotals) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        StatsSnapshot snapshot;
        const char* subtitle;
        const char* summary;
    };
    const Case cases[] = {
        {StatsSnapshot::empty(), "Your dictation activity at a glance.",
         "Talvaron helped me dictate 0 words and save 0s vs typing."},
        // Slower than typing: nothing saved.
        {totals(1, 600, 100, at(3, 8), at(3, 23)), "Activity on 3/3/2024.",
         "Talvaron helped me dictate 100 words and save 0s vs typing."},
        {totals(3, 60, 4000, at(3, 8), at(9, 1)), "Activity from 3/3/2024 to 3/9/2024.",
         "Talvaron helped me dictate 4,000 words and save 1h 39m vs typing."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatsPane::rangeSubtitle(c.snapshot), QString::fromUtf8(c.subtitle));
        EXPECT_EQ(StatsPane::shareSummary(c.snapshot), QString::fromUtf8(c.summary));
    }
    QLocale::setDefault(QLocale::system());
}

TEST_F(HistoryStatsTest, CopySummaryLeavesOnlyPlainTextAndSaysCopied) {
    // Rich text is put on the clipboard first, so that a copy which merely added plain text beside
    // it would be noticed. The clipboard takes ownership of the data object.
    QGuiApplication::clipboard()->setMimeData([] {
        auto* d = new QMimeData;
        d->setHtml(QStringLiteral("<b>old</b>"));
        d->setText(QStringLiteral("old"));
        return d;
    }());
    HeldLoads loads;
    vm = std::make_unique<PreferencesViewModel>();
    vm->onLoadStats = loads.loader();
    QWidget* pane = show(PreferencesSection::Stats);
    // Completes the load asked for last, which is the one whose result the pane accepts. 50 words
    // in 30 seconds is 100 a minute; typing them at 40 a minute takes 75 seconds, so 45 are saved.
    loads.pending.back()(totals(1, 30, 50, at(3, 8), at(3, 8)));
    settle();
    EXPECT_EQ(find<QLabel>(pane, "averageSpeed.value")->text(), QStringLiteral("100 WPM"));
    press(pane, "copySummary");
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text(), QStringLiteral("Talvaron helped me dictate 50 words and save 45s vs typing."));
    EXPECT_FALSE(now->hasHtml());
    EXPECT_EQ(find<QLabel>(pane, "copyStatus")->text(), QStringLiteral("Copied"));
}

// The application's loader: the metadata files read on a worker, else the history, delivered on
// the GUI thread.
TEST_F(HistoryStatsTest, TheLoaderReadsMetadataFilesAndFallsBackToTheHistory) {
    const QList<TranscriptHistory::Entry> history{entry(at(5, 10), "one two three")};
    // Made on the test's thread, which is the GUI thread, so its thread() is what the delivery is
    // compared with.
    QObject owner;
    struct Case {
        const char* name;
        bool files;
        std::optional<QString> folder;
        int entries;
        int words;
    };
    // The polished text is counted when there is one, else the raw text: "a b" and "c d" make 4
    // words, and counting the raw "x" as well would give 5. In the "no store" case the files do
    // exist, but without a folder the loader must still turn to the history's 3 words.
    const Case cases[] = {
        {"metadata", true, metadataFolder(), 2, 4},
        {"empty folder", false, metadataFolder(), 1, 3},
        {"no store", true, std::nullopt, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(metadataFolder()).removeRecursively();
        QDir().mkpath(metadataFolder());
        if (c.files) saveMetadata({record(at(4, 9), "a b", ""), record(at(3, 9), "x", "c d")});
        const auto loader = makeStatsLoader(&owner, [&c] { return c.folder; }, [&history] { return history; });
        std::optional<StatsSnapshot> got;
        bool onGuiThread = false;
        // The callback writes to locals of this loop pass, so the pass has to wait for it before
        // they go out of scope.
        loader([&](const StatsSnapshot& s) {
            got = s;
            onGuiThread = QThread::currentThread() == owner.thread();
        });
        EXPECT_FALSE(got);  // never inside the call
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 5000);
        EXPECT_TRUE(onGuiThread);
        EXPECT_EQ(got->entryCount, c.entries);
        EXPECT_EQ(got->totalWords, c.words);
    }
}

}  // namespace
}  // namespace tv
