/*
 * Shows one playground lane and places lanes beside or above each other. Data runs in a circle: an
 * edit copies the lane's state from the store, changes it and puts it back with setLane(), and
 * laneChanged leads to redraw(), which brings the widgets into line with the store. Because of
 * that circle, text fields that already match are left untouched and are otherwise filled with
 * their signals blocked. The pop-up lists are refilled separately, when the view model reports
 * changed presets or LLM settings. LaneArrangement measures and places its items with one shared
 * size rule.
 */
#include "settings/panes/PlaygroundLaneView.h"

#include "config/LLMCatalog.h"
#include "refinement/PolishInstructions.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/NativePopUpButton.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/Style.h"
#include "settings/panes/PaneControls.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tv {

namespace {

// The label, the gap of 8 in controlRow() and the control fill the content exactly: 45 + 8 + 200 =
// 253. The lane's kWidth adds 14 of padding on each side, so these numbers change together.
constexpr int kContentWidth = 253;
constexpr int kLabelWidth = 45;
constexpr int kControlWidth = 200;

// The lane's box: the control-background colour, rounded 10.
class LaneBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { paintBaseBox(this); }
};

// A text editor between two heights; Tab moves on to the next control instead of typing a tab.
QPlainTextEdit* boundedEditor(const QString& name, const QString& accessibleName, int minHeight, int maxHeight) {
    auto* editor = new QPlainTextEdit;
    editor->setObjectName(name);
    editor->setAccessibleName(accessibleName);
    editor->setTabChangesFocus(true);
    editor->setMinimumHeight(minHeight);
    editor->setMaximumHeight(maxHeight);
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return editor;
}

// Follows a text from outside without writing it back, keeping the cursor when it is unchanged.
void showText(QPlainTextEdit* editor, const QString& text) {
    // Text typed by the user comes back from the store unchanged and stops here; setPlainText()
    // would put the cursor at the start and drop the undo history at each keystroke.
    if (editor->toPlainText() == text) return;
    const QSignalBlocker block(editor);
    editor->setPlainText(text);
}

// A switch whose label wraps inside the lane's width (a check box's own text does not); a click
// on the label flips it as a click on the box would.
class WrappingLabel : public QLabel {
public:
    WrappingLabel(const QString& text, QAbstractButton* toggle) : QLabel(text), toggle_(toggle) {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setBuddy(toggle);
    }

protected:
    // A release outside the label does nothing, so a press can be called off by dragging away.
    // click() makes the box emit clicked, the signal on which BoundToggle writes; setChecked()
    // would flip it without storing anything.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (toggle_->isEnabled() && rect().contains(event->position().toPoint())) toggle_->click();
    }

private:
    QAbstractButton* toggle_;
};

QWidget* toggleRow(const QString& name, const QString& label, Binding<bool> value) {
    auto* toggle = new BoundToggle(name, QString(), std::move(value));
    toggle->setAccessibleName(label);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(toggle, 0, Qt::AlignTop);
    layout->addWidget(new WrappingLabel(label, toggle), 1);
    return row;
}

QWidget* controlRow(const QString& label, QWidget* control) {
    auto* text = new QLabel(label);
    text->setFixedWidth(kLabelWidth);
    text->setBuddy(control);
    control->setFixedWidth(kControlWidth);
    return paneRow({text, control}, 8, Qt::AlignVCenter);
}

}  // namespace

template <class T>
Binding<T> PlaygroundLaneView::field(T PlaygroundLaneState::*member) {
    // Reading goes to the store at each call, so nothing is cached here. The lambdas hold this
    // view, so the binding must not be used after it is gone; the controls that receive it are the
    // view's own children.
    Binding<T> b;
    b.get = [this, member] { return store_.lane(lane_).*member; };
    b.set = [this, member](const T& value) {
        // The store takes a whole lane state, so a fresh copy is changed in one member; a copy
        // kept from earlier would undo edits made to the other members since.
        PlaygroundLaneState state = store_.lane(lane_);
        state.*member = value;
        store_.setLane(lane_, state);
    };
    b.observe = [this](QObject* context, std::function<void()> changed) {
        // The signal names the lane it is about, and a change to the other lane must not redraw
        // this one's controls. Tying the connection to the context ends it when that object is
        // destroyed.
        return connect(&store_, &PlaygroundStore::laneChanged, context,
                       [this, changed = std::move(changed)](PlaygroundStore::Lane which) {
                           if (which == lane_) changed();
                       });
    };
    return b;
}

