/*
 * Puts the playground section on screen: one input shared by the lanes, its buttons and two lane
 * views. The store holds the input text; the editor writes to it on each edit, Clear and the
 * history picker write to it directly, and followInput() then brings the editor and the Run Both
 * button into line. Run Both works by notification, so the pane keeps no pointer to its lanes. The
 * pane holds the store by reference, so the store must outlive it.
 */
#include "settings/panes/PaneFactories.h"

#include "base/NotificationCenter.h"
#include "settings/PlaygroundStore.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/Style.h"
#include "settings/panes/HistoryPickerSheet.h"
#include "settings/panes/PaneControls.h"
#include "settings/panes/PlaygroundLaneView.h"
#include "settings/panes/SettingsPanes.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>

namespace tv {

namespace {

// The "LLM Playground" section: the shared input, its three buttons, the two lanes. Each time it
// is put on screen, lanes without an LLM take the global one.
class PlaygroundPane : public PaneBody {
public:
    PlaygroundPane(PreferencesViewModel& model, PlaygroundStore& store)
        : PaneBody(title(PreferencesSection::Playground), subtitle(PreferencesSection::Playground)), store_(store) {
        setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::Playground));

        auto* input = new Card(QStringLiteral("Input"));
        input_ = new QPlainTextEdit;
        input_->setObjectName(QStringLiteral("playgroundInput"));
        input_->setAccessibleName(QStringLiteral("Input"));
        input_->setTabChangesFocus(true);
        input_->setMinimumHeight(90);
        input_->setMaximumHeight(180);
        // Not vertically expanding: a tall window leaves the space below the pane.
        input_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Set before textChanged is connected, so the stored text is not written back while the
        // pane is being built.
        input_->setPlainText(store_.inputText());
        connect(input_, &QPlainTextEdit::textChanged, this, [this] { store_.setInputText(input_->toPlainText()); });
        input->addWidget(input_);

        const QColor text = palette().color(QPalette::ButtonText);
        QPushButton* load = actionButton(QStringLiteral("loadFromHistory"), QString::fromUtf8("Load from History\u2026"),
                                         [this] { showPicker(); });
        load->setIcon(symbolIcon(QStringLiteral("clock.arrow.circlepath"), text));
        // Only the store is emptied; the editor follows through inputTextChanged.
        QPushButton* clear = actionButton(QStringLiteral("clearInput"), QStringLiteral("Clear"),
                                          [this] { store_.setInputText(QString()); });
        clear->setIcon(symbolIcon(QStringLiteral("xmark.circle"), text));
        clear->setFlat(true);
        // Only posts: every lane on screen starts its own run.
        runBoth_ = actionButton(QStringLiteral("runBoth"), QStringLiteral("Run Both"),
                                [] { NotificationCenter::defaultCenter().post(PlaygroundStore::kRunAllLanes); });
        runBoth_->setIcon(symbolIcon(QStringLiteral("play.fill"), text));
        QFont prominent = runBoth_->font();
        prominent.setBold(true);
        runBoth_->setFont(prominent);
        // The null entry is the flexible space that pushes Run Both to the far end of the row.
        input->addWidget(paneRow({load, clear, nullptr, runBoth_}, 8));
        input->addWidget(new Caption(QStringLiteral(
            "Paste any text or load from your history. Both lanes run on this same input so the only variable is "
            "the (style, LLM, prompt) combination.")));
        addWidget(input);

        auto* lanes = new QWidget;
        lanes->setObjectName(QStringLiteral("playgroundLanes"));
        auto* arrangement = new LaneArrangement(lanes);
        arrangement->addWidget(new PlaygroundLaneView(QStringLiteral("A"), store_, PlaygroundStore::Lane::A, model));
        arrangement->addWidget(new PlaygroundLaneView(QStringLiteral("B"), store_, PlaygroundStore::Lane::B, model));
        addWidget(lanes);

        // The editor's text already matches here; this first call is for the state of Run Both.
        followInput();
        connect(&store_, &PlaygroundStore::inputTextChanged, this, [this] { followInput(); });
    }

protected:
    void showEvent(QShowEvent* event) override {
        PaneBody::showEvent(event);
        // Selected, or its window opened again; not a window coming back from being minimised.
        if (!event->spontaneous()) store_.adoptGlobalLLM();
    }

private:
    void followInput() {
        // After typing, the store already holds the editor's text, and setting it again would
        // reset the cursor. The blocker keeps text that came from the store from being written to
        // it again.
        if (input_->toPlainText() != store_.inputText()) {
            const QSignalBlocker block(input_);
            input_->setPlainText(store_.inputText());
        }
        // Input made only of spaces or line breaks counts as empty, as it does for each lane's own
        // Run button.
        runBoth_->setEnabled(!store_.inputText().trimmed().isEmpty());
    }

    void showPicker() {
        // A second request while the sheet is up must not open another.
        if (picker_) return;
        // Made anew at each opening: it reads the index again and starts at "Raw ASR".
        picker_ = new HistoryPickerSheet(
            store_.transcriptReader(HistoryPickerSheet::kLimit),
            [this](const QString& text) {
                store_.setInputText(text);
                closePicker();
            },
            [this] { closePicker(); }, this);
        picker_->open();
    }
    void closePicker() {
        if (!picker_) return;
        picker_->hide();
        // The sheet's own callbacks lead here, so deleting it at once would destroy an object
        // whose code is still running; deleteLater() waits for the event loop.
        picker_->deleteLater();
        // A QPointer clears itself only when its object is destroyed, so it is emptied by hand;
        // otherwise showPicker() would refuse a click that comes before then.
        picker_ = nullptr;
    }

    PlaygroundStore& store_;
    QPlainTextEdit* input_;
    QPushButton* runBoth_;
    QPointer<HistoryPickerSheet> picker_;
};

}  // namespace

QWidget* makePlaygroundPane(PreferencesViewModel& model, const PaneServices& services) {
    // Without the application's store the section keeps its stub.
    if (!services.playground) return nullptr;
    // The pane is returned without a parent, so the caller has to take it over.
    return new PlaygroundPane(model, *services.playground);
}

}  // namespace tv
