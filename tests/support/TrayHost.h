#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace tv::test {

// A tray for the test session's bus: the StatusNotifierWatcher that tray items register with,
// and a host that reads an item's tooltip and clicks its menu over com.canonical.dbusmenu, as a
// panel would. Calls keep this thread's events turning, so the item may live in this process.
class TrayHost : public QObject {
    Q_OBJECT
public:
    struct MenuNode {
        int id = 0;
        QString label;
        bool enabled = true;
        QList<MenuNode> children;
    };

    TrayHost();
    ~TrayHost() override;
    // Claims the watcher's name; false when another tray already has it.
    bool start();
    // Services of the registered items, in order.
    const QStringList& items() const { return items_; }
    std::optional<QString> toolTip(const QString& service) const;
    // The menu as it opens now (the item rebuilds it on opening).
    std::optional<MenuNode> openMenu(const QString& service) const;
    // The menu's layout read without AboutToShow, as some hosts do.
    std::optional<MenuNode> layout(const QString& service) const;
    // A left click on the item: StatusNotifierItem.Activate.
    bool activate(const QString& service) const;
    // Opens the menu and clicks the item at `path` (labels, outer to inner).
    bool click(const QString& service, const QStringList& path) const;

    // Called by the watcher adaptor.
    void registerItem(const QString& service);

private:
    QStringList items_;
    bool registered_ = false;
};

class StatusNotifierWatcherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit StatusNotifierWatcherAdaptor(TrayHost* host);
    QStringList registeredItems() const { return host_->items(); }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message);
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    TrayHost* host_;
};

}  // namespace tv::test