// A failure shows its message in place of any output. While running, output that has text is shown
// as it stands, and the ellipsis only fills in for an empty one. A finished run that produced
// nothing shows an empty area, which sets it apart from a lane that has not run.
QString PlaygroundLaneView::displayedOutput(const PlaygroundLaneState& state) {
    switch (state.status.kind) {
        case PlaygroundLaneStatus::Kind::Failed: return QStringLiteral("Error: ") + state.status.message;
        case PlaygroundLaneStatus::Kind::Running:
            return state.output.isEmpty() ? QString::fromUtf8("\u2026") : state.output;
        case PlaygroundLaneStatus::Kind::Idle:
            return state.output.isEmpty() ? QStringLiteral("(no run yet)") : state.output;
        case PlaygroundLaneStatus::Kind::Done: return state.output;
    }
    return state.output;
}

// Builds the lane from top to bottom, then fills it and connects it to what can change. Widgets
// are created without a parent and become children when a layout takes them in. listStyles(),
// listLLMs() and redraw() use the member widgets unguarded, so these must exist before the first
// calls at the end.
PlaygroundLaneView::PlaygroundLaneView(const QString& title, PlaygroundStore& store, PlaygroundStore::Lane lane,
                                       PreferencesViewModel& model, QWidget* parent)
    : QWidget(parent), store_(store), lane_(lane), model_(model) {
    const QString name = QStringLiteral("lane.") + title;
    const auto part = [&name](const char* suffix) { return name + QLatin1Char('.') + QLatin1String(suffix); };
    setObjectName(name);
    setFixedWidth(kWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);
    outer->addWidget(styledLabel(title, TextStyle::Headline, false));

    auto* box = new LaneBox;
    box->setObjectName(part("box"));
    auto* content = new QVBoxLayout(box);
    content->setContentsMargins(14, 14, 14, 14);
    content->setSpacing(10);
    outer->addWidget(box);
    outer->addStretch(1);

    style_ = new NativePopUpButton<PresetIdentity>(part("style"), QStringLiteral("Style"),
                                                   field(&PlaygroundLaneState::preset));
    content->addWidget(controlRow(QStringLiteral("Style"), style_));

    // Choosing another LLM resets the model to the one it is configured with; re-choosing the
    // shown one changes nothing.
    Binding<std::optional<LLMSelection>> llm = field(&PlaygroundLaneState::llmSelection);
    // Replaces only the write; reading and following stay as field() made them. The LLM and its
    // model go into one setLane(), so no observer sees the new LLM with the old one's model. An
    // empty selection, or an LLM without a current model, clears the override.
    llm.set = [this](const std::optional<LLMSelection>& selection) {
        PlaygroundLaneState state = store_.lane(lane_);
        if (state.llmSelection == selection) return;
        state.llmSelection = selection;
        state.modelOverride = selection ? LLMCatalog::currentModel(*selection).value_or(QString()) : QString();
        store_.setLane(lane_, state);
    };
    llm_ = new NativePopUpButton<std::optional<LLMSelection>>(part("llm"), QStringLiteral("LLM"), llm);
    content->addWidget(controlRow(QStringLiteral("LLM"), llm_));

    modelField_ = new QLineEdit;
    modelField_->setObjectName(part("model"));
    modelField_->setAccessibleName(QStringLiteral("Model"));
    // textEdited is emitted for the user's edits and not for setText(), so redraw() can fill the
    // field without causing a write.
    connect(modelField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        PlaygroundLaneState state = store_.lane(lane_);
        state.modelOverride = text;
        store_.setLane(lane_, state);
    });
    content->addWidget(controlRow(QStringLiteral("Model"), modelField_));

    content->addWidget(toggleRow(part("disableReasoning"), QStringLiteral("Disable reasoning (faster; skip chain-of-thought)"),
                                 field(&PlaygroundLaneState::disableReasoning)));
    content->addWidget(toggleRow(part("autoSpaceCJKLatin"), QStringLiteral("Auto-space CJK / Latin (this lane)"),
                                 field(&PlaygroundLaneState::autoSpaceCJKLatin)));
    // Switching the override on seeds an empty prompt with the style's default body; the text is
    // never written to the style.
    Binding<bool> override = field(&PlaygroundLaneState::promptOverrideEnabled);
    override.set = [this](const bool& on) {
        PlaygroundLaneState state = store_.lane(lane_);
        state.promptOverrideEnabled = on;
        // A prompt that already has text is kept, so switching off and on again does not lose the
        // user's edits. Clearing the text first brings the default body back.
        if (on && state.promptOverride.isEmpty()) state.promptOverride = PolishInstructions::defaultPromptBody(state.preset);
        store_.setLane(lane_, state);
    };
    content->addWidget(toggleRow(part("promptOverrideEnabled"), QStringLiteral("Override prompt for this run"), override));

    promptEditor_ = new QWidget;
    auto* promptLayout = new QVBoxLayout(promptEditor_);
    promptLayout->setContentsMargins(0, 0, 0, 0);
    promptLayout->setSpacing(4);
    auto* promptLabel = styledLabel(QStringLiteral("Prompt body"), TextStyle::Caption, false);
    promptLabel->setFont([&] {
        QFont f = promptLabel->font();
        f.setWeight(QFont::Medium);
        return f;
    }());
    promptLayout->addWidget(promptLabel);
    prompt_ = boundedEditor(part("promptOverride"), QStringLiteral("Prompt body"), 140, 280);
    prompt_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // textChanged also fires when the text is set from code; showText() blocks it there, so a
    // redraw does not end up in this handler.
    connect(prompt_, &QPlainTextEdit::textChanged, this, [this] {
        PlaygroundLaneState state = store_.lane(lane_);
        state.promptOverride = prompt_->toPlainText();
        store_.setLane(lane_, state);
    });
    promptLayout->addWidget(prompt_);
    promptLayout->addWidget(new Caption(QStringLiteral(
        "This prompt is used only for this lane's run. Saving back to the style is done in the LLM Style pane.")));
    content->addWidget(promptEditor_);

    run_ = actionButton(part("run"), QStringLiteral("Run"), [this] { store_.runLane(lane_); });
    run_->setAccessibleName(QStringLiteral("Run"));
    runIcon_ = symbolIcon(QStringLiteral("play.fill"), palette().color(QPalette::ButtonText));
    run_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The progress bar lies inside the button: redraw() takes away the button's text and icon
    // during a run and shows the bar in their place.
    auto* runLayout = new QHBoxLayout(run_);
    runLayout->setContentsMargins(12, 0, 12, 0);
    running_ = new QProgressBar;
    running_->setObjectName(part("progress"));
    running_->setRange(0, 0);
    running_->setTextVisible(false);
    running_->setFixedSize(48, 6);
    runLayout->addWidget(running_, 0, Qt::AlignCenter);
    content->addWidget(run_);

    auto* outputHeader = new QWidget;
    auto* headerLayout = new QHBoxLayout(outputHeader);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    auto* outputLabel = styledLabel(QStringLiteral("Output"), TextStyle::Caption, false);
    outputLabel->setFont(promptLabel->font());
    headerLayout->addWidget(outputLabel);
    headerLayout->addStretch(1);
    badge_ = styledLabel(QString(), TextStyle::Caption, false);
    badge_->setObjectName(part("status"));
    badge_->setWordWrap(false);
    headerLayout->addWidget(badge_);
    output_ = boundedEditor(part("output"), QStringLiteral("Output"), 140, 280);
    output_->setReadOnly(true);
    output_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    output_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    output_->document()->setDocumentMargin(8);
    auto* outputArea = new QWidget;
    auto* outputLayout = new QVBoxLayout(outputArea);
    outputLayout->setContentsMargins(0, 0, 0, 0);
    outputLayout->setSpacing(4);
    outputLayout->addWidget(outputHeader);
    outputLayout->addWidget(output_);
    content->addWidget(outputArea);
    for (int i = 0; i < content->count(); ++i)
        if (QWidget* w = content->itemAt(i)->widget()) w->setMaximumWidth(kContentWidth);

    listStyles();
    listLLMs();
    redraw();
    connect(&store_, &PlaygroundStore::laneChanged, this, [this](PlaygroundStore::Lane which) {
        if (which == lane_) redraw();
    });
    connect(&store_, &PlaygroundStore::inputTextChanged, this, &PlaygroundLaneView::redraw);
    connect(&model_, &PreferencesViewModel::customPresetsChanged, this, &PlaygroundLaneView::listStyles);
    for (auto signal : {&PreferencesViewModel::openAICompatEndpointsChanged, &PreferencesViewModel::llmProviderChanged,
                        &PreferencesViewModel::doubaoAPIKeyChanged, &PreferencesViewModel::localLLMChoiceChanged})
        connect(&model_, signal, this, &PlaygroundLaneView::listLLMs);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    runAll_ = ScopedObserver(center, center.addObserver(PlaygroundStore::kRunAllLanes, this,
                                                        [this](const Notification&) { store_.runLane(lane_); }));
}

