/*
 * Drives a real PreferencesWindow with simulated clicks, key presses, resizes and divider drags,
 * then checks what its child widgets show. Child widgets are looked up by object name, such as
 * "sidebar", "paneTitle" and "detailFrame", so renaming one breaks the lookup. Most checks follow
 * one path: show the window, wait until it is exposed or active, act on it, call settle(), then
 * read section(), pane() or a geometry. No window is shared between tests, so each starts from a
 * fresh one. The values of PreferencesSection double as sidebar row numbers, which ties the enum's
 * order to the order of the list.
 */
#include "settings/PreferencesWindow.h"
#include "settings/controls/PaneLayout.h"

#include "settings/WindowTestSupport.h"

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSplitter>
#include <QSplitterHandle>

#include <gtest/gtest.h>

namespace tv {
namespace {

using test::BoundValue;
using test::settle;

class PreferencesWindowTest : public testing::Test {
protected:
    void SetUp() override { TV_REQUIRE_X(); }

    static QListWidget* sidebar(PreferencesWindow& w) { return w.findChild<QListWidget*>("sidebar"); }
    // Returns an empty string both when there is no pane and when the pane has no descendant label
    // named "paneTitle". findChild does not look at the pane itself, so a pane that is a bare
    // QLabel also yields an empty title.
    static QString paneTitle(PreferencesWindow& w) {
        auto* label = w.pane() ? w.pane()->findChild<QLabel*>("paneTitle") : nullptr;
        return label ? label->text() : QString();
    }
    // The item's rectangle is in viewport coordinates, so the click must go to the viewport and
    // not to the list. The row has to exist and be scrolled into view, or the click misses it.
    // Settling here lets callers read the new section and pane straight away.
    static void clickRow(PreferencesWindow& w, int row) {
        QListWidget* list = sidebar(w);
        const QRect r = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        settle();
    }
};

TEST_F(PreferencesWindowTest, FirstShowIsCentredOnGeneralAndClosingOnlyHides) {
    PreferencesWindow window;
    // Created before the window is shown, so that it catches any lastWindowClosed signal; the
    // count must still be zero after close().
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();

    EXPECT_EQ(window.windowTitle(), "Talvaron Preferences");
    EXPECT_EQ(window.size(), QSize(820, 600));
    EXPECT_EQ(window.minimumSize(), QSize(700, 500));
    const QPoint centre = window.screen()->availableGeometry().center();
    // The distance is the sum of the x and y offsets, so 2 allows one pixel of integer rounding on
    // each axis. The frame geometry is used because it includes the window manager's decorations.
    EXPECT_LE((window.frameGeometry().center() - centre).manhattanLength(), 2);
    EXPECT_EQ(window.section(), PreferencesSection::General);
    EXPECT_EQ(sidebar(window)->currentRow(), 0);
    EXPECT_EQ(paneTitle(window), "General");

    // It never shrinks below its minimum.
    window.resize(300, 200);
    settle();
    EXPECT_EQ(window.size(), QSize(700, 500));

    // A section other than General is picked so that reopening can tell a kept selection from a
    // reset one.
    clickRow(window, int(PreferencesSection::Stats));
    ASSERT_EQ(window.section(), PreferencesSection::Stats);
    // Taken after the shrink from 820x600 to 700x500. With the top left corner unmoved by that,
    // centring again would shift the window by about (60, 50), which the last check would notice.
    const QPoint placed = window.pos();
    window.close();
    settle();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(lastClosed.count(), 0);

    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.section(), PreferencesSection::Stats);
    EXPECT_EQ(paneTitle(window), "Stats");
    // Not centred again: the window stays where it was.
    EXPECT_EQ(window.pos(), placed);
}

TEST_F(PreferencesWindowTest, SidebarListsTheSeventeenSectionsWithTheirIconsAndArrowsSelect) {
    struct Row {
        const char* title;
        const char* raw;
        const char* icon;
    };
    // Order matters: entry i is compared with sidebar row i. The raw value is separate from the
    // title, as with "LLM Style", whose raw value is "presets".
    const Row expected[] = {
        {"General", "general", "gear"},
        {"Setup Check", "setupCheck", "checklist"},
        {"ASR Service", "asrService", "waveform.badge.mic"},
        {"LLM Service", "llmService", "wand.and.stars"},
        {"LLM Style", "presets", "square.stack.3d.up"},
        {"LLM Playground", "playground", "flask"},
        {"Smart Routing", "smartRouting", "arrow.triangle.branch"},
        {"Language", "language", "character.bubble"},
        {"Snippets", "snippets", "text.append"},
        {"Dictionary", "dictionary", "book"},
        {"Recording", "recording", "waveform"},
        {"History", "history", "clock.arrow.circlepath"},
        {"Stats", "stats", "chart.bar"},
        {"Storage", "storage", "internaldrive"},
        {"Data & Privacy", "dataPrivacy", "hand.raised"},
        {"Advanced", "advanced", "slider.horizontal.3"},
        {"About", "about", "info.circle"},
    };
    PreferencesWindow window;
    QListWidget* list = sidebar(window);
    // This must stop the test on a mismatch, because the loop runs to the list's count and would
    // read past the end of the array if the list were longer.
    ASSERT_EQ(list->count(), int(std::size(expected)));
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(expected[i].title);
        QListWidgetItem* item = list->item(i);
        EXPECT_EQ(item->text(), expected[i].title);
        EXPECT_EQ(item->data(Qt::UserRole).toString(), expected[i].raw);
        EXPECT_EQ(item->data(Qt::UserRole + 1).toString(), expected[i].icon);
        // The bundled drawing exists and draws something.
        const QImage image = item->icon().pixmap(16, 16).toImage();
        // One pixel with non-zero alpha is enough, and both loops stop there. A missing icon gives
        // an empty image, so the loops never run and the check fails as well.
        bool inked = false;
        for (int y = 0; y < image.height() && !inked; ++y)
            for (int x = 0; x < image.width() && !inked; ++x) inked = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(inked);
    }

