#pragma once

#include "settings/Binding.h"
#include "support/SessionGuard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tv::test {

// A value the test owns, bound like a view-model property: the test changes it "from outside"
// (announced through observe), the control writes it (recorded).
template <class T>
class BoundValue {
public:
    explicit BoundValue(T initial = T{}) : value_(std::move(initial)) {}

    Binding<T> binding() {
        Binding<T> b;
        b.get = [this] { return value_; };
        b.set = [this](const T& v) {
            value_ = v;
            writes.append(v);
        };
        // objectNameChanged serves as the change signal; the test needs no class of its own.
        b.observe = [this](QObject* context, std::function<void()> changed) {
            return QObject::connect(&notifier_, &QObject::objectNameChanged, context,
                                    [changed = std::move(changed)] { changed(); });
        };
        return b;
    }
    const T& value() const { return value_; }
    void changeFromOutside(T v) {
        value_ = std::move(v);
        notifier_.setObjectName(QString::number(++revision_));
    }

    QList<T> writes;

private:
    T value_;
    QObject notifier_;
    int revision_ = 0;
};

inline void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A key held down for about as long as a person holds it.
inline void holdKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = {}, int heldMs = 120) {
    QTest::keyPress(target, key, modifiers);
    QTest::qWait(heldMs);
    QTest::keyRelease(target, key, modifiers);
}

inline void typeText(QWidget* target, const QString& text, int heldMs = 110) {
    for (const QChar c : text) {
        QTest::keyPress(target, c.toLatin1());
        QTest::qWait(heldMs);
        QTest::keyRelease(target, c.toLatin1());
        QTest::qWait(30);
    }
}

// Shows a top-level widget and waits until it can take input.
inline bool showAndActivate(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
    return QTest::qWaitForWindowActive(w, 3000);
}

// `pane` alone in a focused window of 700 x 600 that `host` keeps, top-aligned.
inline QWidget* showInHost(std::unique_ptr<QWidget>& host, QWidget* pane) {
    host = std::make_unique<QWidget>();
    host->resize(700, 600);
    auto* layout = new QVBoxLayout(host.get());
    layout->setAlignment(Qt::AlignTop);
    EXPECT_NE(pane, nullptr);
    layout->addWidget(pane);
    EXPECT_TRUE(showAndActivate(host.get()));
    settle();
    return pane;
}

// The child of `root` with that object name; a missing one fails the test (and gives null).
template <class T = QWidget>
T* find(QWidget* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// The names of the widgets the focus is on from `first` on, one Tab (held like a key) between
// each: `presses` + 1 names, `first` included.
inline QStringList tabVisits(QWidget* first, qsizetype presses) {
    first->setFocus(Qt::TabFocusReason);
    settle();
    QStringList visited;
    for (qsizetype i = 0; i <= presses; ++i) {
        QWidget* focused = QApplication::focusWidget();
        visited << (focused ? focused->objectName() : QString());
        if (focused) holdKey(focused, Qt::Key_Tab);
    }
    return visited;
}

}  // namespace tv::test

// An x11 test: skips outside the test session (and fails under CI there, by SessionGuard).
#define TV_REQUIRE_X()                                                         \
    do {                                                                       \
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {         \
            TV_REQUIRE_SESSION();                                              \
            GTEST_SKIP() << "needs an X display";                              \
        }                                                                      \
    } while (false)
