/*
 * Builds a single top-level window around the search view and reuses it for every opening. The
 * constructor wires and centres it while it is still hidden, and show() refreshes the model the
 * view was given before raising the window.
 */
#include "history/SearchHistoryWindowController.h"

#include "history/SearchHistoryView.h"
#include "history/SearchHistoryViewModel.h"
#include "platform/desktop/AccessibleRoles.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidget>

namespace tv {

SearchHistoryWindowController::SearchHistoryWindowController(std::shared_ptr<SearchHistoryViewModel> viewModel,
                                                             QObject* parent)
    : QObject(parent), viewModel_(std::move(viewModel)), window_(std::make_unique<QWidget>()) {
    window_->setObjectName(QStringLiteral("searchHistoryWindow"));
    window_->setWindowTitle(QStringLiteral("Search History"));
    // A top-level plain widget reads as a filler: a screen reader would not find a window.
    setAccessibleRole(window_.get(), QAccessible::Window);
    window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new SearchHistoryView(viewModel_.get(), window_.get());
    layout->addWidget(view_);
    // Esc closes (hides) the window from any of its controls, as search windows do.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), window_.get());
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, window_.get(), &QWidget::close);
    window_->resize(700, 520);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The size leaves out the title bar. On a 1920x1040 area at (0, 0), 700x520 lands at (610,
        // 260).
        QRect frame(QPoint(), window_->size());
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

// Defined here because unique_ptr needs the complete QWidget type, which the header only
// forward-declares. Members die in reverse order, so window_ takes its child view with it before
// viewModel_ lets go of the model.
SearchHistoryWindowController::~SearchHistoryWindowController() = default;

void SearchHistoryWindowController::show() {
    viewModel_->refresh();
    window_->show();
    // show() does nothing to a window already visible, perhaps behind others.
    window_->raise();
    window_->activateWindow();
    view_->focusSearchField();
}

}  // namespace tv
