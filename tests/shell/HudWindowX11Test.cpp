#include "shell/HudController.h"

#include "support/SessionGuard.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <X11/Xlib.h>
#include <gtest/gtest.h>

namespace tv {
namespace {

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Screenshots for a person to look at; nothing compares them.
void saveScreenshot(HudController& hud, const QString& name) {
    const QString dir = QDir::current().absoluteFilePath(QStringLiteral("hud-screenshots"));
    QDir().mkpath(dir);
    hud.window().grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

class HudWindowX11Test : public ::testing::Test {
protected:
    void SetUp() override { TV_REQUIRE_SESSION(); }
};

TEST_F(HudWindowX11Test, FirstShowIsCentredAboveTheBottomAndKeepsTheFocusedWindow) {
    QWidget other;
    other.setWindowTitle(QStringLiteral("focused"));
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    settle(100);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    ASSERT_EQ(focus, other.winId());

    HudController hud;
    hud.show(HudState::Phase::Recording);
    settle(400);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = hud.window().geometry();
    EXPECT_EQ(frame.size(), QSize(230, 64)) << "text width " << HudController::measuredWidth({});
    EXPECT_EQ(frame.center().x() - area.center().x(), 0);
    EXPECT_EQ(area.bottom() - frame.bottom(), 80);
    EXPECT_TRUE(hud.window().isVisible());
    EXPECT_TRUE(hud.state().isVisible());
    EXPECT_EQ(hud.state().labelText(), "Listening…");
    const Qt::WindowFlags flags = hud.window().windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus) &&
                flags.testFlag(Qt::WindowTransparentForInput));
    XGetInputFocus(display, &focus, &revert);
    EXPECT_EQ(focus, other.winId());
    XCloseDisplay(display);
    saveScreenshot(hud, QStringLiteral("recording"));

    const std::pair<HudState::Phase, const char*> phases[] = {
        {HudState::Phase::Transcribing, "transcribing"}, {HudState::Phase::Refining, "refining"},
        {HudState::Phase::Translating, "translating"},   {HudState::Phase::Editing, "editing"},
        {HudState::Phase::Injecting, "injecting"},
    };
    for (const auto& [phase, name] : phases) {
        hud.updatePhase(phase);
        saveScreenshot(hud, QString::fromLatin1(name));
    }
    hud.updateTranscript(QStringLiteral("The end of a long dictation stays visible ").repeated(4));
    settle(400);
    EXPECT_EQ(hud.window().width(), 650);
    EXPECT_EQ(hud.window().geometry().center().x() - area.center().x(), 0);
    saveScreenshot(hud, QStringLiteral("long-transcript"));
}

TEST_F(HudWindowX11Test, HideThenShowWithinTheDelayStaysOnScreenAndResetsState) {
    HudController hud;
    hud.show(HudState::Phase::Recording);
    hud.updateTranscript(QStringLiteral("old text"));
    hud.updateLevel(0.8f);
    settle(50);
    hud.hide();
    settle(100);
    hud.show(HudState::Phase::Recording);
    settle(300);  // past the first hide's order-out time
    EXPECT_TRUE(hud.window().isVisible());
    EXPECT_TRUE(hud.state().isVisible());
    EXPECT_TRUE(hud.state().transcript().isEmpty());
    EXPECT_EQ(hud.state().level(), 0);

    hud.updatePhase(HudState::Phase::Transcribing);
    hud.updateTranscript(QStringLiteral("text"));
    hud.hide();
    settle(300);
    EXPECT_FALSE(hud.window().isVisible());
    EXPECT_EQ(hud.state().phase(), HudState::Phase::Idle);
    EXPECT_TRUE(hud.state().transcript().isEmpty());
}

// To a screen reader the HUD is a notification whose name is what it shows: the phase, then the
// live text, then the next phase; the level, changing 30 times a second, leaves it alone.
TEST_F(HudWindowX11Test, IsANotificationNamedByItsPhaseAndLiveText) {
    HudController hud;
    hud.show(HudState::Phase::Recording);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&hud.window());
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->role(), QAccessible::Notification);
    EXPECT_EQ(a11y->text(QAccessible::Name), HudState::label(HudState::Phase::Recording));
    hud.updateLevel(0.5f);
    EXPECT_EQ(a11y->text(QAccessible::Name), HudState::label(HudState::Phase::Recording));
    hud.updateTranscript(QStringLiteral("hello there"));
    EXPECT_EQ(a11y->text(QAccessible::Name), "hello there");
    hud.updatePhase(HudState::Phase::Transcribing);
    hud.updateTranscript(QString());
    EXPECT_EQ(a11y->text(QAccessible::Name), HudState::label(HudState::Phase::Transcribing));
    hud.hide();
}

}  // namespace
}  // namespace tv