    window.present();
    // Key handling depends on focus, so this waits for an active window and not merely an exposed
    // one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    list->setFocus();
    // From row 0, two presses of Down reach row 2, ASR Service; one Up then returns to row 1,
    // Setup Check.
    test::holdKey(list, Qt::Key_Down);
    test::holdKey(list, Qt::Key_Down);
    settle();
    EXPECT_EQ(window.section(), PreferencesSection::AsrService);
    EXPECT_EQ(paneTitle(window), "ASR Service");
    test::holdKey(list, Qt::Key_Up);
    settle();
    EXPECT_EQ(window.section(), PreferencesSection::SetupCheck);
}

TEST_F(PreferencesWindowTest, EverySelectionDestroysTheOldPaneAndBuildsANewOne) {
    QList<PreferencesSection> built;
    // The factory records each request before deciding, so sections it declines are logged too.
    // Returning nullptr makes the window use its own stub. The list is captured by reference and
    // declared first, so it outlives the window.
    PreferencesWindow window([&](PreferencesSection s) -> QWidget* {
        built.append(s);
        if (s != PreferencesSection::General && s != PreferencesSection::Dictionary) return nullptr;
        auto* pane = new QLabel(s == PreferencesSection::General ? "general pane" : "dictionary pane");
        pane->setObjectName("factoryPane");
        return pane;
    });
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // QPointer turns null when its widget is destroyed, so the old pane's deletion can be checked
    // without touching freed memory.
    QPointer<QWidget> first = window.pane();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->objectName(), "factoryPane");

    // Not built by the factory: the stub with the section's header.
    clickRow(window, int(PreferencesSection::AsrService));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(paneTitle(window), "ASR Service");
    auto* sub = window.pane()->findChild<QLabel*>("paneSubtitle");
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->text().startsWith("Pick which engine transcribes your microphone."));

    clickRow(window, int(PreferencesSection::Dictionary));
    EXPECT_EQ(window.pane()->objectName(), "factoryPane");

    // Back to General: a new pane, not the first one kept.
    clickRow(window, int(PreferencesSection::General));
    // The log proves the rebuild: General appears twice. Comparing addresses would not be
    // reliable, since a new pane may be allocated where the old one was.
    EXPECT_EQ(built, (QList{PreferencesSection::General, PreferencesSection::AsrService,
                            PreferencesSection::Dictionary, PreferencesSection::General}));
    EXPECT_NE(window.pane(), nullptr);
}

