#include "settings/panes/PaneFactories.h"

#include "refinement/PolishInstructions.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/AccordionRow.h"
#include "settings/controls/PaneLayout.h"
#include "settings/panes/ListPaneSupport.h"
#include "settings/panes/PresetDetail.h"
#include "settings/panes/SettingsPanes.h"

#include <QHash>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tv {

namespace {

// "LLM Style": one row per built-in style, then the custom styles; a row's checkbox mutes the
// style's hot key without forgetting it, its subtitle sums up the key and its clashes, and the
// open row is the style's editor. Rows are redrawn one turn after the model changed, so that a
// row's own button never sees its row replaced under it, and several changes cost one redraw.
class PresetsPane : public PaneBody {
public:
    explicit PresetsPane(PreferencesViewModel& vm)
        : PaneBody(title(PreferencesSection::Presets), subtitle(PreferencesSection::Presets)), vm_(vm) {
        setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::Presets));
        expanded_ = new ExpansionSet(this);

        rows_ = new QWidget;
        rows_->setObjectName(QStringLiteral("styleRows"));
        rowsLayout_ = new QVBoxLayout(rows_);
        rowsLayout_->setContentsMargins(0, 0, 0, 0);
        rowsLayout_->setSpacing(10);
        addWidget(rows_);

        auto* add = new QWidget;
        auto* addLayout = new QHBoxLayout(add);
        addLayout->setContentsMargins(0, 4, 0, 0);
        addLayout->addWidget(addButton(QStringLiteral("addCustomStyle"), QStringLiteral("Add custom style"),
                                       [this] { addCustomStyle(); }));
        addLayout->addStretch(1);
        addWidget(add);
        auto* caption = new Caption(QStringLiteral(
            "Custom styles behave like Minimal but with your own prompt. Pick a hotkey for them in the row, edit the "
            "prompt, and they show up in the tray menu like the built-ins. Use {{target_language}} in your prompt + "
            "check Translation to make a translate-style custom one."));
        caption->setObjectName(QStringLiteral("customStylesCaption"));
        addWidget(caption);

        render();
        connect(&vm_, &PreferencesViewModel::presetConfigsChanged, this, [this] { scheduleRender(); });
        connect(&vm_, &PreferencesViewModel::customPresetsChanged, this, [this] { scheduleRender(); });
        // Queued: after every row made or dropped its detail.
        connect(expanded_, &ExpansionSet::changed, this, [this] { applyReadingTabOrder(this); },
                Qt::QueuedConnection);
    }

private:
    QList<PresetIdentity> allIdentities() const {
        QList<PresetIdentity> all = PresetIdentity::allBuiltIn();
        for (const CustomPreset& preset : vm_.customPresets()) all.append(PresetIdentity::custom(preset.id));
        return all;
    }

    QString presetTitle(const PresetIdentity& identity) const {
        return presetName(vm_, identity) + QStringLiteral("  \u00b7  ") +
               (identity.runsLLM() ? QStringLiteral("LLM") : QStringLiteral("no LLM"));
    }

    QString presetSubtitle(const PresetIdentity& identity) const {
        const PresetConfig entry = presetEntry(vm_, identity);
        if (entry.hotKey.isDisabled()) return QStringLiteral("Set hotkey to enable");
        QString text = entry.hotKey.displayName();
        if (entry.hotKey.supportsAdvancedTriggerStyles())
            text += QStringLiteral(" \u00b7 ") + displayName(entry.triggerStyle);
        if (!entry.enabled) return text + QStringLiteral(" \u00b7 disabled");
        if (!vm_.activeIdentitiesWithSameHotKey(entry.hotKey, identity).isEmpty())
            text += QStringLiteral(" \u00b7 \u26a0 conflict");
        return text;
    }

    // A style without a hot key always shows an unchecked box.
    bool presetIsEnabled(const PresetIdentity& identity) const {
        const PresetConfig entry = presetEntry(vm_, identity);
        return !entry.hotKey.isDisabled() && entry.enabled;
    }

    // No hot key: the row opens so that one can be picked, and nothing is written.
    void togglePresetEnabled(const PresetIdentity identity) {
        const PresetConfig entry = presetEntry(vm_, identity);
        if (entry.hotKey.isDisabled()) {
            expanded_->insert(identity.id());
            return;
        }
        vm_.updatePresetConfig(identity, std::nullopt, std::nullopt, std::nullopt, !entry.enabled);
    }

    // "Custom " and one more than the number of custom styles: names repeat after deletions.
    void addCustomStyle() {
        const QString name = QStringLiteral("Custom %1").arg(vm_.customPresets().size() + 1);
        const QUuid id = vm_.addCustomPreset(name, PolishInstructions::defaultPromptBody(PolishPreset::Minimal));
        expanded_->insert(PresetIdentity::custom(id).id());
        render();
    }

    AccordionRowState rowState(const PresetIdentity& identity) {
        AccordionRowState state;
        state.title = presetTitle(identity);
        state.subtitle = presetSubtitle(identity);
        state.isActive = presetIsEnabled(identity);
        state.selectionStyle = AccordionSelectionStyle::Checkbox;
        state.onActivate = [this, identity] { togglePresetEnabled(identity); };
        if (const auto id = identity.customID()) {
            state.onDelete = [this, identity, id = *id] {
                expanded_->remove(identity.id());
                vm_.removeCustomPreset(id);
            };
        }
        return state;
    }

    void scheduleRender() {
        if (renderPending_) return;
        renderPending_ = true;
        QTimer::singleShot(0, this, [this] { render(); });
    }

    void render() {
        renderPending_ = false;
        const bool moved = syncRows(
            rowsLayout_, rowByIdentity_, order_, allIdentities(),
            [this](const PresetIdentity& identity) {
                const QString key = identity.id();
                return new AccordionRow(QStringLiteral("style.") + key, rowState(identity), expanded_->binding(key),
                                        [this, identity] { return new PresetDetail(identity, vm_); });
            },
            [this](AccordionRow* row, const PresetIdentity& identity) { row->setState(rowState(identity)); });
        if (moved) applyReadingTabOrder(this);
    }

    PreferencesViewModel& vm_;
    ExpansionSet* expanded_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QHash<PresetIdentity, AccordionRow*> rowByIdentity_;
    QList<PresetIdentity> order_;
    bool renderPending_ = false;
};

}  // namespace

QWidget* makePresetsPane(PreferencesViewModel& model, const PaneServices&) { return new PresetsPane(model); }

}  // namespace tv
