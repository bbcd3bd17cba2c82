#pragma once

#include <QSet>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;

namespace tv {

class SearchHistoryViewModel;

// The search window's content: the search bar with the count of indexed entries, then either the
// list of hits or the message "Type to search" (nothing typed) / "No matches".
// Controls carry object names for tests: "searchField", "indexCountLabel", "resultsList",
// "emptyMessage", and per hit a "searchResultRow" (see SearchResultRow).
class SearchHistoryView : public QWidget {
    Q_OBJECT
public:
    explicit SearchHistoryView(SearchHistoryViewModel* viewModel, QWidget* parent = nullptr);

    void focusSearchField();

private:
    void rebuildRows();
    void updateCount(int count);

    SearchHistoryViewModel* viewModel_;
    QLineEdit* field_ = nullptr;
    QLabel* count_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* empty_ = nullptr;
    // Rows whose raw/polished comparison is open; kept while the row stays in the list.
    QSet<QString> expanded_;
};

}  // namespace tv
