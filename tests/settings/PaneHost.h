#pragma once

#include "settings/panes/SettingsPanes.h"

#include "settings/WindowTestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tv::test {

// The section's pane, top-left in a focused window of its own (`host`, replaced), settled.
inline QWidget* showPane(std::unique_ptr<QWidget>& host, PreferencesSection section, PreferencesViewModel& vm,
                         const PaneServices& services) {
    return showInHost(host, makeSettingsPane(section, vm, services));
}

}  // namespace tv::test
