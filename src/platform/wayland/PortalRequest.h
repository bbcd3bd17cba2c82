#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

namespace tv::wayland {

// Where the desktop portals answer on the session bus.
namespace Portal {
inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kObjectPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
inline const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// Bounds on waiting for a Response: a call that may show the user a dialog, and one that does not.
inline constexpr std::chrono::milliseconds kDialogTimeout{30000};
inline constexpr std::chrono::milliseconds kQuickTimeout{5000};
}  // namespace Portal

// A unique bus name as a portal object path element: ":1.42" -> "1_42".
QString senderPathElement(const QString& uniqueName);
// /org/freedesktop/portal/desktop/request/<sender>/<token>
QString requestPath(const QString& uniqueName, const QString& handleToken);
// /org/freedesktop/portal/desktop/session/<sender>/<token>: the handle a session created with
// this session_handle_token gets.
QString sessionTokenPath(const QString& uniqueName, const QString& sessionToken);
QString sessionTokenPath(const QDBusConnection& bus, const QString& sessionToken);
// A handle_token not used before in this process (letters, digits and '_' only).
QString newHandleToken();

// The "version" property of a portal interface on org.freedesktop.portal.Desktop; none when
// the portal or the interface is absent or does not answer within `timeout`. Blocks without an
// event loop, so keep the bound short.
std::optional<uint> portalInterfaceVersion(const QDBusConnection& bus, const QString& interface,
                                           std::chrono::milliseconds timeout = std::chrono::milliseconds(2000),
                                           const QString& service = Portal::kService);

// Ends a portal session (org.freedesktop.portal.Session.Close), without waiting for the answer.
void closePortalSession(const QDBusConnection& bus, const QString& sessionHandle,
                        const QString& service = Portal::kService);

// What became of a portal request.
struct PortalResponse {
    enum class Outcome {
        Success,    // Response 0
        Cancelled,  // Response 1: the user said no
        Ended,      // Response 2 or any other code: the portal ended it
        TimedOut,   // no Response within the bound
        CallFailed  // the method call itself failed (no portal, bad arguments, ...)
    };
    Outcome outcome = Outcome::CallFailed;
    uint code = 2;         // the Response code, when there was one
    QVariantMap results;   // the Response results
    QString error;         // for TimedOut and CallFailed: what happened, a complete sentence

    bool ok() const { return outcome == Outcome::Success; }
};

// One call of the portal's Request/Response pattern: the call's options get a fresh handle_token;
// the Response signal on the Request object is subscribed to BEFORE the call goes out, so an
// answer that comes before the call's reply is not lost; a portal that answers with another
// Request path is followed there. `done` runs exactly once on this object's thread (unless the
// request is cancelled or destroyed first), then the request deletes itself. Never blocks.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const PortalResponse&)>;

    struct Call {
        QString interface;  // e.g. org.freedesktop.portal.GlobalShortcuts
        QString method;     // e.g. CreateSession
        QVariantList args;  // the arguments before the trailing options map
        QVariantMap options;
        std::chrono::milliseconds timeout = Portal::kQuickTimeout;
        QString service = Portal::kService;
        QString objectPath = Portal::kObjectPath;
    };

    // Sends the call; the request belongs to `parent` (destroyed with it, without a callback).
    static PortalRequest* start(QDBusConnection bus, Call call, Callback done, QObject* parent = nullptr);
    ~PortalRequest() override;

    // The Request object path the response is awaited on.
    QString path() const { return path_; }
    // Withdraws the request (Request.Close to the portal); `done` does not run.
    void cancel();

private slots:
    void onResponse(const QDBusMessage& signal);

private:
    PortalRequest(QDBusConnection bus, Call call, Callback done, QObject* parent);
    void send();
    bool watch(const QString& path);
    void unwatch(const QString& path);
    void finish(PortalResponse response);
    void closeRequest();

    QDBusConnection bus_;
    Call call_;
    Callback done_;
    QString path_;
    QStringList watched_;
    QTimer timer_;
    bool finished_ = false;
};

}  // namespace tv::wayland
