#pragma once

#include <QObject>

#include <memory>

class QWidget;

namespace tv {

class SearchHistoryView;
class SearchHistoryViewModel;

// The "Search History" window, made once and kept: closing only hides it, with its query and
// rows; Esc closes it too. show() recounts the index, re-runs the query at once (the one search of
// an open) and brings the window to the front with the keyboard focus in the search field.
class SearchHistoryWindowController : public QObject {
    Q_OBJECT
public:
    explicit SearchHistoryWindowController(std::shared_ptr<SearchHistoryViewModel> viewModel, QObject* parent = nullptr);
    ~SearchHistoryWindowController() override;

    void show();

    SearchHistoryViewModel* viewModel() const { return viewModel_.get(); }
    QWidget* window() const { return window_.get(); }

private:
    std::shared_ptr<SearchHistoryViewModel> viewModel_;
    std::unique_ptr<QWidget> window_;
    SearchHistoryView* view_ = nullptr;
};

}  // namespace tv
