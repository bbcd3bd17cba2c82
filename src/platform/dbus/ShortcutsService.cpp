#include "platform/dbus/ShortcutsService.h"

#include "base/Logger.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QUuid>

#include <unistd.h>

namespace tv {

SnippetListing SnippetListing::from(const SnippetEntity& entity) {
    return {entity.id.toString(QUuid::WithoutBraces).toUpper(), entity.title(), entity.subtitle().value_or(QString())};
}

namespace {
SnippetListings listings(const QList<SnippetEntity>& entities) {
    SnippetListings out;
    out.reserve(entities.size());
    for (const auto& e : entities) out.append(SnippetListing::from(e));
    return out;
}
}  // namespace

ShortcutsService::ShortcutsService(SystemShortcuts::ActionsSource actions, PreferencesStore& store, QObject* parent)
    : QObject(parent), shortcuts_(std::move(actions), store), uidLookup_(&ShortcutsService::busCallerUid) {
    registerShortcutsDBusTypes();
}

ShortcutsService::~ShortcutsService() {
    if (registeredOn_) registeredOn_->unregisterObject(ShortcutsBus::kObjectPath);
}

std::optional<uint> ShortcutsService::busCallerUid(const QDBusConnection& bus, const QString& sender) {
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon || sender.isEmpty()) return std::nullopt;
    const QDBusReply<uint> reply = daemon->serviceUid(sender);
    if (!reply.isValid()) return std::nullopt;
    return reply.value();
}

bool ShortcutsService::registerOn(QDBusConnection bus, QString* error) {
    if (!bus.isConnected()) {
        if (error) *error = QStringLiteral("The session bus is not connected.");
        return false;
    }
    // Any user of the machine could reach an object on the system bus.
    if (bus.name() == QDBusConnection::systemBus().name()) {
        if (error) *error = QStringLiteral("The shortcuts are offered on the session bus only.");
        return false;
    }
    if (!bus.registerObject(ShortcutsBus::kObjectPath, this, QDBusConnection::ExportScriptableSlots)) {
        if (error) *error = QStringLiteral("The shortcuts object path is already taken: ") + bus.lastError().message();
        return false;
    }
    registeredOn_ = bus;
    return true;
}

bool ShortcutsService::callerAllowed() {
    if (!calledFromDBus()) return true;
    const auto uid = uidLookup_ ? uidLookup_(connection(), message().service()) : std::nullopt;
    if (uid && *uid == static_cast<uint>(::getuid())) return true;
    Logger::error(QStringLiteral("Shortcut call refused: the caller %1 is not this user")
                      .arg(message().service()));
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the user running Talvaron may use its shortcuts."));
    return false;
}

void ShortcutsService::fail(TalvaronIntentError error) {
    if (calledFromDBus()) sendErrorReply(dbusErrorName(error), description(error));
}

void ShortcutsService::StartDictation() {
    if (!callerAllowed()) return;
    if (auto error = shortcuts_.startDictation()) fail(*error);
}

void ShortcutsService::ToggleDictation(const QString& style) {
    if (!callerAllowed()) return;
    if (auto error = shortcuts_.toggleDictation(style)) fail(*error);
}

void ShortcutsService::PasteSnippet(const QString& id) {
    if (!callerAllowed()) return;
    // A text that is no UUID names no snippet.
    if (auto error = shortcuts_.pasteSnippet(QUuid::fromString(id))) fail(*error);
}

QString ShortcutsService::GetLastTranscript() {
    if (!callerAllowed()) return {};
    auto result = shortcuts_.lastTranscript();
    if (auto* error = std::get_if<TalvaronIntentError>(&result)) {
        fail(*error);
        return {};
    }
    return std::get<QString>(result);
}

SnippetListings ShortcutsService::Snippets(const QStringList& ids) {
    if (!callerAllowed()) return {};
    QList<QUuid> uuids;
    for (const QString& id : ids) uuids.append(QUuid::fromString(id));
    return listings(shortcuts_.entities(uuids));
}

SnippetListings ShortcutsService::SuggestedSnippets() {
    if (!callerAllowed()) return {};
    return listings(shortcuts_.suggestedEntities());
}

}  // namespace tv
