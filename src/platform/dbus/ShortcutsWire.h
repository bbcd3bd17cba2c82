#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

class QDBusArgument;

namespace tv {

// What the running application and the verbs share on the bus: names, failures, the listing
// type. Qt Core and Qt DBus only, so that the verbs' front end links nothing else.

// Where the running application answers the shortcuts (session bus only).
namespace ShortcutsBus {
inline const QString kServiceName = QStringLiteral("com.talvaron.app");
inline const QString kObjectPath = QStringLiteral("/com/talvaron/app/Shortcuts");
inline const QString kInterface = QStringLiteral("com.talvaron.app.Shortcuts");
}  // namespace ShortcutsBus

// The failures a shortcut reports, each with its fixed text.
enum class TalvaronIntentError { AppNotRunning, SnippetMissing, NoTranscript, StyleMissing };

QString description(TalvaronIntentError error);
// "com.talvaron.app.Error.AppNotRunning", ...: the D-Bus error a failed call carries.
QString dbusErrorName(TalvaronIntentError error);
std::optional<TalvaronIntentError> intentErrorFromDBusName(const QString& name);

struct SnippetEntity;

// One snippet on the bus: (id, title, subtitle), the id in upper-case canonical form, the
// subtitle empty when there is none.
struct SnippetListing {
    QString id;
    QString title;
    QString subtitle;

    static SnippetListing from(const SnippetEntity& entity);
    friend bool operator==(const SnippetListing&, const SnippetListing&) = default;
};
using SnippetListings = QList<SnippetListing>;

QDBusArgument& operator<<(QDBusArgument& argument, const SnippetListing& listing);
const QDBusArgument& operator>>(const QDBusArgument& argument, SnippetListing& listing);
// Registers the listing types with the D-Bus type system; idempotent.
void registerShortcutsDBusTypes();

}  // namespace tv

Q_DECLARE_METATYPE(tv::SnippetListing)
Q_DECLARE_METATYPE(tv::SnippetListings)
