#include "history/SearchHistoryViewModel.h"
#include "history/SearchHistoryWindowController.h"
#include "history/SearchResultRow.h"

#include "history/HistoryTestSupport.h"
#include "platform/Pasteboard.h"
#include "support/SessionGuard.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tv {
namespace {

using test::record;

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
    pause();                      // the first delivery of the empty query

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

    EXPECT_EQ(visibleChild<QLabel>(row("abcd"), "changeBadge")->text(), QString::fromUtf8("\u0394+0"));
    EXPECT_EQ(SearchResultRow::changeBadgeText("abc", "ab"), QString::fromUtf8("\u0394-1"));
    for (const char* plain : {"same", "no raw"}) {
        EXPECT_FALSE(visibleChild<QLabel>(row(plain), "changeBadge")) << plain;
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
