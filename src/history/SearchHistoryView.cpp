#include "history/SearchHistoryView.h"

#include "history/SearchHistoryViewModel.h"
#include "history/SearchResultRow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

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
    column->addWidget(divider);

    stack_ = new QStackedWidget(this);
    auto* scroll = new QScrollArea(stack_);
    scroll->setObjectName(QStringLiteral("resultsList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    list_ = new QWidget(scroll);
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(16, 8, 16, 8);
    rows_->addStretch(1);
    scroll->setWidget(list_);
    stack_->addWidget(scroll);
    empty_ = new QLabel(stack_);
    empty_->setObjectName(QStringLiteral("emptyMessage"));
    empty_->setTextFormat(Qt::PlainText);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setForegroundRole(QPalette::PlaceholderText);
    stack_->addWidget(empty_);
    column->addWidget(stack_, 1);

    connect(field_, &QLineEdit::textChanged, viewModel_, &SearchHistoryViewModel::setQuery);
    connect(viewModel_, &SearchHistoryViewModel::queryChanged, this, [this](const QString& q) {
        if (field_->text() != q) field_->setText(q);
        // The message follows the text at once; the rows wait for the search.
        if (viewModel_->results().isEmpty()) rebuildRows();
    });
    connect(viewModel_, &SearchHistoryViewModel::resultsChanged, this, &SearchHistoryView::rebuildRows);
    connect(viewModel_, &SearchHistoryViewModel::indexCountChanged, this, &SearchHistoryView::updateCount);
    field_->setText(viewModel_->query());
    updateCount(viewModel_->indexCount());
    rebuildRows();
}

void SearchHistoryView::focusSearchField() { field_->setFocus(Qt::ActiveWindowFocusReason); }

void SearchHistoryView::updateCount(int count) { count_->setText(QString::number(count) + QStringLiteral(" entries indexed")); }

void SearchHistoryView::rebuildRows() {
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(0);
        delete item->widget();
        delete item;
    }
    const auto& results = viewModel_->results();
    QSet<QString> stillListed;
    for (const TranscriptSearchIndex::SearchResult& result : results) {
        if (expanded_.contains(result.id)) stillListed.insert(result.id);
        auto* row = new SearchResultRow(result, expanded_.contains(result.id), list_);
        const QString polished = result.polishedText;
        const std::optional<QString> audio = result.audioFilename;
        row->onCopy = [this, polished] {
            if (viewModel_->onCopyEntry) viewModel_->onCopyEntry(polished);
        };
        row->onReveal = [this, audio] {
            if (audio && viewModel_->onRevealAudio) viewModel_->onRevealAudio(*audio);
        };
        connect(row, &SearchResultRow::showRawToggled, this, [this](const QString& id, bool on) {
            if (on) expanded_.insert(id);
            else expanded_.remove(id);
        });
        rows_->insertWidget(rows_->count() - 1, row);
    }
    expanded_ = stillListed;
    if (results.isEmpty()) {
        // The untrimmed text: blanks typed are "No matches", not "Type to search".
        empty_->setText(viewModel_->query().isEmpty() ? QStringLiteral("Type to search") : QStringLiteral("No matches"));
        stack_->setCurrentWidget(empty_);
    } else {
        stack_->setCurrentIndex(0);
    }
}

}  // namespace tv
