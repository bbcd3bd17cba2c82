/*
 * Stands in for the application in the shortcut tests: calls made through ShortcutActions end up
 * in plain public fields, which a test reads afterwards or fills beforehand.
 */
#pragma once

#include "platform/dbus/SystemShortcuts.h"

#include <QCoreApplication>
#include <QList>
#include <QThread>

namespace tv::test {

// Records what the shortcuts asked of the application, and on which thread.
class FakeShortcutActions : public ShortcutActions {
public:
    void shortcutStartDictation() override {
        ++starts;
        // Sticky: one call on another thread leaves the flag false, whatever later calls do.
        onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    void shortcutToggleDictation(const PresetIdentity& style) override {
        toggles.append(style);
        onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    void injectSnippet(const Snippet& snippet) override {
        pasted.append(snippet);
        onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    // Hands back what the test has set, nullopt until then, and does not record its thread.
    std::optional<QString> shortcutLastTranscript() override { return lastTranscript; }

    int starts = 0;
    QList<PresetIdentity> toggles;
    QList<Snippet> pasted;
    std::optional<QString> lastTranscript;
    bool onGuiThread = true;
};

}  // namespace tv::test
