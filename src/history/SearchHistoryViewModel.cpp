#include "history/SearchHistoryViewModel.h"

#include "base/QueuedCall.h"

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

SearchHistoryViewModel::~SearchHistoryViewModel() {
    if (loader_.joinable()) loader_.join();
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
    ++searches_;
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

void SearchHistoryViewModel::setIndexInBackground(std::shared_ptr<TranscriptSearchIndex> index) {
    index_ = std::move(index);
    // As refresh(): this search stands for a pending delivery of the same text.
    debounce_.stop();
    lastDelivered_ = query_;
    const quint64 search = ++searches_;
    if (loader_.joinable()) loader_.join();
    loader_ = std::thread([this, index = index_, text = query_, search] {
        const int count = index ? index->rowCount() : 0;
        QList<TranscriptSearchIndex::SearchResult> rows =
            index ? index->search(text, kResultLimit) : QList<TranscriptSearchIndex::SearchResult>();
        // Dropped with this object, which joins the thread first.
        queueCall(this, [this, index, count, rows = std::move(rows), search]() mutable {
            if (index != index_) return;
            indexCount_ = count;
            emit indexCountChanged(indexCount_);
            if (search != searches_) return;
            results_ = std::move(rows);
            emit resultsChanged();
        });
    });
}

}  // namespace tv
