#pragma once

#include "history/TranscriptSearchIndex.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tv {

// One hit of the search window: a header of date, chips and buttons, the snippet, and, while
// expanded, the raw and the polished text one above the other.
class SearchResultRow : public QWidget {
    Q_OBJECT
public:
    SearchResultRow(TranscriptSearchIndex::SearchResult result, bool showRaw, QWidget* parent = nullptr);

    const TranscriptSearchIndex::SearchResult& result() const { return result_; }
    bool showRaw() const { return showRaw_; }
    // The raw text is not empty and differs from the polished text.
    bool polishChangedText() const;
    // "Δ", "+" when not negative, then polished minus raw length in user-perceived characters.
    static QString changeBadgeText(const QString& rawText, const QString& polishedText);

    std::function<void()> onCopy;
    std::function<void()> onReveal;

signals:
    void showRawToggled(const QString& id, bool showRaw);

private:
    void applyShowRaw();

    TranscriptSearchIndex::SearchResult result_;
    bool showRaw_;
    QLabel* snippet_ = nullptr;
    QPushButton* toggle_ = nullptr;
    QWidget* comparison_ = nullptr;
};

}  // namespace tv
