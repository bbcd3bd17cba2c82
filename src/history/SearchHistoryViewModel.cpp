#include "history/SearchHistoryViewModel.h"

namespace tv {

SearchHistoryViewModel::SearchHistoryViewModel(std::shared_ptr<TranscriptSearchIndex> index, QObject* parent)
    : QObject(parent), index_(std::move(index)) {
    indexCount_ = index_ ? index_->rowCount() : 0;
    // Named and owned so that a benchmark can take the pause out of what it times.
    debounce_.setParent(this);
    debounce_.setObjectName(QStringLiteral("searchDebounce"));
    debounce_.setSingleShot(true);
    debounce_.setInterval(kDebounceMs);
    connect(&debounce_, &QTimer::timeout, this, &SearchHistoryViewModel::deliverQuery);
    // The current (empty) query is delivered like any later one.
    debounce_.start();
}

void SearchHistoryViewModel::setQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    emit queryChanged(query_);
    debounce_.start();
}

void SearchHistoryViewModel::deliverQuery() {
    if (lastDelivered_ == query_) return;
    lastDelivered_ = query_;
    runSearch(query_);
}

void SearchHistoryViewModel::runSearch(const QString& text) {
    results_ = index_ ? index_->search(text, kResultLimit) : QList<TranscriptSearchIndex::SearchResult>();
    emit resultsChanged();
}

void SearchHistoryViewModel::refresh() {
    indexCount_ = index_ ? index_->rowCount() : 0;
    emit indexCountChanged(indexCount_);
    // This search stands for the pending delivery of the same text: opening searches once.
    debounce_.stop();
    lastDelivered_ = query_;
    runSearch(query_);
}

void SearchHistoryViewModel::setIndex(std::shared_ptr<TranscriptSearchIndex> index) {
    index_ = std::move(index);
    refresh();
}

}  // namespace tv
