#pragma once

// What the pane tests share: finding a pane's parts, clicking them, hosting a pane in a window and
// walking its Tab order.
#include "settings/WindowTestSupport.h"

#include <QApplication>
#include <QSize>
#include <QStringList>
#include <QVBoxLayout>

#include <memory>

namespace tv::test {

// The named descendant, failing the test when there is none.
template <class T = QWidget>
T* part(QWidget* root, const QString& name) {
    T* found = root->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// A left click, then the events it caused (a row removed by its own button goes).
inline void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton);
    QTest::qWait(20);
    settle();
}

// A pane at the top of a focused window of this size, as the settings window's detail shows it.
inline std::unique_ptr<QWidget> showInHost(QWidget* pane, QSize size) {
    auto host = std::make_unique<QWidget>();
    host->resize(size);
    auto* layout = new QVBoxLayout(host.get());
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(pane);
    EXPECT_TRUE(showAndActivate(host.get()));
    settle();
    return host;
}

// The object names focus visits from `first` on, `count` of them, Tab held as a person holds it.
inline QStringList tabVisits(QWidget* first, qsizetype count) {
    first->setFocus(Qt::TabFocusReason);
    settle();
    QStringList visited;
    for (qsizetype i = 0; i < count; ++i) {
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        holdKey(QApplication::focusWidget(), Qt::Key_Tab, {}, 100);
    }
    return visited;
}

}  // namespace tv::test
