// The tray item on the test session's bus, read and clicked by a StatusNotifierItem host the way
// panels do.
#include "shell/MenuBarController.h"

#include "support/SessionGuard.h"
#include "support/TrayHost.h"

#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace tv::test {
namespace {

// The tray on a thread of its own: Qt asks the watcher with a blocking call from this thread
// when the item is made, which a watcher living on this thread could not answer.
class TrayThread {
public:
    TrayThread() {
        thread_.start();
        host_ = new TrayHost;
        host_->moveToThread(&thread_);
        QMetaObject::invokeMethod(host_, [this] { started_ = host_->start(); }, Qt::BlockingQueuedConnection);
    }
    ~TrayThread() {
        QMetaObject::invokeMethod(host_, [this] { delete host_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    bool started() const { return started_; }
    QStringList items() const {
        QStringList out;
        QMetaObject::invokeMethod(host_, [&] { out = host_->items(); }, Qt::BlockingQueuedConnection);
        return out;
    }
    // Calls from this thread, which keeps serving the item while it waits.
    const TrayHost& host() const { return *host_; }

private:
    QThread thread_;
    TrayHost* host_ = nullptr;
    bool started_ = false;
};

QStringList labels(const TrayHost::MenuNode& node) {
    QStringList out;
    for (const TrayHost::MenuNode& child : node.children) out << child.label;
    return out;
}

TEST(TrayMenuTest, AHostReadsTheWholeMenuUnopenedAndActivateOpensIt) {
    TV_REQUIRE_SESSION();
    TrayThread tray;
    ASSERT_TRUE(tray.started()) << "another tray owns the watcher name";
    MenuBarController controller(nullptr, nullptr, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, 10000)) << "the item never registered";
    const QString item = tray.items().first();

    // GetLayout with no AboutToShow before it.
    auto layout = tray.host().layout(item);
    ASSERT_TRUE(layout);
    QStringList shown = labels(*layout);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(), QStringLiteral("Talvaron \u2014 Loading model..."));
    EXPECT_TRUE(shown.contains(QStringLiteral("Snippets")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Quit Talvaron"))) << qPrintable(shown.join(u'|'));

    controller.render(AppStatus::Ready);
    layout = tray.host().layout(item);
    ASSERT_TRUE(layout);
    EXPECT_EQ(labels(*layout).value(0), QStringLiteral("Talvaron \u2014 Ready"));

    // A change the status line does not carry reaches the host once the menu is rebuilt, still
    // unopened.
    controller.recordError(QStringLiteral("The microphone went away"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            layout = tray.host().layout(item);
            return layout && labels(*layout).contains(QStringLiteral("\u26A0 The microphone went away"));
        },
        5000));

    // A left click: the host sends Activate, and the menu a right click shows opens.
    EXPECT_FALSE(controller.menu()->isVisible());
    ASSERT_TRUE(tray.host().activate(item));
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.menu()->isVisible(); }, 5000));
    controller.menu()->hide();
}

// Each status's icon is made once per colour: a change of the status or of the palette's text
// colour still reaches the tray, and a status that comes back shows its own icon again.
TEST(TrayMenuTest, TheIconFollowsTheStatusAndThePaletteColour) {
    TV_REQUIRE_SESSION();
    TrayThread tray;
    ASSERT_TRUE(tray.started()) << "another tray owns the watcher name";
    MenuBarController controller(nullptr, nullptr, nullptr);
    ASSERT_TRUE(controller.trayIcon());
    const auto shown = [&] { return controller.trayIcon()->icon().pixmap(22, 22).toImage(); };

    controller.render(AppStatus::Ready);
    const QImage ready = shown();
    controller.render(AppStatus::Recording);
    EXPECT_NE(shown(), ready);
    controller.render(AppStatus::Ready);
    EXPECT_EQ(shown(), ready);

    // Only the drawn mask takes the colour; a theme's icon is drawn by the host.
    if (!controller.trayIcon()->icon().name().isEmpty()) return;
    const QPalette saved = QGuiApplication::palette();
    QPalette changed = saved;
    changed.setColor(QPalette::WindowText, saved.color(QPalette::WindowText) == Qt::red ? Qt::green : Qt::red);
    QGuiApplication::setPalette(changed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() != ready; }, 5000));
    QGuiApplication::setPalette(saved);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == ready; }, 5000));
}

// A panel that starts after the application, then restarts: each new watcher gets the item, and
// its menu reads whole.
TEST(TrayMenuTest, TheItemRegistersWithALateHostAndAgainWhenTheHostRestarts) {
    TV_REQUIRE_SESSION();
    MenuBarController controller(nullptr, nullptr, nullptr);
    controller.render(AppStatus::Ready);
    for (const char* round : {"late host", "restarted host"}) {
        SCOPED_TRACE(round);
        // The previous host is gone before this one starts, so nothing can be left registered.
        TrayThread tray;
        ASSERT_TRUE(tray.started()) << "another tray owns the watcher name";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.items().isEmpty(); }, 10000)) << "the item never registered";
        const auto layout = tray.host().layout(tray.items().first());
        ASSERT_TRUE(layout);
        EXPECT_EQ(labels(*layout).value(0), QStringLiteral("Talvaron \u2014 Ready"));
    }
}

}  // namespace
}  // namespace tv::test
