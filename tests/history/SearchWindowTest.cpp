#include "history/SearchHistoryViewModel.h"
#include "history/SearchHistoryWindowController.h"
#include "history/SearchResultRow.h"

#include "history/HistoryTestSupport.h"
#include "platform/Pasteboard.h"
#include "support/SessionGuard.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace tv {
namespace {

using test::record;

// The snippet as the row shows it: its match marks are drawn, not written.
QString unmarked(QString snippet) { return snippet.remove(QLatin1String("<<")).remove(QLatin1String(">>")); }

class SearchWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        index = std::make_shared<TranscriptSearchIndex>(dbPath());
        viewModel = std::make_shared<SearchHistoryViewModel>(index);
        controller = std::make_unique<SearchHistoryWindowController>(viewModel);
    }
    QString dbPath() const { return QDir(root.path()).filePath("index.sqlite"); }

    QWidget* window() const { return controller->window(); }
    QLineEdit* field() const { return window()->findChild<QLineEdit*>("searchField"); }
    QString countText() const { return window()->findChild<QLabel*>("indexCountLabel")->text(); }
    QString emptyText() const {
        auto* label = window()->findChild<QLabel*>("emptyMessage");
        return label->isVisible() ? label->text() : QString();
    }
    // The listed rows; kept rows that no hit needs are hidden.
    QList<SearchResultRow*> rows() const {
        QList<SearchResultRow*> listed;
        for (SearchResultRow* r : window()->findChildren<SearchResultRow*>("searchResultRow"))
            if (r->isVisibleTo(window())) listed << r;
        return listed;
    }
    SearchResultRow* row(const QString& polished) const {
        for (SearchResultRow* r : rows())
            if (r->result().polishedText == polished) return r;
        return nullptr;
    }
    template <typename T>
    static T* visibleChild(QWidget* parent, const char* name) {
        T* child = parent->findChild<T*>(name);
        return child && child->isVisibleTo(parent) ? child : nullptr;
    }
    void showAndWait() {
        controller->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    }
    // Lets the debounce elapse.
    static void pause() { QTest::qWait(SearchHistoryViewModel::kDebounceMs + 150); }
    // A key held as a person holds it.
    static void hold(QWidget* widget, Qt::Key key) {
        QTest::keyPress(widget, key);
        QTest::qWait(120);
        QTest::keyRelease(widget, key);
    }
    void retype(const QString& text) {
        field()->selectAll();
        if (text.isEmpty()) QTest::keyClick(field(), Qt::Key_Backspace);
        else QTest::keyClicks(field(), text);
        pause();
    }
    // Holds the index's worker in its refresh's callback: the index stays busy until letGo(), at
    // the latest at the end.
    struct HeldWorker {
        std::promise<void> release;
        bool released = false;
        void letGo() {
            if (!std::exchange(released, true)) release.set_value();
        }
        ~HeldWorker() { letGo(); }
    };
    std::unique_ptr<HeldWorker> holdWorker(const QString& folder) {
        auto held = std::make_unique<HeldWorker>();
        auto holding = std::make_shared<std::atomic<bool>>(false);
        index->refreshInBackground(folder, [holding, released = held->release.get_future().share()](bool) {
            *holding = true;
            released.wait();
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return holding->load(); }, 5000));
        return held;
    }
    int currentRow() const {
        const QList<SearchResultRow*> listed = rows();
        for (int i = 0; i < listed.size(); ++i)
            if (listed[i]->isCurrent()) return i;
        return -1;
    }

    QTemporaryDir root;
    std::shared_ptr<TranscriptSearchIndex> index;
    std::shared_ptr<SearchHistoryViewModel> viewModel;
    std::unique_ptr<SearchHistoryWindowController> controller;
};

TEST_F(SearchWindowTest, EmptyIndexShowsTypeToSearchWithFocusAndBlanksShowNoMatches) {
    TV_REQUIRE_SESSION();
    showAndWait();
    EXPECT_EQ(window()->windowTitle(), "Search History");
    EXPECT_EQ(QApplication::focusWidget(), field());
    EXPECT_EQ(countText(), "0 entries indexed");
    EXPECT_EQ(emptyText(), "Type to search");

    QTest::keyClicks(field(), "   ");
    pause();
    EXPECT_EQ(emptyText(), "No matches");
}

