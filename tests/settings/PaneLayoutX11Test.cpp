// Every page of the settings at the window sizes a person uses, and at twice the pixel ratio:
// nothing below its minimum size, outside its parent or scrolling sideways.
#include "settings/PaneGallery.h"
#include "settings/panes/PlaygroundLaneView.h"

#include "config/PreferencesFixture.h"
#include "settings/WindowTestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

namespace tv {
namespace {

class PaneLayoutTest : public test::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        TV_REQUIRE_X();
    }
};

TEST_F(PaneLayoutTest, EveryPageFitsItsWindow) {
    test::PaneGallery gallery;
    for (const QSize size : {QSize(700, 500), QSize(820, 600)}) {
        gallery.walk(size, [&](const QString& page, QWidget* window) {
            const QString at = QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(page);
            for (const QString& fault : test::layoutFaults(window)) ADD_FAILURE() << qPrintable(at) << ": " << qPrintable(fault);
            if (page.endsWith(QLatin1String("-playground"))) {
                // Side by side wherever two lanes fit, else one above the other.
                QWidget* lanes = window->findChild<QWidget*>(QStringLiteral("playgroundLanes"));
                QWidget* a = window->findChild<QWidget*>(QStringLiteral("lane.A"));
                QWidget* b = window->findChild<QWidget*>(QStringLiteral("lane.B"));
                ASSERT_TRUE(lanes && a && b);
                const bool sideBySide = lanes->width() >= 2 * PlaygroundLaneView::kWidth + LaneArrangement::kSpacing;
                EXPECT_EQ(b->y() == a->y(), sideBySide) << qPrintable(at) << " lanes " << lanes->width() << " wide";
                EXPECT_EQ(b->x() > a->x(), sideBySide) << qPrintable(at);
            }
            if (page == QLatin1String("onboarding")) {
                // Its title bar stays on a screen 800 high.
                EXPECT_LE(window->height(), window->screen()->availableGeometry().height() - 48) << qPrintable(at);
            }
        });
    }
}

// The same walk in a process of its own whose pixels are twice the size.
TEST_F(PaneLayoutTest, EveryPageFitsItsWindowAtTwiceThePixelRatio) {
    if (qgetenv("QT_SCALE_FACTOR") == "2") GTEST_SKIP() << "already the scaled run";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PaneLayoutTest.EveryPageFitsItsWindow")});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 1 test"))) << qPrintable(out);
}

}  // namespace
}  // namespace tv
