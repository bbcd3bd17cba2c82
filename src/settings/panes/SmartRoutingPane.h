#pragma once

#include "config/PresetIdentity.h"
#include "settings/controls/NativePopUpButton.h"
#include "settings/controls/PaneLayout.h"
#include "settings/panes/AppProfileRow.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tv {

class PreferencesViewModel;
class SettingsDialogs;

// The styles a route may target: the built-in styles in display order, then every custom style
// in stored order. Nothing is left out (Verbatim, Edit, disabled styles, styles without a key).
QList<PresetIdentity> allRoutablePresets(const PreferencesViewModel& vm);

// The Smart Routing section: the primary style (primaryPreset) and its trigger line
// (triggerLine.icon, triggerLine.text), then one AppProfileRow per profile (appProfile.<id>),
// "Add App…" (addApp) and the captions. Rows are kept by profile id across list changes.
class SmartRoutingPane : public PaneBody {
    Q_OBJECT
public:
    SmartRoutingPane(PreferencesViewModel& vm, SettingsDialogs& dialogs, AppIconLookup iconLookup,
                     QWidget* parent = nullptr);

    AppProfileRow* row(const QUuid& id) const { return rows_.value(id).data(); }
    static QString rowName(const QUuid& id);

    // "Add App…": a desktop entry from the applications folders becomes a profile with the
    // current primary style and no LLM; a file that is no application entry or an id already
    // listed is refused with an alert.
    void addAppViaPicker();

private:
    void refreshPresets();
    void refreshTrigger();
    void syncRows();
    void chainFocus();

    PreferencesViewModel& vm_;
    SettingsDialogs& dialogs_;
    AppIconLookup iconLookup_;
    NativePopUpButton<PresetIdentity>* primary_;
    QLabel* triggerIcon_;
    QLabel* triggerText_;
    QLabel* empty_;
    QWidget* rowsBox_;
    QVBoxLayout* rowsLayout_;
    QHash<QUuid, QPointer<AppProfileRow>> rows_;
    QPushButton* add_;
};

}  // namespace tv