TEST_F(SearchWindowTest, SearchesAfterThePauseAndNotForTheTextSearchedLast) {
    TV_REQUIRE_SESSION();
    ASSERT_TRUE(index->upsert(record("hello there", "", "2024-03-01T10:00:00Z")));
    ASSERT_TRUE(index->upsert(record("goodbye", "", "2024-03-02T10:00:00Z")));
    showAndWait();
    EXPECT_EQ(rows().size(), 2);  // show() searched at once
    pause();

    QSignalSpy searches(viewModel.get(), &SearchHistoryViewModel::resultsChanged);
    QTest::keyClicks(field(), "hel");
    QCoreApplication::processEvents();
    EXPECT_EQ(searches.count(), 0) << "no search per keystroke";
    EXPECT_TRUE(QTest::qWaitFor([&] { return searches.count() == 1; }, 2000));
    EXPECT_EQ(rows().size(), 1);

    // A letter typed and erased before the pause ends leaves the text searched last.
    QTest::keyClick(field(), Qt::Key_L);
    QTest::keyClick(field(), Qt::Key_Backspace);
    pause();
    EXPECT_EQ(searches.count(), 1);
}

TEST_F(SearchWindowTest, RowsShowBadgeComparisonCopyAndRevealAsTheirResultAllows) {
    TV_REQUIRE_SESSION();
    const QString polished = QString("Polished text that is long. ").repeated(12);
    TranscriptMetadata changed = record(polished, QString("raw text ").repeated(12), "2024-03-03T10:00:00Z", "a.wav");
    TranscriptMetadata sameLength = record("abcd", "abce", "2024-03-02T10:00:00Z");
    TranscriptMetadata unchanged = record("same", "same", "2024-03-01T10:00:00Z");
    TranscriptMetadata noRaw = record("no raw", "", "2024-02-01T10:00:00Z");
    for (const auto& r : {changed, sameLength, unchanged, noRaw}) ASSERT_TRUE(index->upsert(r));

    std::unique_ptr<Pasteboard> pasteboard = createSystemPasteboard();
    ASSERT_TRUE(pasteboard);
    QStringList revealed;
    viewModel->onCopyEntry = [&](const QString& text) {
        pasteboard->clearContents();
        pasteboard->setString(text);
    };
    viewModel->onRevealAudio = [&](const QString& name) { revealed << name; };
    showAndWait();
    ASSERT_EQ(rows().size(), 4);

    EXPECT_EQ(row("abcd")->changeBadge(), QString::fromUtf8("\u0394+0"));
    EXPECT_EQ(SearchResultRow::changeBadgeText("abc", "ab"), QString::fromUtf8("\u0394-1"));
    for (const char* plain : {"same", "no raw"}) {
        EXPECT_EQ(row(plain)->changeBadge(), QString()) << plain;
        EXPECT_FALSE(visibleChild<QPushButton>(row(plain), "toggleRawButton")) << plain;
        EXPECT_FALSE(visibleChild<QPushButton>(row(plain), "revealButton")) << plain;
    }

    // Show ASR opens the comparison, and it stays open across a new search listing the row.
    auto* toggle = visibleChild<QPushButton>(row(polished), "toggleRawButton");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->text(), "Show ASR");
    EXPECT_FALSE(visibleChild<QLabel>(row(polished), "rawTextBox"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), "Hide ASR");
    EXPECT_EQ(visibleChild<QLabel>(row(polished), "rawTextBox")->text(), changed.rawText);
    QTest::keyClicks(field(), "polished");
    pause();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(visibleChild<QPushButton>(row(polished), "toggleRawButton")->text(), "Hide ASR");

    // Copy puts the whole polished text (not the snippet) on the clipboard, and only that.
    auto* html = new QMimeData;
    html->setHtml("<b>earlier</b>");
    html->setData("image/png", "png");
    QGuiApplication::clipboard()->setMimeData(html);
    QTest::mouseClick(visibleChild<QPushButton>(row(polished), "copyButton"), Qt::LeftButton);
    EXPECT_NE(row(polished)->result().snippet, polished);
    EXPECT_EQ(pasteboard->string(), polished);
    const QStringList formats = QGuiApplication::clipboard()->mimeData()->formats();
    EXPECT_FALSE(formats.contains("text/html") || formats.contains("image/png")) << qPrintable(formats.join(","));

    QTest::mouseClick(visibleChild<QPushButton>(row(polished), "revealButton"), Qt::LeftButton);
    EXPECT_EQ(revealed, QStringList{"a.wav"});
}

