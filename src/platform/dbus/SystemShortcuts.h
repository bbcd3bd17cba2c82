#pragma once

#include "config/PreferencesStore.h"
#include "config/PresetIdentity.h"
#include "config/Snippet.h"
#include "platform/dbus/ShortcutsWire.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace tv {

// One stored snippet as the shortcuts list it.
struct SnippetEntity {
    QUuid id;
    QString name;
    QString body;

    static SnippetEntity from(const Snippet& snippet) { return {snippet.id, snippet.name, snippet.body}; }
    // The name, or "(untitled)" when it is empty.
    QString title() const;
    // The body on one line, trimmed of spaces and tabs, its first 60 characters; none when
    // nothing is left.
    std::optional<QString> subtitle() const;

    friend bool operator==(const SnippetEntity&, const SnippetEntity&) = default;
};

// What the application object does for a shortcut; implemented by it.
class ShortcutActions {
public:
    virtual ~ShortcutActions() = default;
    // A hot-key press of the built-in Minimal style; a start while recording is ignored there.
    virtual void shortcutStartDictation() = 0;
    // A hot-key press of this style as a single-tap toggle: starts when idle, stops the style's
    // own recording.
    virtual void shortcutToggleDictation(const PresetIdentity& style) = 0;
    // Pastes the body into the focused application; an empty body pastes nothing.
    virtual void injectSnippet(const Snippet& snippet) = 0;
    // The newest history entry's text, none without history.
    virtual std::optional<QString> shortcutLastTranscript() = 0;
};

// Forwards to an application object that has the three operations under these names.
template <class App>
class ShortcutActionsOf : public ShortcutActions {
public:
    explicit ShortcutActionsOf(App& app) : app_(app) {}
    void shortcutStartDictation() override { app_.shortcutStartDictation(); }
    void shortcutToggleDictation(const PresetIdentity& style) override { app_.shortcutToggleDictation(style); }
    void injectSnippet(const Snippet& snippet) override { app_.injectSnippet(snippet); }
    std::optional<QString> shortcutLastTranscript() override { return app_.shortcutLastTranscript(); }

private:
    App& app_;
};

// The shortcuts themselves: look-ups and the mapping of failures, nothing else. Every call
// reads the snippets afresh and asks for the application object at that moment (null: it is
// gone). GUI thread.
class SystemShortcuts {
public:
    using ActionsSource = std::function<ShortcutActions*()>;

    explicit SystemShortcuts(ActionsSource actions, PreferencesStore& store = PreferencesStore::shared());

    std::optional<TalvaronIntentError> startDictation();
    std::optional<TalvaronIntentError> pasteSnippet(const QUuid& id);
    // `style`: a built-in style's raw value ("minimal", "edit", ...), a custom style's id (with or
    // without "custom_"), or empty for minimal.
    std::optional<TalvaronIntentError> toggleDictation(const QString& style);
    std::variant<QString, TalvaronIntentError> lastTranscript();

    // In stored order; unknown ids are dropped.
    QList<SnippetEntity> entities(const QList<QUuid>& ids) const;
    QList<SnippetEntity> suggestedEntities() const;

private:
    ActionsSource actions_;
    PreferencesStore& store_;
};

}  // namespace tv
