#pragma once

#include "config/PreferencesFixture.h"
#include "settings/PreferencesViewModel.h"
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

// A pane test: the settings of a private folder (PreferencesFixture), an X display, and the view
// model and host window the test makes, gone before the settings are.
class PaneFixture : public PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        TV_REQUIRE_X();
    }
    void TearDown() override {
        host.reset();
        vm.reset();
        PreferencesFixture::TearDown();
    }

    std::unique_ptr<PreferencesViewModel> vm;
    std::unique_ptr<QWidget> host;
};

}  // namespace tv::test
