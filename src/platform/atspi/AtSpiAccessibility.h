#pragma once

#include "platform/Accessibility.h"
#include "platform/atspi/TextOffsets.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

class QDBusMessage;

namespace tv::atspi {

// The accessibility layer on AT-SPI2, spoken directly over a private connection to the
// accessibility bus. AT-SPI has no "focused element" call, so start() subscribes to focus
// events and the last element that gained focus is remembered; when that element is stale the
// active process's active window is searched instead. Without a connection (none yet, or a
// dropped one) a read tries again at most once every few seconds and answers none in between.
//
// All reads block the calling (GUI) thread for at most their time-outs; focus events arrive
// through the event loop. Elements of this very process are never asked: our own accessibility
// bridge answers on the GUI thread, which such a call would be blocking.
class AtSpiAccessibility final : public QObject, public Accessibility {
    Q_OBJECT
public:
    // The id of the process that owns the active window, when it is known.
    using ActiveProcessSource = std::function<std::optional<qint64>()>;

    // With `busAddress` set, that address is used instead of the session's accessibility bus.
    explicit AtSpiAccessibility(ActiveProcessSource activeProcess,
                                std::optional<QString> busAddress = std::nullopt, QObject* parent = nullptr);
    ~AtSpiAccessibility() override;
    AtSpiAccessibility(const AtSpiAccessibility&) = delete;
    AtSpiAccessibility& operator=(const AtSpiAccessibility&) = delete;

    // Connects to the accessibility bus and starts tracking focus, on this and every later
    // connection. Later calls do nothing.
    void start();
    bool isConnected() const;

    // The application whose frame is ACTIVE among the desktop's applications (ours left out):
    // the frontmost one where the window manager does not describe every window (Wayland).
    struct ActiveFrame {
        qint64 processId = 0;
        QString applicationName;
    };
    std::optional<ActiveFrame> activeFrame(int timeoutMs);

    bool isTrusted() override;
    bool probeTrust(int timeoutMs) override;
    FocusedElementRead focusedElement(int timeoutMs) override;
    std::optional<AccessibleElement> applicationElement(qint64 processId, int timeoutMs) override;
    std::optional<AccessibleElement> focusedWindow(const AccessibleElement& application) override;
    QList<AccessibleElement> children(const AccessibleElement& element) override;
    std::optional<QString> role(const AccessibleElement& element) override;
    std::optional<QString> value(const AccessibleElement& element) override;
    bool isSettable(const AccessibleElement& element, SettableAttribute attribute) override;
    std::optional<AccessibleRange> selectedRange(const AccessibleElement& element) override;
    std::optional<QString> selectedText(const AccessibleElement& element) override;
    std::optional<qsizetype> characterCount(const AccessibleElement& element) override;
    std::optional<QString> stringForRange(const AccessibleElement& element, AccessibleRange range) override;
    void enableEnhancedMode(qint64 processId) override;
    // Turns the desktop's accessibility switch off again when enableEnhancedMode() turned it on
    // (it was off before); logged. The destructor does it too, so a normal quit and a quit on
    // SIGTERM/SIGINT (TerminationSignals) both leave the desktop as they found it.
    void restoreDesktopAccessibility();
    void beginTextCapture() override { ++captureDepth_; }
    void endTextCapture() override;

private slots:
    void onStateChanged(const QDBusMessage& message);
    void onFocus(const QDBusMessage& message);

private:
    // A text element's whole text and the unit its offsets count in.
    struct TextRead {
        QString text;
        OffsetUnit unit = OffsetUnit::CodePoints;
        bool unitKnown = false;
    };
    struct Selection {
        TextRead text;
        AccessibleRange range;
    };
    // What a capture asks of an element, fetched together: the requests go out at once and the
    // element's program answers them in one turn instead of one round trip each.
    struct Facts {
        std::optional<QString> roleName;
        std::optional<uint> roleNumber;
        std::optional<QStringList> interfaces;
        std::optional<quint64> state;
    };

    bool connectBus(int timeoutMs);
    void dropBus();
    void subscribe();
    // Whether an element can be asked at all: a bus, a service, an object path, not our process.
    bool canAsk(const QString& service, const QString& path, int timeoutMs);
    bool canAsk(const AccessibleElement& element);
    std::optional<QDBusMessage> call(const QString& service, const QString& path, const QString& interface,
                                     const QString& method, const QVariantList& arguments, int timeoutMs);
    std::optional<QDBusMessage> call(const AccessibleElement& element, const QString& interface,
                                     const QString& method, const QVariantList& arguments = {});
    // Inside a capture, the element's facts (fetched on first use); outside one, none.
    const Facts* factsOf(const AccessibleElement& element);
    std::optional<QString> roleNameOf(const AccessibleElement& element);
    std::optional<qint64> processOf(const QString& service, int timeoutMs);
    std::optional<quint64> stateOf(const AccessibleElement& element);
    std::optional<QList<AccessibleElement>> childrenOf(const AccessibleElement& element);
    std::optional<QStringList> interfacesOf(const AccessibleElement& element);
    std::optional<int> intProperty(const AccessibleElement& element, const QString& name);
    std::optional<QString> textBetween(const AccessibleElement& element, qsizetype start, qsizetype end);
    std::optional<uint> roleNumberOf(const AccessibleElement& element);
    bool isPassword(const AccessibleElement& element);
    std::optional<TextRead> readText(const AccessibleElement& element, bool withUnit);
    std::optional<Selection> readSelection(const AccessibleElement& element);
    // The first window that is ACTIVE; each asked with its own time-out.
    std::optional<AccessibleElement> activeWindowAmong(const QList<AccessibleElement>& windows);
    std::optional<AccessibleElement> findApplication(qint64 processId, int timeoutMs, bool& failed);
    std::optional<AccessibleElement> findFocusedIn(const AccessibleElement& application,
                                                   const QDeadlineTimer& deadline, int timeoutMs,
                                                   bool& failed);

    ActiveProcessSource activeProcess_;
    std::optional<QString> busAddress_;
    QString connectionName_;
    int connections_ = 0;  // each connection gets a name of its own
    std::optional<QDBusConnection> bus_;
    QElapsedTimer lastConnectAttempt_;
    bool connectFailureLogged_ = false;  // one line per outage, not one per retry
    bool started_ = false;
    bool enhancedModeRequested_ = false;  // the switch is flipped once; the process has one of us
    bool switchedOn_ = false;             // we turned the desktop's switch on: turn it off again
    std::optional<bool> hasXTest_;
    QHash<QString, qint64> processIds_;  // bus name → pid; unique names are never reused
    std::optional<AccessibleElement> lastFocused_;
    std::optional<AccessibleElement> lastFound_;  // the last element a search found focused
    int captureDepth_ = 0;
    QHash<QString, std::optional<TextRead>> captured_;  // service + path → text, inside a capture
    QHash<QString, Facts> facts_;                       // service + path → facts, inside a capture
};

}  // namespace tv::atspi