void PlaygroundLaneView::listStyles() {
    QList<NativePopUpButton<PresetIdentity>::Item> items;
    for (const PresetIdentity& identity : PresetIdentity::allBuiltIn()) items.append({identity, identity.displayName()});
    for (const CustomPreset& preset : model_.customPresets()) {
        const PresetIdentity identity = PresetIdentity::custom(preset.id);
        items.append({identity, identity.displayName()});
    }
    style_->setItems(items);
}

void PlaygroundLaneView::listLLMs() {
    QList<NativePopUpButton<std::optional<LLMSelection>>::Item> items{
        {std::nullopt, QString::fromUtf8("Pick an LLM\u2026")}};
    for (const LLMSelection& selection : LLMCatalog::allSelections()) {
        QString title = LLMCatalog::displayName(selection);
        // LLMs that are not configured stay in the list and can be chosen; the title only marks
        // them.
        if (!LLMCatalog::isConfigured(selection)) title += QStringLiteral(" (not configured)");
        items.append({selection, title});
    }
    llm_->setItems(items);
}

// Runs after changes to the lane, keystrokes included, so it must stay cheap and must not disturb
// a field being typed in. It only reads the store; a write from here could start the circle again.
void PlaygroundLaneView::redraw() {
    const PlaygroundLaneState& state = store_.lane(lane_);

    // The model field's placeholder and state follow the lane's LLM; worked out again only when
    // that changes (the catalog reads the settings).
    if (modelRuleFor_ != state.llmSelection) {
        modelRuleFor_ = state.llmSelection;
        if (!state.llmSelection) {
            modelField_->setPlaceholderText(QStringLiteral("Pick an LLM first"));
            modelField_->setEnabled(false);
        } else if (LLMCatalog::supportsModelOverride(*state.llmSelection)) {
            modelField_->setPlaceholderText(
                LLMCatalog::currentModel(*state.llmSelection).value_or(QStringLiteral("model id")));
            modelField_->setEnabled(true);
        } else {
            modelField_->setPlaceholderText(QStringLiteral("Switch model in LLM Service"));
            modelField_->setEnabled(false);
        }
    }
    // setText() moves the cursor to the end, so a field that already shows the text is left alone;
    // typing in the middle of a model name depends on it.
    if (modelField_->text() != state.modelOverride) {
        const QSignalBlocker block(modelField_);
        modelField_->setText(state.modelOverride);
    }

    promptEditor_->setVisible(state.promptOverrideEnabled);
    showText(prompt_, state.promptOverride);

    const bool isRunning = state.status.kind == PlaygroundLaneStatus::Kind::Running;
    run_->setText(isRunning ? QString() : QStringLiteral("Run"));
    run_->setIcon(isRunning ? QIcon() : runIcon_);
    running_->setVisible(isRunning);
    // Run needs input that is more than white space, a chosen LLM and no run in progress. The
    // input is shared, which is why inputTextChanged leads here too.
    run_->setEnabled(!store_.inputText().trimmed().isEmpty() && state.llmSelection && !isRunning);

    QPalette badge = badge_->palette();
    switch (state.status.kind) {
        case PlaygroundLaneStatus::Kind::Idle: badge_->clear(); break;
        case PlaygroundLaneStatus::Kind::Running:
            badge_->setText(QString::fromUtf8("running\u2026"));
            badge.setColor(QPalette::WindowText, secondaryColor(palette()));
            break;
        case PlaygroundLaneStatus::Kind::Done:
            badge_->setText(QString::asprintf("%lld", static_cast<long long>(state.status.latencyMs)) + QStringLiteral(" ms"));
            badge.setColor(QPalette::WindowText, QColor(0x1e, 0x8e, 0x3e));
            break;
        case PlaygroundLaneStatus::Kind::Failed:
            badge_->setText(QStringLiteral("failed"));
            badge.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
            break;
    }
    badge_->setPalette(badge);
    badge_->setVisible(state.status.kind != PlaygroundLaneStatus::Kind::Idle);
    showText(output_, displayedOutput(state));
}

