#pragma once

#include "base/NotificationCenter.h"
#include "settings/Binding.h"
#include "settings/PlaygroundStore.h"

#include <QIcon>
#include <QLayout>
#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tv {

class PreferencesViewModel;
template <class Value>
class NativePopUpButton;

// One lane of the playground: its options, its Run button and its output, all read from and
// written to the lane in the store (the view keeps nothing of its own). While it exists it starts
// a run on every "playgroundRunAllLanes". Object names "lane.<title>" and "lane.<title>.<part>".
class PlaygroundLaneView : public QWidget {
    Q_OBJECT
public:
    // Each lane is this wide: its 253-wide content padded 14 on both sides.
    static constexpr int kWidth = 281;

    PlaygroundLaneView(const QString& title, PlaygroundStore& store, PlaygroundStore::Lane lane,
                       PreferencesViewModel& model, QWidget* parent = nullptr);

    // The output area's text for a lane.
    static QString displayedOutput(const PlaygroundLaneState& state);

private:
    template <class T>
    Binding<T> field(T PlaygroundLaneState::*member);
    void listStyles();
    void listLLMs();
    void redraw();

    PlaygroundStore& store_;
    PlaygroundStore::Lane lane_;
    PreferencesViewModel& model_;
    NativePopUpButton<PresetIdentity>* style_;
    NativePopUpButton<std::optional<LLMSelection>>* llm_;
    QLineEdit* modelField_;
    std::optional<std::optional<LLMSelection>> modelRuleFor_;
    QWidget* promptEditor_;
    QPlainTextEdit* prompt_;
    QPushButton* run_;
    QIcon runIcon_;
    QProgressBar* running_;
    QLabel* badge_;
    QPlainTextEdit* output_;
    ScopedObserver runAll_;
};

// Lane A and lane B side by side, top-aligned, when the width offered holds both (576), else A
// above B; at the leading edge either way. Its minimum width is one lane's, so a narrow window
// stacks them instead of scrolling sideways.
class LaneArrangement : public QLayout {
public:
    explicit LaneArrangement(QWidget* parent = nullptr);
    ~LaneArrangement() override;

    static constexpr int kSpacing = 14;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

    // Whether `width` puts the lanes next to each other.
    bool fitsSideBySide(int width) const;

private:
    QSize itemSize(QLayoutItem* item) const;
    QList<QLayoutItem*> items_;
};

}  // namespace tv
