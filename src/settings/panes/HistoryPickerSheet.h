#pragma once

#include "history/TranscriptSearchIndex.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tv {

class PickerRow;

// The playground's window-modal sheet of recent transcripts: it reads the index once per opening
// (off the GUI thread), lists each transcript's raw or polished text, and hands the chosen text
// to `onPick`. It never closes itself: the host closes it from both callbacks. Esc, "Cancel" and
// the window's close button call `onCancel`.
class HistoryPickerSheet : public QDialog {
    Q_OBJECT
public:
    enum class Source { Raw, Polished };
    using Reader = std::function<QList<TranscriptSearchIndex::SearchResult>()>;

    static constexpr int kLimit = 50;
    static constexpr int kPreviewGraphemes = 120;

    // `read` runs once, on a worker thread, when the sheet is first shown.
    HistoryPickerSheet(Reader read, std::function<void(const QString&)> onPick, std::function<void()> onCancel,
                       QWidget* parent = nullptr);

    void reject() override;

    const QList<TranscriptSearchIndex::SearchResult>& entries() const { return entries_; }
    bool loaded() const { return loaded_; }

    // The first `count` user-perceived characters of `text`.
    static QString leadingGraphemes(const QString& text, int count);

signals:
    // The read has ended and its rows are listed.
    void entriesLoaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setEntries(QList<TranscriptSearchIndex::SearchResult> entries);
    void setSource(Source source);

    Reader read_;
    std::function<void(const QString&)> onPick_;
    std::function<void()> onCancel_;
    QList<TranscriptSearchIndex::SearchResult> entries_;
    Source source_ = Source::Raw;
    bool started_ = false;
    bool loaded_ = false;
    QLabel* empty_;
    QScrollArea* list_;
    QVBoxLayout* rows_;
    QList<PickerRow*> rowWidgets_;
    QWidget* lastSegment_;
    QWidget* cancel_;
};

}  // namespace tv
