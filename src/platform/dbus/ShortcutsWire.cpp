#include "platform/dbus/ShortcutsWire.h"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace tv {

QString description(TalvaronIntentError error) {
    switch (error) {
    case TalvaronIntentError::AppNotRunning:
        return QStringLiteral("Talvaron isn't running. Open it from your applications menu and try again.");
    case TalvaronIntentError::SnippetMissing:
        return QStringLiteral(
            "That snippet was deleted. Pick a different one or recreate it under Preferences > Snippets.");
    case TalvaronIntentError::NoTranscript:
        return QStringLiteral(
            "No dictations yet. Run a dictation first, then this Shortcut will return its text.");
    case TalvaronIntentError::StyleMissing:
        return QStringLiteral(
            "There is no such style. Name a built-in one (verbatim, minimal, shape, minimalTranslate, "
            "shapeTranslate, edit) or a custom style's id.");
    }
    return {};
}

namespace {
const QString kErrorPrefix = QStringLiteral("com.talvaron.app.Error.");

QString caseName(TalvaronIntentError error) {
    switch (error) {
    case TalvaronIntentError::AppNotRunning: return QStringLiteral("AppNotRunning");
    case TalvaronIntentError::SnippetMissing: return QStringLiteral("SnippetMissing");
    case TalvaronIntentError::NoTranscript: return QStringLiteral("NoTranscript");
    case TalvaronIntentError::StyleMissing: return QStringLiteral("StyleMissing");
    }
    return {};
}
}  // namespace

QString dbusErrorName(TalvaronIntentError error) { return kErrorPrefix + caseName(error); }

std::optional<TalvaronIntentError> intentErrorFromDBusName(const QString& name) {
    for (auto e : {TalvaronIntentError::AppNotRunning, TalvaronIntentError::SnippetMissing,
                   TalvaronIntentError::NoTranscript, TalvaronIntentError::StyleMissing}) {
        if (name == dbusErrorName(e)) return e;
    }
    return std::nullopt;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SnippetListing& listing) {
    argument.beginStructure();
    argument << listing.id << listing.title << listing.subtitle;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SnippetListing& listing) {
    argument.beginStructure();
    argument >> listing.id >> listing.title >> listing.subtitle;
    argument.endStructure();
    return argument;
}

void registerShortcutsDBusTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<SnippetListing>();
        qDBusRegisterMetaType<SnippetListings>();
        return true;
    }();
    (void)once;
}

}  // namespace tv
