/*
 * Lets the user choose the catch-all style and give single applications their own style and LLM
 * provider. The view model holds all of that data: the controls write to it through bindings, and
 * its change signals drive the refresh methods here. Adding or deleting an application therefore
 * only calls the view model, and syncRows() then matches the row widgets to the profile list. Rows
 * are keyed by profile id, so one that stays in the list keeps its widget. Icon lookup and dialogs
 * are passed in, and the factory at the end supplies the defaults.
 */
#include "settings/panes/SmartRoutingPane.h"

#include "platform/x11/DesktopEntries.h"
#include "settings/PreferencesSection.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/SettingsDialogs.h"
#include "settings/controls/Style.h"
#include "settings/panes/PaneControls.h"
#include "settings/panes/PaneFactories.h"
#include "settings/panes/SettingsPanes.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tv {

namespace {

const QString kDesktopSuffix = QStringLiteral(".desktop");

// The same styles as in the primary pop-up, but with storage keys as values, because a profile
// stores its style as a key and not as a PresetIdentity.
QList<NativePopUpButton<QString>::Item> presetItems(const PreferencesViewModel& vm) {
    QList<NativePopUpButton<QString>::Item> items;
    for (const PresetIdentity& identity : allRoutablePresets(vm))
        items.append({identity.storageKey(), identity.displayName(vm.customPresets())});
    return items;
}

// The entry's Name for the current locale when it has one, even an empty one; else the file name.
QString applicationName(const x11::DesktopEntry& entry, const QString& fileName) {
    // The fallback cuts the eight characters of the suffix: "editor.desktop" without any name
    // becomes "editor".
    const QString localized = entry.localizedName(QLocale().name());
    if (entry.hasName || !localized.isEmpty()) return localized;
    return fileName.endsWith(kDesktopSuffix) ? fileName.chopped(kDesktopSuffix.size()) : fileName;
}

}  // namespace

// Built-in styles come first, then custom ones in the view model's order. Both kinds of pop-up
// take their entries from here, so they list the same styles in the same order.
QList<PresetIdentity> allRoutablePresets(const PreferencesViewModel& vm) {
    QList<PresetIdentity> presets = PresetIdentity::allBuiltIn();
    for (const CustomPreset& preset : vm.customPresets()) presets.append(PresetIdentity::custom(preset.id));
    return presets;
}

QString SmartRoutingPane::rowName(const QUuid& id) {
    return QStringLiteral("appProfile.") + id.toString(QUuid::WithoutBraces);
}