// A search hands its hits to the rows already made: nothing is created per keystroke, and a
// kept row shows only what its new hit has and acts on that hit.
TEST_F(SearchWindowTest, SearchesReuseTheRowsWithTheirNewHitsStateAndActions) {
    TV_REQUIRE_SESSION();
    ASSERT_TRUE(index->upsert(record("pear tart", "pear tarte", "2024-03-05T10:00:00Z", "p.wav")));
    ASSERT_TRUE(index->upsert(record("apple pie", "apple pies", "2024-03-04T10:00:00Z", "a.wav")));
    ASSERT_TRUE(index->upsert(record("apple jam", "", "2024-03-03T10:00:00Z")));
    ASSERT_TRUE(index->upsert(record("plum", "", "2024-03-02T10:00:00Z")));
    QStringList copied;
    QStringList revealed;
    viewModel->onCopyEntry = [&](const QString& text) { copied << text; };
    viewModel->onRevealAudio = [&](const QString& name) { revealed << name; };
    // A snippet under the pointer makes its selection helper; keep the pointer off the window.
    QCursor::setPos(0, 0);
    showAndWait();
    const QList<SearchResultRow*> made = rows();
    ASSERT_EQ(made.size(), 4);
    QTest::mouseClick(visibleChild<QPushButton>(made[0], "toggleRawButton"), Qt::LeftButton);
    ASSERT_TRUE(visibleChild<QLabel>(made[0], "rawTextBox"));
    // Counted once the open boxes are painted: a label makes its selection helper on first use.
    QTest::qWait(50);
    QWidget* list = window()->findChild<QWidget*>("resultsList");
    const qsizetype objects = list->findChildren<QObject*>().size();

    retype("apple");
    ASSERT_EQ(rows().size(), 2);
    EXPECT_EQ(rows(), made.mid(0, 2)) << "the first rows made take the new hits";
    SearchResultRow* pie = row("apple pie");
    SearchResultRow* jam = row("apple jam");
    ASSERT_TRUE(pie && jam);
    EXPECT_EQ(visibleChild<QPushButton>(pie, "toggleRawButton")->text(), "Show ASR");
    EXPECT_FALSE(visibleChild<QLabel>(pie, "rawTextBox")) << "the comparison belonged to the hit shown before";
    EXPECT_EQ(visibleChild<QLabel>(pie, "snippetLabel")->text(), unmarked(pie->result().snippet));
    EXPECT_EQ(jam->changeBadge(), QString());
    for (const char* gone : {"toggleRawButton", "revealButton"})
        EXPECT_FALSE(visibleChild<QWidget>(jam, gone)) << gone;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pie)->text(QAccessible::Name), "apple pie");
    QTest::mouseClick(visibleChild<QPushButton>(pie, "copyButton"), Qt::LeftButton);
    QTest::mouseClick(visibleChild<QPushButton>(pie, "revealButton"), Qt::LeftButton);
    QTest::mouseClick(visibleChild<QPushButton>(jam, "copyButton"), Qt::LeftButton);
    EXPECT_EQ(copied, (QStringList{"apple pie", "apple jam"}));
    EXPECT_EQ(revealed, QStringList{"a.wav"});

    retype("");
    ASSERT_EQ(rows(), made);
    // Dropped from the list, the pear's comparison closed.
    EXPECT_EQ(visibleChild<QPushButton>(row("pear tart"), "toggleRawButton")->text(), "Show ASR");
    EXPECT_EQ(list->findChildren<QObject*>().size(), objects) << "keystrokes made new objects";

    // The snippet under the pointer can be selected.
    QLabel* snippet = visibleChild<QLabel>(made[0], "snippetLabel");
    QTest::mouseMove(snippet);
    EXPECT_TRUE(QTest::qWaitFor([&] { return snippet->textInteractionFlags() & Qt::TextSelectableByMouse; }, 2000));
}

