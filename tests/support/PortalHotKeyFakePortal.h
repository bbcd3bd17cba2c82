#pragma once

#include "platform/wayland/PortalHotKeyBackend.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace tv::test {

// The GlobalShortcuts portal as org.freedesktop.portal.Desktop on a connection of its own (give it
// a test's private bus): CreateSession and BindShortcuts are recorded and answered through their
// Request objects, as the real portal does, and a test fires Activated/Deactivated by hand.
class PortalHotKeyFakePortal : public QDBusVirtualObject {
public:
    struct Call {
        QString method;
        QString signature;           // of the call's arguments
        QString shortcutsSignature;  // of the shortcut list it carried
        QVariantMap options;
        QString sessionHandle;       // BindShortcuts' first argument
        wayland::PortalShortcuts shortcuts;
    };

    // Connects to `address` and takes the portal's name; check isServing().
    explicit PortalHotKeyFakePortal(const QString& address);
    ~PortalHotKeyFakePortal() override;

    bool isServing() const { return serving_; }
    // When false, calls get their reply but no Response ever comes.
    bool answer = true;
    // The version property; 0: the interface is absent.
    uint version = 1;

    QList<Call> calls;
    QStringList closedRequests;
    QStringList closedSessions;
    QString sessionHandle() const { return sessionHandle_; }

    void activate(const QString& shortcutId, const QString& sessionHandle = {});
    void deactivate(const QString& shortcutId, const QString& sessionHandle = {});

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void respond(const QString& requestPath, const QVariantMap& results);
    void emitKey(const QString& member, const QString& shortcutId, const QString& sessionHandle);

    QString connectionName_;
    QDBusConnection bus_{QString()};
    bool serving_ = false;
    QString sessionHandle_;
};

}  // namespace tv::test
