/*
 * Builds the search window's widgets and keeps a pool of row widgets in step with the view model.
 * Typed text goes to the view model through setQuery(), and its resultsChanged signal comes back
 * to showResults(), which fills the first rows at once and leaves the others to the fillRest_
 * timer. Row i of pool_ stands for result i, and filled_, shown_ and current_ are all counted in
 * that order. Filling, hiding and key handling share these three, so they must change together.
 */
#include "history/SearchHistoryView.h"

#include "history/SearchHistoryViewModel.h"
#include "history/SearchResultRow.h"
#include "platform/desktop/AccessibleRoles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tv {

SearchHistoryView::SearchHistoryView(SearchHistoryViewModel* viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setMinimumSize(600, 420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Base);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setSpacing(8);
    auto* glass = new QLabel(bar);
    const QIcon searchIcon = QIcon::fromTheme(QStringLiteral("edit-find"), style()->standardIcon(QStyle::SP_FileDialogContentsView));
    glass->setPixmap(searchIcon.pixmap(16, 16));
    glass->setEnabled(false);
    barRow->addWidget(glass);
    field_ = new QLineEdit(bar);
    field_->setObjectName(QStringLiteral("searchField"));
    field_->setPlaceholderText(QStringLiteral("Search transcripts"));
    field_->setAccessibleName(QStringLiteral("Search transcripts"));
    field_->setFrame(false);
    QFont big = field_->font();
    big.setPointSizeF(big.pointSizeF() * 1.25);
    field_->setFont(big);
    barRow->addWidget(field_, 1);
    count_ = new QLabel(bar);
    count_->setObjectName(QStringLiteral("indexCountLabel"));
    count_->setTextFormat(Qt::PlainText);
    count_->setForegroundRole(QPalette::PlaceholderText);
    barRow->addWidget(count_);
    column->addWidget(bar);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    // A QFrame reads as a window frame to a screen reader.
    setAccessibleRole(divider, QAccessible::Separator);
    column->addWidget(divider);

    stack_ = new QStackedWidget(this);
    scroll_ = new QScrollArea(stack_);
    scroll_->setObjectName(QStringLiteral("resultsList"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget(scroll_);
    list_->setAccessibleName(QStringLiteral("Results"));
    setAccessibleRole(list_, QAccessible::List);
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(10, 8, 10, 8);
    // The stretch stays the last item and takes the spare height, so a few rows sit at the top
    // instead of spreading out.
    rows_->addStretch(1);
    scroll_->setWidget(list_);
    stack_->addWidget(scroll_);
    empty_ = new QLabel(stack_);
    empty_->setObjectName(QStringLiteral("emptyMessage"));
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    stack_->addWidget(empty_);
    column->addWidget(stack_, 1);

    connect(field_, &QLineEdit::textChanged, viewModel_, &SearchHistoryViewModel::setQuery);
    field_->installEventFilter(this);
    connect(viewModel_, &SearchHistoryViewModel::queryChanged, this, [this](const QString& q) {
        // Typed text comes back here unchanged. Setting it again would move the cursor to the end
        // while the user edits in the middle.
        if (field_->text() != q) field_->setText(q);
        // The message follows the text at once; the rows wait for the search.
        if (viewModel_->results().isEmpty()) showMessage();
    });
    connect(viewModel_, &SearchHistoryViewModel::resultsChanged, this, &SearchHistoryView::showResults);
    fillRest_.setSingleShot(true);
    fillRest_.setInterval(0);
    connect(&fillRest_, &QTimer::timeout, this, [this] { fillRows(int(viewModel_->results().size())); });
    connect(viewModel_, &SearchHistoryViewModel::indexCountChanged, this, &SearchHistoryView::updateCount);
    // The view model may already hold a query, a count and results whose signals went out before
    // the connections above, so they are taken over by hand. Setting the text calls setQuery()
    // with the query it already has, which returns at once.
    field_->setText(viewModel_->query());
    updateCount(viewModel_->indexCount());
    showResults();
}

void SearchHistoryView::focusSearchField() { field_->setFocus(Qt::ActiveWindowFocusReason); }

void SearchHistoryView::updateCount(int count) { count_->setText(QString::number(count) + QStringLiteral(" entries indexed")); }

SearchResultRow* SearchHistoryView::addRow() {
    auto* row = new SearchResultRow(list_);
    // The row's result at the time of the click: rows are handed new results on every search.
    row->onCopy = [this, row] {
        if (viewModel_->onCopyEntry) viewModel_->onCopyEntry(row->result().polishedText);
    };
    row->onReveal = [this, row] {
        const std::optional<QString>& audio = row->result().audioFilename;
        if (audio && viewModel_->onRevealAudio) viewModel_->onRevealAudio(*audio);
    };
    // Kept by result id, not by row, because the next search may put the same entry in another
    // row.
    connect(row, &SearchResultRow::showRawToggled, this, [this](const QString& id, bool on) {
        if (on) expanded_.insert(id);
        else expanded_.remove(id);
    });
    // Inserts before the closing stretch: with three rows the layout counts four items, and the
    // new row goes in at index 3. Layout and pool_ thus keep the same order.
    rows_->insertWidget(rows_->count() - 1, row);
    pool_.append(row);
    return row;
}

void SearchHistoryView::showResults() {
    const auto& results = viewModel_->results();
    // Ids no longer among the results are forgotten, so an entry that drops out and returns in a
    // later search starts with its comparison closed.
    QSet<QString> stillListed;
    for (const TranscriptSearchIndex::SearchResult& result : results)
        if (expanded_.contains(result.id)) stillListed.insert(result.id);
    expanded_ = stillListed;
    const int count = int(results.size());
    // With 8 rows shown and 3 results, rows 3 to 7 are hidden and shown_ drops to 3. Rows that
    // stay are not hidden in between.
    for (int i = count; i < shown_; ++i) pool_[i]->hide();
    shown_ = std::min(shown_, count);
    // The rows that can be in sight now, the others on the next turn of the event loop, after the
    // paint: laying out a hundred new rows would hold it up. Until then the kept rows below keep
    // their earlier hits, out of sight (hiding and showing them costs more than filling them).
    const int shortest = pool_.isEmpty() ? 2 * fontMetrics().lineSpacing() : pool_[0]->shortestHeight();
    // Rounded up by one for a row cut off at the bottom edge: a height of 420 and a shortest row
    // of 40 give 11 rows. The view's own height counts too, as the viewport may not have its final
    // size before the first layout.
    const int firstRows = std::max(scroll_->viewport()->height(), height()) / std::max(shortest, 1) + 1;
    // Reset before filling, so that fillRows() takes the highlight off each row it refills.
    // setCurrentRow() then has no earlier row to clear.
    current_ = -1;
    filled_ = 0;
    fillRest_.stop();
    fillRows(std::min(count, firstRows));
    if (filled_ < count) fillRest_.start();
    if (results.isEmpty()) {
        showMessage();
        return;
    }
    stack_->setCurrentWidget(scroll_);
    setCurrentRow(0);
}

// Continues at filled_: with 100 results and 11 rows filled first, the timer's call handles 11 to
// 99. `to` must not exceed the number of results.
void SearchHistoryView::fillRows(int to) {
    const auto& results = viewModel_->results();
    for (int i = filled_; i < to; ++i) {
        const TranscriptSearchIndex::SearchResult& result = results[i];
        SearchResultRow* row = i < pool_.size() ? pool_[i] : addRow();
        row->setResult(result, expanded_.contains(result.id));
        row->setCurrent(i == current_);
        // Tests the row's own hidden flag. isVisible() would also be false while the window itself
        // is not shown.
        if (row->isHidden()) row->show();
    }
    filled_ = to;
    // Never lowered here: with 60 rows kept from the last search and 11 filled so far, shown_
    // stays 60, so a new search still knows which rows to hide.
    shown_ = std::max(shown_, to);
}

void SearchHistoryView::showMessage() {
    // The untrimmed text: blanks typed are "No matches", not "Type to search".
    empty_->setText(viewModel_->query().isEmpty() ? QStringLiteral("Type to search") : QStringLiteral("No matches"));
    stack_->setCurrentWidget(empty_);
}

void SearchHistoryView::setCurrentRow(int row) {
    // Without a filled row the upper bound below would be -1, under the lower one, which
    // std::clamp does not allow.
    if (filled_ == 0) return;
    // Up on the first row and Down on the last stay where they are. The bound is filled_, not the
    // result count, so the current row cannot land on one still showing an earlier hit.
    row = std::clamp(row, 0, filled_ - 1);
    if (current_ >= 0 && current_ != row) pool_[current_]->setCurrent(false);
    current_ = row;
    SearchResultRow* current = pool_[row];
    current->setCurrent(true);
    // Scrolling to zero also brings the list's top margin into view, which making the row visible
    // would not.
    if (row == 0) scroll_->verticalScrollBar()->setValue(0);
    else scroll_->ensureWidgetVisible(current, 0, 0);
}

bool SearchHistoryView::eventFilter(QObject* watched, QEvent* event) {
    // The field keeps the focus while the list is moved through. When the message is showing,
    // these keys go to the field as usual.
    if (watched == field_ && event->type() == QEvent::KeyPress && stack_->currentWidget() == scroll_) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Down:
            setCurrentRow(current_ + 1);
            return true;
        case Qt::Key_Up:
            setCurrentRow(current_ - 1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Return is consumed even when there is nothing to copy, so the field does not act on
            // it.
            if (current_ >= 0 && pool_[current_]->onCopy) pool_[current_]->onCopy();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tv