// The rows in sight are filled first, the rest right after: each listed row ends with its own hit,
// in the order found, and the kept rows no hit needs are hidden.
TEST_F(SearchWindowTest, RowsOutOfSightGetTheirHitsToo) {
    TV_REQUIRE_SESSION();
    for (int n = 0; n < 60; ++n) {
        TranscriptMetadata r = record(QString(n % 2 ? "pear %1" : "apple %1").arg(n));
        r.createdAt = r.createdAt.addSecs(n * 60);
        ASSERT_TRUE(index->upsert(r));
    }
    showAndWait();
    ASSERT_EQ(rows().size(), 60);
    for (const char* query : {"pear", "apple 5"}) {
        retype(query);
        const QList<SearchResultRow*> listed = rows();
        const auto& results = viewModel->results();
        ASSERT_EQ(listed.size(), results.size()) << query;
        for (int i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i]->result().id, results[i].id) << query << " row " << i;
            EXPECT_EQ(listed[i]->findChild<QLabel*>("snippetLabel")->text(), unmarked(results[i].snippet))
                << query << " row " << i;
        }
    }
}

TEST_F(SearchWindowTest, OpeningSearchesOnce) {
    TV_REQUIRE_SESSION();
    ASSERT_TRUE(index->upsert(record("hello there")));
    QSignalSpy searches(viewModel.get(), &SearchHistoryViewModel::resultsChanged);
    showAndWait();
    pause();
    EXPECT_EQ(searches.count(), 1);
    hold(field(), Qt::Key_Escape);
    ASSERT_FALSE(window()->isVisible());
    showAndWait();
    pause();
    EXPECT_EQ(searches.count(), 2);
    EXPECT_EQ(rows().size(), 1);
}

// The header's texts are painted: a long model name gives way with an ellipsis in the narrowest
// window, the whole name its tool tip, and a screen reader reads the header's texts.
TEST_F(SearchWindowTest, ALongModelNameIsCutWithItsWholeNameAsToolTip) {
    TV_REQUIRE_SESSION();
    const QString longModel = QString("very-long-model-name-").repeated(8) + "end";
    TranscriptMetadata cut = record("cut model", "cut modle", "2024-03-02T10:00:00Z", "a.wav");
    cut.modelName = longModel;
    cut.language = QStringLiteral("en");
    ASSERT_TRUE(index->upsert(cut));
    ASSERT_TRUE(index->upsert(record("short model", "", "2024-03-01T10:00:00Z")));
    window()->resize(window()->minimumSizeHint().expandedTo(window()->minimumSize()));
    showAndWait();
    ASSERT_EQ(rows().size(), 2);
    EXPECT_FALSE(window()->findChild<QScrollArea*>("resultsList")->horizontalScrollBar()->isVisible());
    const auto tip = [](SearchResultRow* row) { return row->findChild<QWidget*>("rowHeader")->toolTip(); };
    EXPECT_EQ(tip(row("cut model")), longModel);
    EXPECT_EQ(tip(row("short model")), QString());
    const QString read =
        QAccessible::queryAccessibleInterface(row("cut model")->findChild<QWidget*>("rowHeader"))->text(QAccessible::Name);
    for (const QString& part : {QStringLiteral("en"), QStringLiteral("none"), longModel, QString::fromUtf8("\u0394+0")})
        EXPECT_TRUE(read.contains(part)) << qPrintable(read);
}

