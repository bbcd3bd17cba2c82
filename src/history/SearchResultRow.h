#pragma once

#include "history/TranscriptSearchIndex.h"

#include <QTextLayout>
#include <QWidget>

#include <functional>

class QLabel;
class QPainter;
class QPushButton;

namespace tv {

// `text` wrapped into `box`, as many lines as the box is high; when text is left over, the last
// line shown ends with an ellipsis. `formats` mark ranges of the text (a search's matches).
void drawWrappedText(QPainter& painter, const QRect& box, const QString& text, const QFont& font,
                     const QList<QTextLayout::FormatRange>& formats = {});

// One hit of the search window: a header of date, chips and buttons, the snippet, and, while
// expanded, the raw and the polished text one above the other. The window keeps a pool of these
// and hands each a new result per search (setResult), so typing creates no widgets.
class SearchResultRow : public QWidget {
    Q_OBJECT
public:
    explicit SearchResultRow(QWidget* parent = nullptr);

    void setResult(const TranscriptSearchIndex::SearchResult& result, bool showRaw);
    const TranscriptSearchIndex::SearchResult& result() const { return result_; }
    bool showRaw() const { return showRaw_; }
    // The row that Return acts on, drawn highlighted.
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    // The height of a row with a one-line snippet, the least a row takes.
    int shortestHeight() const;
    // The raw text is not empty and differs from the polished text.
    bool polishChangedText() const;
    // The change badge the header shows, empty when it shows none.
    QString changeBadge() const;
    // "Δ", "+" when not negative, then polished minus raw length in user-perceived characters.
    static QString changeBadgeText(const QString& rawText, const QString& polishedText);

    std::function<void()> onCopy;
    std::function<void()> onReveal;

signals:
    void showRawToggled(const QString& id, bool showRaw);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Header;
    class WrappedText;
    void applyShowRaw();

    TranscriptSearchIndex::SearchResult result_;
    bool showRaw_ = false;
    bool current_ = false;
    Header* header_ = nullptr;
    QPushButton* toggle_ = nullptr;
    QPushButton* reveal_ = nullptr;
    WrappedText* snippet_ = nullptr;
    QWidget* comparison_ = nullptr;
    QLabel* rawBox_ = nullptr;
    QLabel* polishedBox_ = nullptr;
};

}  // namespace tv
