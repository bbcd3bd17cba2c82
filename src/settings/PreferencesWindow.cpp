/*
 * Builds the settings window's widgets once, then swaps a single pane in and out of them. select()
 * moves the sidebar's current row, the sidebar's selection signal leads to showSection(), and that
 * deletes the old pane, asks the factory for the next one and puts it into the frame. A section
 * asked for while a dialog is open is parked in waiting_ and retried by a timer. The error banner
 * runs apart from this and follows whatever binding setWriteErrorSource() was given.
 */
#include "settings/PreferencesWindow.h"

#include "platform/desktop/AccessibleRoles.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/SettingsDialogs.h"
#include "settings/controls/Style.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tv {

namespace {
constexpr QSize kSize{820, 600};
constexpr QSize kMinimumSize{700, 500};
constexpr int kSidebarMin = 160;
constexpr int kSidebarIdeal = 180;
constexpr int kSidebarMax = 220;
constexpr int kInset = 24;
}  // namespace

// The factory has to be usable already here, since the constructor selects the first row and so
// builds the first pane itself.
PreferencesWindow::PreferencesWindow(PaneFactory factory, QWidget* parent)
    : QWidget(parent, Qt::Window), factory_(std::move(factory)) {
    setObjectName(QStringLiteral("preferencesWindow"));
    setWindowTitle(QStringLiteral("Talvaron Preferences"));
    // A top-level plain widget reads as a filler: a screen reader would not find a window.
    setAccessibleRole(this, QAccessible::Window);
    // Closing hides it; the application lives on in the tray.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(kMinimumSize);
    resize(kSize);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    banner_ = new QLabel(this);
    banner_->setObjectName(QStringLiteral("settingsWriteError"));
    // The label would otherwise guess the format, and an error text that looks like markup would
    // be rendered as such.
    banner_->setTextFormat(Qt::PlainText);
    banner_->setWordWrap(true);
    banner_->setAttribute(Qt::WA_StyledBackground);
    banner_->setStyleSheet(QStringLiteral("QLabel#settingsWriteError { background: rgba(230, 126, 34, 0.18); "
                                          "padding: 8px 14px; }"));
    banner_->setAccessibleName(QStringLiteral("Settings write error"));
    banner_->hide();
    column->addWidget(banner_);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    // Otherwise a drag past the minimum width would fold the sidebar or the detail away to
    // nothing.
    splitter_->setChildrenCollapsible(false);
    column->addWidget(splitter_, 1);

    sidebar_ = new QListWidget(splitter_);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setAccessibleName(QStringLiteral("Sections"));
    sidebar_->setMinimumWidth(kSidebarMin);
    sidebar_->setMaximumWidth(kSidebarMax);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setIconSize(QSize(16, 16));
    const QColor iconColor = palette().color(QPalette::WindowText);
    // select() uses a section's integer value as its row number, so the order of this list and the
    // values of the enum must agree.
    for (const PreferencesSection s : kPreferencesSections) {
        auto* item = new QListWidgetItem(symbolIcon(iconName(s), iconColor), title(s), sidebar_);
        item->setData(Qt::UserRole, rawValue(s));
        item->setData(Qt::UserRole + 1, iconName(s));
    }

    detail_ = new QScrollArea(splitter_);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setWidgetResizable(true);
    detail_->setFrameShape(QFrame::NoFrame);
    detail_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    detail_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("detailContent"));
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* line = new QHBoxLayout;
    frame_ = new QWidget(content);
    frame_->setObjectName(QStringLiteral("detailFrame"));
    frame_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* inset = new QVBoxLayout(frame_);
    inset->setContentsMargins(kInset, kInset, kInset, kInset);
    // The frame takes the width up to its section's maximum; beyond that the empty stretch takes
    // the rest, which keeps the pane at the left.
    line->addWidget(frame_, 1);
    line->addStretch(0);
    rows->addLayout(line);
    rows->addStretch(1);
    detail_->setWidget(content);

    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // 180 for the sidebar and 820 - 180 = 640 for the detail. Later growth of the window goes to
    // the detail, because only it has a stretch factor.
    splitter_->setSizes({kSidebarIdeal, kSize.width() - kSidebarIdeal});

    waitTimer_ = new QTimer(this);
    waitTimer_->setInterval(50);
    connect(waitTimer_, &QTimer::timeout, this, &PreferencesWindow::applyWaitingSection);
    // Connected before the first row is selected below, so that this selection builds a pane. An
    // empty selection or an unknown raw value falls back to General.
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> picked = sidebar_->selectedItems();
        const PreferencesSection s = picked.isEmpty()
                                         ? PreferencesSection::General
                                         : preferencesSectionFromRaw(picked.first()->data(Qt::UserRole).toString())
                                               .value_or(PreferencesSection::General);
        // Selecting the shown section again must not rebuild its pane and lose its state. The test
        // of pane_ is needed at the start, when shown_ is already General but nothing has been
        // built.
        if (s != shown_ || !pane_) showSection(s);
    });
    sidebar_->setCurrentRow(0);
    // Covers a selection that built nothing, for instance because the list has no rows.
    if (!pane_) showSection(PreferencesSection::General);
}