// --- LaneArrangement

LaneArrangement::LaneArrangement(QWidget* parent) : QLayout(parent) {
    // The calculations below use the full rectangle and kSpacing, not the margins or spacing(), so
    // other values set on the layout would have no effect on placing.
    setContentsMargins(0, 0, 0, 0);
    setSpacing(kSpacing);
}

// A layout owns its items but not the widgets in them, which belong to the parent widget. The loop
// ends when takeAt(0) returns nullptr for the empty list.
LaneArrangement::~LaneArrangement() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void LaneArrangement::addItem(QLayoutItem* item) { items_.append(item); }

// Qt walks a layout by index until it gets nullptr, so an index out of range must answer with
// that. The caller owns the item it takes.
QLayoutItem* LaneArrangement::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index);
}

// An item gets its preferred width whatever room there is, and a height worked out for that width,
// so wrapped labels count with their real number of lines. Measuring and placing both go through
// here and must keep doing so to agree.
QSize LaneArrangement::itemSize(QLayoutItem* item) const {
    const int width = item->sizeHint().width();
    const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    return {width, height};
}

bool LaneArrangement::fitsSideBySide(int width) const {
    int needed = 0;
    for (QLayoutItem* item : items_) needed += itemSize(item).width();
    // Gaps lie between items only: two lanes of 281 need 281 + 281 + 14 = 576, so a width of 575
    // stacks them. The maximum keeps an empty layout from counting -1 gaps.
    needed += kSpacing * int(std::max<qsizetype>(0, items_.size() - 1));
    return width >= needed;
}

