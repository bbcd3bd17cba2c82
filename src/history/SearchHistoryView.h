#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tv {

class SearchHistoryViewModel;
class SearchResultRow;

// The search window's content: the search bar with the count of indexed entries, then either the
// list of hits or the message "Type to search" (nothing typed) / "No matches".
// Controls carry object names for tests: "searchField", "indexCountLabel", "resultsList",
// "emptyMessage", and per hit a "searchResultRow" (see SearchResultRow).
// The rows are a pool that only grows to the most hits shown at once: a search hands each hit to
// a kept row, those in sight first, and hides the rows no hit needs. Up and Down in the search
// field move the current row, Return copies its text as the row's Copy button does.
class SearchHistoryView : public QWidget {
    Q_OBJECT
public:
    explicit SearchHistoryView(SearchHistoryViewModel* viewModel, QWidget* parent = nullptr);

    void focusSearchField();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showResults();
    // Hands the results up to `to` not yet handed out to rows, and shows those rows.
    void fillRows(int to);
    void showMessage();
    void setCurrentRow(int row);
    void updateCount(int count);
    SearchResultRow* addRow();

    SearchHistoryViewModel* viewModel_;
    QLineEdit* field_ = nullptr;
    QLabel* count_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* empty_ = nullptr;
    QList<SearchResultRow*> pool_;
    int shown_ = 0;   // rows not hidden
    int filled_ = 0;  // rows showing a hit of the current results
    int current_ = -1;
    QTimer fillRest_;
    // Rows whose raw/polished comparison is open; kept while the row stays in the list.
    QSet<QString> expanded_;
};

}  // namespace tv
