/*
 * Serves desktop shortcuts by looking up what each request names and passing it to the application
 * object. Each operation that needs that object asks the source for it first, so a missing
 * application is reported before an unknown style or snippet. Start, toggle and paste return an
 * empty optional on success, and the transcript call returns either text or an error. The two
 * listing calls need only the store and work without an application.
 */
#include "platform/dbus/SystemShortcuts.h"

#include "base/TextMetrics.h"

namespace tv {

namespace {
// True for spaces that do not break a line. Subtitle therefore turns newlines into spaces first,
// or leading blank lines would survive its trimming.
bool isHorizontalSpace(QChar c) { return c.isSpace() && c != u'\n' && c != u'\r' && c != QChar(0x2028) &&
                                         c != QChar(0x2029) && c != u'\v' && c != u'\f' && c != QChar(0x85); }
}  // namespace

QString SnippetEntity::title() const { return name.isEmpty() ? QStringLiteral("(untitled)") : name; }

// Trims by moving two indexes inward and cuts to length last, so leading blanks do not use up the
// 60 characters: "\n\n  Hi " gives "Hi".
std::optional<QString> SnippetEntity::subtitle() const {
    QString line = body;
    line.replace(u'\n', u' ');
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isHorizontalSpace(line.at(start))) ++start;
    while (end > start && isHorizontalSpace(line.at(end - 1))) --end;
    if (start == end) return std::nullopt;
    return TextMetrics::leadingCharacters(line.mid(start, end - start), 60);
}

SystemShortcuts::SystemShortcuts(ActionsSource actions, PreferencesStore& store)
    : actions_(std::move(actions)), store_(store) {}

std::optional<TalvaronIntentError> SystemShortcuts::startDictation() {
    ShortcutActions* app = actions_ ? actions_() : nullptr;
    if (!app) return TalvaronIntentError::AppNotRunning;
    app->shortcutStartDictation();
    return std::nullopt;
}

std::optional<TalvaronIntentError> SystemShortcuts::toggleDictation(const QString& style) {
    ShortcutActions* app = actions_ ? actions_() : nullptr;
    if (!app) return TalvaronIntentError::AppNotRunning;
    QString key = style.trimmed();
    if (key.isEmpty()) key = rawValue(PolishPreset::Minimal);
    // Brings the accepted spellings of a custom id to one storage key: a bare or braced UUID gets
    // the prefix and upper-case digits, and "custom_ab…" becomes "custom_AB…" (the prefix is 7
    // characters). Other text, such as "minimal", goes to the look-up unchanged.
    if (const QUuid id = QUuid::fromString(key); !id.isNull())
        key = QStringLiteral("custom_") + id.toString(QUuid::WithoutBraces).toUpper();
    else if (key.startsWith(QLatin1String("custom_")))
        key = QStringLiteral("custom_") + key.mid(7).toUpper();
    const std::optional<PresetIdentity> identity = PresetIdentity::fromStorageKey(key, store_.customPresets());
    if (!identity) return TalvaronIntentError::StyleMissing;
    app->shortcutToggleDictation(*identity);
    return std::nullopt;
}

std::optional<TalvaronIntentError> SystemShortcuts::pasteSnippet(const QUuid& id) {
    ShortcutActions* app = actions_ ? actions_() : nullptr;
    if (!app) return TalvaronIntentError::AppNotRunning;
    for (const Snippet& s : store_.snippets()) {
        if (s.id == id) {
            // The stored snippet, so an edit made after the shortcut was set up is what pastes.
            app->injectSnippet(s);
            return std::nullopt;
        }
    }
    return TalvaronIntentError::SnippetMissing;
}

std::variant<QString, TalvaronIntentError> SystemShortcuts::lastTranscript() {
    ShortcutActions* app = actions_ ? actions_() : nullptr;
    if (!app) return TalvaronIntentError::AppNotRunning;
    if (auto text = app->shortcutLastTranscript()) return *text;
    return TalvaronIntentError::NoTranscript;
}

QList<SnippetEntity> SystemShortcuts::entities(const QList<QUuid>& ids) const {
    QList<SnippetEntity> out;
    // Walks the store and not the ids, so an id given twice adds no second entry.
    for (const Snippet& s : store_.snippets()) {
        if (ids.contains(s.id)) out.append(SnippetEntity::from(s));
    }
    return out;
}

QList<SnippetEntity> SystemShortcuts::suggestedEntities() const {
    QList<SnippetEntity> out;
    for (const Snippet& s : store_.snippets()) out.append(SnippetEntity::from(s));
    return out;
}

}  // namespace tv