// `vm` and `dialogs` are kept as references and must outlive the pane. The constructor builds the
// fixed widgets, fills them once, and connects the signals last.
SmartRoutingPane::SmartRoutingPane(PreferencesViewModel& vm, SettingsDialogs& dialogs, AppIconLookup iconLookup,
                                   QWidget* parent)
    : PaneBody(title(PreferencesSection::SmartRouting), subtitle(PreferencesSection::SmartRouting), parent),
      vm_(vm), dialogs_(dialogs), iconLookup_(std::move(iconLookup)) {
    setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::SmartRouting));

    auto* primaryCard = new Card(QStringLiteral("Primary style"), this);
    auto* primaryLabel = new QLabel(QStringLiteral("Primary"), primaryCard);
    // The binding joins getter, setter and change signal, so a choice is written straight to the
    // view model. The pop-up has no entries until refreshPresets() runs below.
    primary_ = new NativePopUpButton<PresetIdentity>(
        QStringLiteral("primaryPreset"), primaryLabel->text(),
        propertyBinding<PresetIdentity>(&vm_, &PreferencesViewModel::primaryPresetIdentity,
                                        &PreferencesViewModel::setPrimaryPresetIdentity,
                                        &PreferencesViewModel::primaryPresetIdentityChanged),
        primaryCard);
    primary_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    primaryLabel->setBuddy(primary_);
    primaryCard->addWidget(paneRow({primaryLabel, primary_}, 8));
    primaryCard->addWidget(new Caption(
        QStringLiteral("This is the catch-all entry. The hotkey bound to the selected style (configured in LLM "
                       "Style) acts as the Smart Routing trigger. Default: Minimal."),
        primaryCard));
    // Icon and text stay empty here; refreshTrigger() fills both, as either the hotkey or a
    // warning.
    triggerIcon_ = new QLabel(primaryCard);
    triggerIcon_->setObjectName(QStringLiteral("triggerLine.icon"));
    triggerIcon_->setFixedSize(16, 16);
    triggerText_ = styledLabel(QString(), TextStyle::Caption, true, primaryCard);
    triggerText_->setObjectName(QStringLiteral("triggerLine.text"));
    triggerText_->setWordWrap(true);
    auto* trigger = new QWidget(primaryCard);
    trigger->setObjectName(QStringLiteral("triggerLine"));
    auto* triggerLayout = new QHBoxLayout(trigger);
    triggerLayout->setContentsMargins(0, 0, 0, 0);
    triggerLayout->setSpacing(6);
    triggerLayout->addWidget(triggerIcon_, 0, Qt::AlignTop);
    triggerLayout->addWidget(triggerText_, 1);
    primaryCard->addWidget(trigger);
    addWidget(primaryCard);

    auto* profilesCard = new Card(QStringLiteral("App profiles"), this);
    empty_ = new Caption(QStringLiteral("No app profiles yet. Click Add App below to pick an application's .desktop "
                                        "file from the applications folders; Talvaron captures its desktop-file ID "
                                        "automatically."),
                         profilesCard);
    empty_->setObjectName(QStringLiteral("appProfiles.empty"));
    profilesCard->addWidget(empty_);
    // Holds just the profile rows, so a layout index in syncRows() equals the position in the
    // profile list, and the whole block can be hidden at once.
    rowsBox_ = new QWidget(profilesCard);
    rowsBox_->setObjectName(QStringLiteral("appProfiles"));
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    profilesCard->addWidget(rowsBox_);
    add_ = actionButton(QStringLiteral("addApp"), QStringLiteral("Add App…"), [this] { addAppViaPicker(); });
    add_->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    QWidget* addRow = paneRow({add_}, 0);
    addRow->layout()->setContentsMargins(0, 4, 0, 0);
    profilesCard->addWidget(addRow);
    auto* closing = new Caption(QStringLiteral("Apps not listed here use the Primary style and the global LLM "
                                               "provider — same behavior as before."),
                                profilesCard);
    closing->setObjectName(QStringLiteral("appProfiles.caption"));
    profilesCard->addWidget(closing);
    addWidget(profilesCard);

    // The widgets must exist by now: syncRows() ends in chainFocus(), which needs both the primary
    // pop-up and the Add button. There are no rows yet in refreshPresets(), so syncRows() hands
    // new rows their styles itself.
    refreshPresets();
    refreshTrigger();
    syncRows();

    connect(&vm_, &PreferencesViewModel::customPresetsChanged, this, [this] {
        refreshPresets();
        refreshTrigger();
    });
    connect(&vm_, &PreferencesViewModel::primaryPresetIdentityChanged, this, [this] { refreshTrigger(); });
    connect(&vm_, &PreferencesViewModel::presetConfigsChanged, this, [this] { refreshTrigger(); });
    // The one place where rows follow the data, for profiles added by the picker as well as for
    // those removed by a row's delete button.
    connect(&vm_, &PreferencesViewModel::appProfilesChanged, this, [this] { syncRows(); });
    // A changed endpoint affects only the provider choices, so the rows are refreshed in place and
    // not rebuilt.
    connect(&vm_, &PreferencesViewModel::openAICompatEndpointsChanged, this, [this] {
        for (const auto& row : std::as_const(rows_))
            if (row) row->refreshLLM();
    });
}