TEST_F(PreferencesWindowTest, StubPanesHaveAHeaderAndDictionaryItsFallbackText) {
    for (const PreferencesSection s : kPreferencesSections) {
        SCOPED_TRACE(rawValue(s).toStdString());
        // The stub is created without a window here, so the test owns it and frees it on each
        // pass.
        std::unique_ptr<QWidget> stub(PreferencesWindow::stubPane(s));
        // findChildren leaves out the widget itself, so the Dictionary stub, which is itself a
        // label, gives an empty list.
        const QList<QLabel*> labels = stub->findChildren<QLabel*>();
        if (s == PreferencesSection::Dictionary) {
            auto* label = qobject_cast<QLabel*>(stub.get());
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), "Dictionary not available.");
            EXPECT_TRUE(labels.isEmpty());
            continue;
        }
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(labels[0]->text(), title(s));
        EXPECT_FALSE(labels[1]->text().isEmpty());
        EXPECT_FALSE(labels[1]->text().contains("Mac"));
    }
}

TEST_F(PreferencesWindowTest, DetailIsInsetTopLeftAndStopsAtItsWidth) {
    PreferencesWindow window;
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Wide enough for the largest case: even with a 220 pixel sidebar, about 1680 pixels remain
    // for the 1200 pixel detail.
    window.resize(1900, 800);
    settle();
    auto* frame = window.findChild<QWidget*>("detailFrame");
    ASSERT_NE(frame, nullptr);
    struct Case {
        PreferencesSection section;
        int width;
    };
    for (const Case c : {Case{PreferencesSection::General, 640}, Case{PreferencesSection::Playground, 1200},
                         Case{PreferencesSection::About, 640}}) {
        SCOPED_TRACE(rawValue(c.section).toStdString());
        window.select(c.section);
        settle();
        EXPECT_EQ(frame->width(), c.width);
        EXPECT_EQ(frame->pos(), QPoint(0, 0));
        EXPECT_EQ(window.pane()->pos(), QPoint(24, 24));
        // The 24 pixel inset applies on both sides, so a 640 pixel frame holds a 592 pixel pane
        // and a 1200 pixel frame one of 1152.
        EXPECT_EQ(window.pane()->width(), c.width - 48);
    }
    // A narrow window: the content takes what it gets.
    window.resize(760, 520);
    settle();
    auto* detail = window.findChild<QScrollArea*>("detail");
    EXPECT_LE(frame->width(), detail->viewport()->width());
}

TEST_F(PreferencesWindowTest, DraggingTheDividerKeepsTheSidebarBetween160And220) {
    PreferencesWindow window;
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
    QListWidget* list = sidebar(window);
    EXPECT_EQ(list->width(), 180);
    auto* splitter = window.findChild<QSplitter*>();
    // Handle 0 of a QSplitter is always hidden; handle 1 is the divider between the first two
    // widgets.
    QSplitterHandle* handle = splitter->handle(1);
    // The drags run on from one another without a reset. The large ones push past each limit, and
    // the leftward one would also expose a sidebar that collapses to nothing.
    for (const int dx : {400, -400, 25}) {
        SCOPED_TRACE(dx);
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        for (int step = 1; step <= 5; ++step) {
            // Positions are relative to the handle, which moves along with the drag, so the real
            // travel can differ from dx. That is why only the limits are checked afterwards.
            QTest::mouseMove(handle, start + QPoint(dx * step / 5, 0), 20);
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(dx, 0));
        settle();
        EXPECT_GE(list->width(), 160);
        EXPECT_LE(list->width(), 220);
    }
}

TEST_F(PreferencesWindowTest, WriteErrorShowsInABannerUntilItClears) {
    PreferencesWindow window;
    BoundValue<QString> error;
    window.setWriteErrorSource(error.binding());
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* banner = window.findChild<QLabel*>("settingsWriteError");
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());

    error.changeFromOutside("The settings file could not be written: No space left on device.");
    settle();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), "The settings file could not be written: No space left on device.");
    // The two widgets may have different parents, so both origins are mapped to the window before
    // their heights are compared.
    EXPECT_LT(banner->mapTo(&window, QPoint()).y(), window.pane()->mapTo(&window, QPoint()).y());

    error.changeFromOutside(QString());
    settle();
    EXPECT_FALSE(banner->isVisible());
    // The window only reads this value: neither showing nor hiding the banner may write back
    // through the binding.
    EXPECT_TRUE(error.writes.isEmpty());
}

}  // namespace
}  // namespace tv