// Side by side, the tallest item decides; stacked, heights and gaps add up. Items 600 and 700 high
// need 700 in a row and 600 + 14 + 700 = 1314 stacked.
int LaneArrangement::heightForWidth(int width) const {
    const bool across = fitsSideBySide(width);
    int height = 0;
    for (int i = 0; i < items_.size(); ++i) {
        const int h = itemSize(items_[i]).height();
        height = across ? std::max(height, h) : height + h + (i ? kSpacing : 0);
    }
    return height;
}

QSize LaneArrangement::sizeHint() const {
    int width = 0;
    // The preferred width is that of all items in one row, so heightForWidth() finds that they fit
    // and gives the row's height.
    for (int i = 0; i < items_.size(); ++i) width += itemSize(items_[i]).width() + (i ? kSpacing : 0);
    return {width, heightForWidth(width)};
}

// One lane wide, and as high as the lanes side by side: the height a width really needs comes
// from heightForWidth(), and a stacked minimum would hold a wide pane at the stacked height.
QSize LaneArrangement::minimumSize() const {
    QSize least;
    for (QLayoutItem* item : items_) least = least.expandedTo(itemSize(item));
    return least;
}

void LaneArrangement::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // The same test as in heightForWidth(), so the placing matches the height that was asked for.
    // Items keep their own size; width left over stays empty at the right.
    const bool across = fitsSideBySide(rect.width());
    QPoint at = rect.topLeft();
    for (QLayoutItem* item : items_) {
        const QSize size = itemSize(item);
        item->setGeometry(QRect(at, size));
        if (across)
            at.rx() += size.width() + kSpacing;
        else
            at.ry() += size.height() + kSpacing;
    }
}

}  // namespace tv