PreferencesWindow::~PreferencesWindow() = default;

void PreferencesWindow::present() {
    show();
    raise();
    activateWindow();
}

void PreferencesWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The base handler runs first so that its verdict is known: a refused close announces nothing.
    if (event->isAccepted()) emit closed();
}

void PreferencesWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show centres the window; later ones leave it where the user moved it.
    if (centred_) return;
    centred_ = true;
    if (QScreen* s = screen()) {
        QRect box = frameGeometry();
        box.moveCenter(s->availableGeometry().center());
        move(box.topLeft());
    }
}

void PreferencesWindow::select(PreferencesSection section) {
    if (paneDialogOpen()) {
        // Checked again from the event loop: a nested dialog loop still runs while its scope
        // lives, and once that ended the pane's own call has returned too.
        waiting_ = section;
        // waiting_ holds one section, so of several requests made under a dialog the last one
        // wins. The timer keeps ticking until select() gets past the dialog check.
        waitTimer_->start();
        return;
    }
    // Reached from the timer or from a direct call; either way an older waiting request is
    // dropped, or it would later override this one.
    waiting_.reset();
    waitTimer_->stop();
    sidebar_->setCurrentRow(int(section));
}

bool PreferencesWindow::paneDialogOpen() const {
    if (OpenDialogScope::any()) return true;
    if (!pane_) return false;
    // Searches the pane's whole subtree. Dialogs that exist but are hidden do not hold up a
    // change.
    const QList<QDialog*> sheets = pane_->findChildren<QDialog*>();
    return std::any_of(sheets.begin(), sheets.end(), [](const QDialog* d) { return d->isVisible(); });
}

void PreferencesWindow::applyWaitingSection() {
    if (!waiting_ || paneDialogOpen()) return;
    select(*waiting_);
}

void PreferencesWindow::showSection(PreferencesSection section) {
    // The old pane and its state go now, before the new one is built.
    delete pane_.data();
    // Set before the factory runs, so section() already answers with the new section while its
    // pane is being built.
    shown_ = section;
    QWidget* pane = factory_ ? factory_(section) : nullptr;
    if (!pane) pane = stubPane(section);
    pane->setParent(frame_);
    frame_->setMaximumWidth(detailMaxWidth(section));
    // The cast relies on the constructor having given the frame a QVBoxLayout. Deleting the old
    // pane took it out of this layout, so the new one stands alone.
    static_cast<QVBoxLayout*>(frame_->layout())->addWidget(pane, 0, Qt::AlignTop);
    // setParent() leaves a widget hidden, so it has to be shown explicitly.
    pane->show();
    pane_ = pane;
    // The scroll area outlives the panes, and the old pane's scroll position would carry over.
    detail_->verticalScrollBar()->setValue(0);
}

// The widget comes back without a parent; the caller takes ownership, as showSection() does by
// placing it in the frame.
QWidget* PreferencesWindow::stubPane(PreferencesSection section) {
    if (section == PreferencesSection::Dictionary) {
        QLabel* missing = styledLabel(QStringLiteral("Dictionary not available."), TextStyle::Body, true);
        missing->setObjectName(QStringLiteral("dictionaryMissing"));
        missing->setWordWrap(false);
        return missing;
    }
    auto* body = new PaneBody(title(section), subtitle(section));
    body->setObjectName(QStringLiteral("pane.") + rawValue(section));
    return body;
}

void PreferencesWindow::setWriteErrorSource(Binding<QString> error) {
    // The previous source must stop driving the banner before it is replaced. On the first call
    // there is no connection yet, and disconnecting is harmless.
    disconnect(writeErrorConnection_);
    writeError_ = std::move(error);
    writeErrorConnection_ = writeError_.follow(this, [this] { showWriteError(); });
    // Shows the value held now, without waiting for a change.
    showWriteError();
}

void PreferencesWindow::showWriteError() {
    const QString text = writeError_.value();
    banner_->setText(text);
    banner_->setVisible(!text.isEmpty());
}

}  // namespace tv
