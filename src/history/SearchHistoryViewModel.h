#pragma once

#include "history/TranscriptSearchIndex.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tv {

// The search window's state: the typed query, the rows found and the number of rows in the
// index when last counted. A search runs 150 ms after the last change of the query, and not at
// all when the query then equals the one searched last; refresh() recounts and searches at once,
// in place of a delivery still pending. While the index is busy (opening or refreshing in the
// background), and until that thread has answered for it, the count and the search run on a
// thread of their own and their answer comes later, queued; only the latest search's answer is
// taken.
// GUI thread.
class SearchHistoryViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kDebounceMs = 150;
    static constexpr int kResultLimit = 100;

    explicit SearchHistoryViewModel(std::shared_ptr<TranscriptSearchIndex> index, QObject* parent = nullptr);
    ~SearchHistoryViewModel() override;

    const QString& query() const { return query_; }
    void setQuery(const QString& query);
    const QList<TranscriptSearchIndex::SearchResult>& results() const { return results_; }
    int indexCount() const { return indexCount_; }

    void refresh();

    // Clearing all data replaces the application's index: the window searches the new one at
    // once (recounted, the query re-run), never the removed file. After a launch rebuild the
    // application hands it the same index again, for the new rows.
    void setIndex(std::shared_ptr<TranscriptSearchIndex> index);
    // The same, with the count and the search on a thread of their own (the launch's rebuild and
    // clear-all hand the index over this way, so the GUI thread does not wait for them); the rows
    // come on this thread, unless a search ran meanwhile, whose rows are newer.
    void setIndexInBackground(std::shared_ptr<TranscriptSearchIndex> index);
    const std::shared_ptr<TranscriptSearchIndex>& index() const { return index_; }

    // Set by the application: the text to copy, the recording's file name to reveal.
    std::function<void(const QString&)> onCopyEntry;
    std::function<void(const QString&)> onRevealAudio;

signals:
    void queryChanged(const QString& query);
    // After every search, also when the rows are the same.
    void resultsChanged();
    void indexCountChanged(int count);

private:
    void deliverQuery();
    void runSearch(const QString& text);
    // While the index is busy, or the loader has yet to answer for it.
    bool searchesInBackground() const;
    // The count and the search of `text` on the loader; a request it has not begun is replaced.
    void runInBackground(const QString& text);
    void loaderLoop();

    std::shared_ptr<TranscriptSearchIndex> index_;
    QString query_;
    QList<TranscriptSearchIndex::SearchResult> results_;
    int indexCount_ = 0;
    QTimer debounce_;
    std::optional<QString> lastDelivered_;
    // Counts the searches run; a search in the background delivers only when none ran after it.
    quint64 searches_ = 0;
    // The latest search asked of the loader until it answers (0: none), and of which index.
    quint64 awaited_ = 0;
    const TranscriptSearchIndex* awaitedIndex_ = nullptr;
    struct Request {
        std::shared_ptr<TranscriptSearchIndex> index;
        QString text;
        quint64 search = 0;
    };
    std::mutex loaderMutex_;
    std::condition_variable loaderWake_;
    std::optional<Request> request_;
    bool stopping_ = false;
    std::thread loader_;
};

}  // namespace tv
