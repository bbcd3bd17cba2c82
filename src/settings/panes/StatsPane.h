#pragma once

#include "history/StatsAggregator.h"

#include "settings/controls/PaneLayout.h"

#include "base/NotificationCenter.h"

class QLabel;

namespace tv {

class FittedValue;
class PreferencesViewModel;

// The dictation totals from the view model's statistics loader. It loads when shown and on each
// change of the history or the metadata store; only the newest load lands, and hiding the pane
// drops the one under way.
class StatsPane : public PaneBody {
    Q_OBJECT
public:
    explicit StatsPane(PreferencesViewModel& vm, QWidget* parent = nullptr);

    void refresh();
    const StatsSnapshot& snapshot() const { return snapshot_; }

    static QString rangeSubtitle(const StatsSnapshot& snapshot);
    static QString shareSummary(const StatsSnapshot& snapshot);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void cancel() { ++generation_; }
    void display();
    void copyShareSummary();

    PreferencesViewModel& vm_;
    StatsSnapshot snapshot_;
    // Each load carries the number current when it started; a later start or a hide moves it on.
    quint64 generation_ = 0;
    ScopedObserver historyChanged_;
    ScopedObserver metadataChanged_;

    QLabel* subtitle_;
    Card* empty_;
    QWidget* totals_;
    FittedValue* values_[4];
    QLabel* summary_;
    QLabel* copyStatus_;
    QLabel* entriesCaption_;
};

}  // namespace tv