// Renews the style entries of the primary pop-up and of every existing row, each row receiving the
// same list of storage keys.
void SmartRoutingPane::refreshPresets() {
    QList<NativePopUpButton<PresetIdentity>::Item> items;
    for (const PresetIdentity& identity : allRoutablePresets(vm_))
        items.append({identity, identity.displayName(vm_.customPresets())});
    primary_->setItems(items);
    // A deleted custom style as the primary one matches nothing: show no entry, write nothing.
    const PresetIdentity current = vm_.primaryPresetIdentity();
    if (std::none_of(items.cbegin(), items.cend(), [&](const auto& item) { return item.value == current; })) {
        // Moving a combo box to index -1 emits its index signals. Blocking them keeps the cleared
        // display from being taken for a choice by the user.
        const QSignalBlocker block(primary_);
        primary_->setCurrentIndex(-1);
    }
    const QList<NativePopUpButton<QString>::Item> keys = presetItems(vm_);
    for (const auto& row : std::as_const(rows_))
        if (row) row->setPresets(keys);
}

// Only the primary style's hot key counts, also when that style is switched off.
void SmartRoutingPane::refreshTrigger() {
    // A style with no configuration entry is treated like one whose hotkey is disabled: both lead
    // to the warning.
    const auto it = vm_.presetConfigs().constFind(vm_.primaryPresetIdentity());
    const bool bound = it != vm_.presetConfigs().cend() && !it->hotKey.isDisabled();
    if (bound) {
        triggerIcon_->setPixmap(symbolIcon(QStringLiteral("keyboard"), secondaryColor(palette())).pixmap(16, 16));
        triggerText_->setText(QStringLiteral("Trigger hotkey: ") + it->hotKey.displayName());
    } else {
        triggerIcon_->setPixmap(
            symbolIcon(QStringLiteral("exclamationmark.triangle"), QColor(0xFF, 0x95, 0x00)).pixmap(16, 16));
        triggerText_->setText(QStringLiteral("The selected primary style has no hotkey bound. Routing won't fire "
                                             "until you assign one in LLM Style."));
    }
}

// Brings the rows in line with the profiles in three steps: collect the ids, drop rows whose id is
// gone, then create or move the rest into place. Safe to repeat with an unchanged list, which
// leaves the same widgets in the same order.
void SmartRoutingPane::syncRows() {
    const QList<AppProfile>& profiles = vm_.appProfiles();
    // Repeated ids count once, at their first position: A, B, A gives A, B. Without this, one
    // widget would be placed twice.
    QList<QUuid> ids;
    for (const AppProfile& profile : profiles)
        if (!ids.contains(profile.id)) ids.append(profile.id);
    // erase() already returns the next position, so the iterator is advanced by hand only for rows
    // that stay.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (ids.contains(it.key())) {
            ++it;
            continue;
        }
        // The row may be inside its own delete button's click.
        if (AppProfileRow* gone = it.value()) {
            // Deletion waits for the event loop, so the row is taken out of the layout and hidden
            // now; otherwise it would still take up space until then.
            rowsLayout_->removeWidget(gone);
            gone->hide();
            gone->deleteLater();
        }
        it = rows_.erase(it);
    }
    const QList<NativePopUpButton<QString>::Item> keys = presetItems(vm_);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QUuid id = ids.at(i);
        AppProfileRow* row = rows_.value(id);
        if (row) {
            // Taken out and put back at index i. With rows A, B, C and profiles C, A, B, the first
            // pass gives C, A, B and the next two leave it so. After pass i, positions 0 to i are
            // final.
            rowsLayout_->removeWidget(row);
        } else {
            // Cannot miss, since the ids were collected from this same list. For a repeated id it
            // finds the first profile.
            const auto profile = std::find_if(profiles.cbegin(), profiles.cend(),
                                              [&](const AppProfile& p) { return p.id == id; });
            // The delete callback captures the view model and the id, not the pane or a list
            // position, so it still names the right profile after others were added or removed.
            PreferencesViewModel& vm = vm_;
            row = new AppProfileRow(rowName(id), *profile, vm_.appProfileBinding(id, &AppProfile::presetStorageKey),
                                    vm_.appProfileLLMSelectionBinding(id), [&vm, id] { vm.removeAppProfile(id); },
                                    iconLookup_, rowsBox_);
            row->setPresets(keys);
            rows_.insert(id, row);
        }
        rowsLayout_->insertWidget(int(i), row);
        row->show();
    }
    // The hint and the row box take turns: exactly one of them is set visible.
    empty_->setVisible(ids.isEmpty());
    rowsBox_->setVisible(!ids.isEmpty());
    chainFocus();
}