// Up and Down in the field move the current hit within the list, Return copies it as its Copy
// button does, Esc closes the window.
TEST_F(SearchWindowTest, KeysMoveTheCurrentHitReturnCopiesItAndEscCloses) {
    TV_REQUIRE_SESSION();
    for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(index->upsert(record(text, "", "2024-03-01T10:00:00Z")));
    QStringList copied;
    viewModel->onCopyEntry = [&](const QString& text) { copied << text; };
    showAndWait();
    ASSERT_EQ(rows().size(), 3);
    EXPECT_EQ(currentRow(), 0);
    struct Step {
        Qt::Key key;
        int current;
    };
    for (const Step step : {Step{Qt::Key_Up, 0}, Step{Qt::Key_Down, 1}, Step{Qt::Key_Down, 2}, Step{Qt::Key_Down, 2},
                            Step{Qt::Key_Up, 1}}) {
        hold(field(), step.key);
        EXPECT_EQ(currentRow(), step.current) << "after key " << step.key;
        // A screen reader reads the current hit as the selected item of the list.
        for (int i = 0; i < rows().size(); ++i) {
            QAccessibleInterface* row = QAccessible::queryAccessibleInterface(rows()[i]);
            EXPECT_EQ(row->role(), QAccessible::ListItem);
            EXPECT_EQ(bool(row->state().selected), i == step.current) << "row " << i << " after key " << step.key;
        }
    }
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window());
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), "Search History");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(field())->text(QAccessible::Name), "Search transcripts");
    hold(field(), Qt::Key_Return);
    EXPECT_EQ(copied, QStringList{rows()[1]->result().polishedText});
    EXPECT_EQ(QApplication::focusWidget(), field());

    // A new search starts again at the first hit.
    retype("t");
    EXPECT_EQ(currentRow(), 0);

    // Esc also from a row's button, reached with Tab.
    visibleChild<QPushButton>(rows()[0], "copyButton")->setFocus();
    hold(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(window()->isVisible());
}

TEST_F(SearchWindowTest, ReopeningKeepsTheQueryRecountsAndReruns) {
    TV_REQUIRE_SESSION();
    ASSERT_TRUE(index->upsert(record("apple pie", "", "2024-03-01T10:00:00Z")));
    showAndWait();
    QTest::keyClicks(field(), "apple");
    pause();
    ASSERT_EQ(rows().size(), 1);

    // While open the count and the rows stand still.
    ASSERT_TRUE(index->upsert(record("apple tart", "", "2024-03-02T10:00:00Z")));
    pause();
    EXPECT_EQ(countText(), "1 entries indexed");
    EXPECT_EQ(rows().size(), 1);

    window()->close();
    EXPECT_FALSE(window()->isVisible());
    showAndWait();
    EXPECT_EQ(field()->text(), "apple");
    EXPECT_EQ(countText(), "2 entries indexed");
    EXPECT_EQ(rows().size(), 2);
    EXPECT_EQ(QApplication::focusWidget(), field());
}

// After the launch's rebuild the index is handed over again: the recount and the search run on a
// thread of their own and come later, unless a search ran meanwhile, whose rows are newer.
TEST_F(SearchWindowTest, AnIndexHandedOverInTheBackgroundSearchesOffThisThread) {
    const auto polished = [&] {
        QStringList texts;
        for (const auto& r : viewModel->results()) texts << r.polishedText;
        return texts.join(", ");
    };
    ASSERT_TRUE(index->upsert(record("apple pie", "", "2024-03-01T10:00:00Z")));
    viewModel->setQuery("apple");
    viewModel->refresh();
    ASSERT_EQ(polished(), "apple pie");

    ASSERT_TRUE(index->upsert(record("apple tart", "", "2024-03-02T10:00:00Z")));
    QSignalSpy searches(viewModel.get(), &SearchHistoryViewModel::resultsChanged);
    viewModel->setIndexInBackground(index);
    EXPECT_EQ(searches.count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return searches.count() == 1; }, 5000));
    EXPECT_EQ(polished(), "apple tart, apple pie");
    EXPECT_EQ(viewModel->indexCount(), 2);

    ASSERT_TRUE(index->upsert(record("apple crumble", "", "2024-03-03T10:00:00Z")));
    viewModel->setIndexInBackground(index);
    viewModel->setQuery("pie");
    viewModel->refresh();
    pause();
    EXPECT_EQ(polished(), "apple pie") << "the earlier search in the background replaced a newer one";
    EXPECT_EQ(viewModel->indexCount(), 3);
}

