#include "history/SearchHistoryViewModel.h"

#include "base/QueuedCall.h"

namespace tv {

SearchHistoryViewModel::SearchHistoryViewModel(std::shared_ptr<TranscriptSearchIndex> index, QObject* parent)
    : QObject(parent), index_(std::move(index)) {
    // A busy index is counted with the first search, on the loader.
    indexCount_ = index_ && !index_->isBusy() ? index_->rowCount() : 0;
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
    {
        std::lock_guard lock(loaderMutex_);
        stopping_ = true;
    }
    loaderWake_.notify_one();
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
    if (searchesInBackground()) {
        runInBackground(text);
        return;
    }
    ++searches_;
    results_ = index_ ? index_->search(text, kResultLimit) : QList<TranscriptSearchIndex::SearchResult>();
    emit resultsChanged();
}

void SearchHistoryViewModel::refresh() {
    // This search stands for the pending delivery of the same text: opening searches once.
    debounce_.stop();
    lastDelivered_ = query_;
    if (searchesInBackground()) {
        runInBackground(query_);
        return;
    }
    indexCount_ = index_ ? index_->rowCount() : 0;
    emit indexCountChanged(indexCount_);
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
    runInBackground(query_);
}

bool SearchHistoryViewModel::searchesInBackground() const {
    // An open or a rebuild holds the index for a while, and a search on the loader holds its lock
    // (the first after a rebuild reads a cold file): this thread waits for neither.
    return index_ && (index_->isBusy() || (awaited_ && awaitedIndex_ == index_.get()));
}

void SearchHistoryViewModel::runInBackground(const QString& text) {
    const quint64 search = ++searches_;
    awaited_ = search;
    awaitedIndex_ = index_.get();
    {
        std::lock_guard lock(loaderMutex_);
        request_ = Request{index_, text, search};
    }
    if (!loader_.joinable()) loader_ = std::thread([this] { loaderLoop(); });
    loaderWake_.notify_one();
}

void SearchHistoryViewModel::loaderLoop() {
    std::unique_lock lock(loaderMutex_);
    for (;;) {
        loaderWake_.wait(lock, [this] { return stopping_ || request_; });
        if (stopping_) return;
        const Request request = std::move(*std::exchange(request_, std::nullopt));
        lock.unlock();
        const std::shared_ptr<TranscriptSearchIndex>& index = request.index;
        const int count = index ? index->rowCount() : 0;
        QList<TranscriptSearchIndex::SearchResult> rows =
            index ? index->search(request.text, kResultLimit) : QList<TranscriptSearchIndex::SearchResult>();
        // Dropped with this object, which stops the loader first.
        queueCall(this, [this, index, count, rows = std::move(rows), search = request.search]() mutable {
            if (search == awaited_) awaited_ = 0;
            if (index != index_) return;
            indexCount_ = count;
            emit indexCountChanged(indexCount_);
            if (search != searches_) return;
            results_ = std::move(rows);
            emit resultsChanged();
        });
        lock.lock();
    }
}

}  // namespace tv
