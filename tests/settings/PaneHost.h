#pragma once

#include "settings/panes/SettingsPanes.h"

#include "settings/WindowTestSupport.h"

#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tv::test {

// The section's pane, top-left in a focused window of its own (`host`, replaced), settled.
inline QWidget* showPane(std::unique_ptr<QWidget>& host, PreferencesSection section, PreferencesViewModel& vm,
                         const PaneServices& services) {
    host = std::make_unique<QWidget>();
    host->resize(700, 600);
    auto* layout = new QVBoxLayout(host.get());
    layout->setAlignment(Qt::AlignTop);
    QWidget* pane = makeSettingsPane(section, vm, services);
    EXPECT_NE(pane, nullptr);
    layout->addWidget(pane);
    EXPECT_TRUE(showAndActivate(host.get()));
    settle();
    return pane;
}

}  // namespace tv::test