// While the index is busy (here its refresh's callback holds the worker) a typed search does not
// wait for it: the rows come later, and only the latest search's rows are shown.
TEST_F(SearchWindowTest, WhileTheIndexIsBusySearchesComeLaterAndTheLatestWins) {
    ASSERT_TRUE(index->upsert(record("apple pie", "", "2024-03-01T10:00:00Z")));
    ASSERT_TRUE(index->upsert(record("banana split", "", "2024-03-02T10:00:00Z")));
    QTemporaryDir emptyFolder;
    const auto worker = holdWorker(emptyFolder.path());
    ASSERT_TRUE(index->isBusy());

    QStringList shown;
    QObject::connect(viewModel.get(), &SearchHistoryViewModel::resultsChanged, [&] {
        QStringList texts;
        for (const auto& r : viewModel->results()) texts << r.polishedText;
        shown << texts.join(", ");
    });
    viewModel->setQuery("apple");
    viewModel->refresh();
    EXPECT_TRUE(shown.isEmpty()) << "the search answered on this thread";
    viewModel->setQuery("banana");
    viewModel->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000));
    pause();  // an earlier answer, had it been taken, would be in by now
    EXPECT_EQ(shown, QStringList{"banana split"});
    EXPECT_EQ(viewModel->indexCount(), 2);
}

// The index done while the loader's answer is still on its way: a search typed then goes to the
// loader too, as the loader may hold the index (the first search after a rebuild reads a cold
// file), and only its rows are shown; once the loader has answered, searches run here again.
TEST_F(SearchWindowTest, UntilTheLoaderHasAnsweredSearchesStayOffThisThread) {
    ASSERT_TRUE(index->upsert(record("apple pie", "", "2024-03-01T10:00:00Z")));
    ASSERT_TRUE(index->upsert(record("banana split", "", "2024-03-02T10:00:00Z")));
    QStringList shown;
    QObject::connect(viewModel.get(), &SearchHistoryViewModel::resultsChanged, [&] {
        QStringList texts;
        for (const auto& r : viewModel->results()) texts << r.polishedText;
        shown << texts.join(", ");
    });
    QTemporaryDir emptyFolder;
    {
        const auto worker = holdWorker(emptyFolder.path());
        viewModel->setQuery("apple");
        viewModel->refresh();
        worker->letGo();
    }
    // Not a turn of the event loop: the loader's answer stays queued.
    QElapsedTimer waited;
    waited.start();
    while (index->isBusy() && waited.elapsed() < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(index->isBusy());
    viewModel->setQuery("banana");
    viewModel->refresh();
    EXPECT_TRUE(shown.isEmpty()) << "the search ran on this thread while the loader had yet to answer";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000));
    pause();
    EXPECT_EQ(shown, QStringList{"banana split"});

    viewModel->setQuery("pie");
    viewModel->refresh();
    EXPECT_EQ(shown, (QStringList{"banana split", "apple pie"})) << "searches stayed off this thread after the answer";
}

// Clearing all data with the window open: the old index closes before its file goes, and the
// window searches the new one, never the removed file.
TEST_F(SearchWindowTest, AfterClearAllTheWindowListsOnlyTheNewIndex) {
    TV_REQUIRE_SESSION();
    ASSERT_TRUE(index->upsert(record("deleted transcript")));
    showAndWait();
    ASSERT_EQ(rows().size(), 1);

    index->close();
    ASSERT_TRUE(TranscriptSearchIndex::removeFiles(dbPath()));
    index = std::make_shared<TranscriptSearchIndex>(dbPath());
    viewModel->setIndex(index);
    EXPECT_EQ(rows().size(), 0);
    EXPECT_EQ(countText(), "0 entries indexed");

    ASSERT_TRUE(index->upsert(record("new transcript")));
    showAndWait();
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0]->result().polishedText, "new transcript");
    EXPECT_EQ(countText(), "1 entries indexed");
}

}  // namespace
}  // namespace tv