// Rows are made after the rest of the pane: put Tab back in reading order.
void SmartRoutingPane::chainFocus() {
    // Collects primary pop-up, the controls of each row in profile order, then the Add button.
    // Testing a row's first tab stop keeps a repeated id from entering its controls twice; it
    // requires tabStops() to be non-empty.
    QList<QWidget*> order{primary_};
    for (const AppProfile& profile : vm_.appProfiles())
        if (AppProfileRow* row = rows_.value(profile.id); row && !order.contains(row->tabStops().first()))
            order.append(row->tabStops());
    order.append(add_);
    // Links neighbours in pairs: for primary, a, b, add it sets primary to a, a to b, and b to
    // add.
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

// Goes from file choice through validation and duplicate check to the view model. Each failed step
// returns before anything is changed.
void SmartRoutingPane::addAppViaPicker() {
    // Read at each click: the folders follow the environment, and the picked file is read only.
    const x11::DesktopEntries entries;
    const std::optional<QString> picked = dialogs_.chooseFileToOpen(window(), QStringLiteral("Choose an app"),
                                                                    entries.directories(),
                                                                    QStringLiteral("Applications (*.desktop)"));
    // A dismissed dialog ends here without an alert.
    if (!picked || picked->isEmpty()) return;
    const QString fileName = QFileInfo(*picked).fileName();

    std::optional<x11::DesktopEntry> entry;
    // A file named just ".desktop" has nothing before the suffix and is not read. The suffix test
    // is case-sensitive. Files turned away here leave `entry` unset and get the same alert as
    // unreadable ones.
    if (fileName.endsWith(kDesktopSuffix) && fileName.size() > kDesktopSuffix.size()) entry = entries.readFile(*picked);
    // Desktop files can also describe links or directories; only applications pass. The id must be
    // present because it becomes the profile's key for the application.
    if (!entry || entry->type != QStringLiteral("Application") || entry->id.isEmpty()) {
        SettingsDialogs::Alert alert;
        alert.title = QStringLiteral("Smart Routing");
        alert.text = QStringLiteral("Couldn't read bundle ID");
        alert.informativeText =
            fileName + QStringLiteral(" doesn't appear to be a standard application entry. Pick a different one.");
        alert.buttons = {QStringLiteral("OK")};
        dialogs_.alert(window(), alert);
        return;
    }

    const QString name = applicationName(*entry, fileName);
    const QList<AppProfile>& profiles = vm_.appProfiles();
    // Compares ids, not names, so two different applications that share a display name can both be
    // listed.
    if (std::any_of(profiles.cbegin(), profiles.cend(), [&](const AppProfile& p) { return p.bundleID == entry->id; })) {
        SettingsDialogs::Alert alert;
        alert.title = QStringLiteral("Smart Routing");
        alert.text = name + QStringLiteral(" is already in the list");
        alert.informativeText =
            QStringLiteral("Each app can have only one Smart Routing profile. Edit the existing row instead.");
        alert.buttons = {QStringLiteral("OK")};
        alert.icon = SettingsDialogs::Alert::Icon::Information;
        dialogs_.alert(window(), alert);
        return;
    }
    // The new profile starts with the style that is primary at this moment. No row is made here;
    // that happens in syncRows() when the view model announces the change.
    vm_.addAppProfile(entry->id, name, vm_.primaryPresetIdentity().storageKey());
}

QWidget* makeSmartRoutingPane(PreferencesViewModel& model, const PaneServices& services) {
    // A lookup supplied by the services wins. Otherwise the search settings are taken once, when
    // the pane is made, and stored by value in the lambda, so later lookups of this pane reuse
    // them.
    AppIconLookup lookup = services.appIcon;
    if (!lookup)
        lookup = [search = AppIconSearch::current()](const QString& id) { return lookUpApplicationIcon(id, search); };
    return new SmartRoutingPane(model, dialogsOf(services), std::move(lookup));
}

}  // namespace tv
