#include "app/SessionServices.h"

#include "app/LayerAdapters.h"
#include "app/SessionFacilities.h"
#include "base/Logger.h"
#include "history/SearchHistoryViewModel.h"
#include "history/SearchHistoryWindowController.h"
#include "insertion/AccessibilityOutcomeDetector.h"
#include "platform/GlobalHotKeys.h"
#include "platform/InputSources.h"
#include "platform/KeySynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/atspi/AtSpiAccessibility.h"
#include "platform/audio/AudioCapture.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/wayland/RemoteDesktopKeySynthesizer.h"
#include "platform/wayland/WaylandClipboard.h"
#include "platform/wayland/WaylandFrontmost.h"
#include "platform/whisper/WhisperCppRuntime.h"
#include "platform/x11/X11KeySynthesizer.h"
#include "platform/x11/X11Workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QGuiApplication>
#include <QLockFile>
#include <QStandardPaths>

namespace tv {

// --- Wayland backends of key strokes, clipboard and frontmost application

namespace {

constexpr int kActiveFrameReadMs = 500;
// The longest wait for the compositor to take in our X11 clipboard before a paste.
constexpr int kCompositorClipboardMs = 500;

struct WaylandBackends {
    bool strokes = false;    // the RemoteDesktop portal
    bool clipboard = false;  // the Wayland selection through data-control (KWin)
    bool frontmost = false;  // AT-SPI's active frame
    int writeToPasteMs = 0;  // for the compositor to take in our X11 clipboard
};

WaylandBackends waylandBackends(const SessionKind& session, SessionFacilities& facilities) {
    WaylandBackends found;
    if (!session.wayland) return found;
    found.strokes = wayland::RemoteDesktopKeySynthesizer::available(QDBusConnection::sessionBus());
    facilities.strokes = found.strokes
                             ? SessionFacilities::Facility{QStringLiteral("RemoteDesktop portal, XTest for X11 windows"), {}}
                             : SessionFacilities::Facility{QStringLiteral("XTest"),
                                                           QStringLiteral("Pasting reaches only X11 programs in this "
                                                                          "session: the desktop offers no remote-desktop "
                                                                          "portal.")};
    // Mutter hands an X11 owner's clipboard to Wayland clients, also without a window; KWin only
    // while an Xwayland window has focus, so there the text is offered on the Wayland side
    // (data-control, which KWin bridges to its X11 clients).
    found.clipboard = session.isKde() && wayland::WaylandClipboard::available();
    if (found.clipboard)
        facilities.clipboard = {QStringLiteral("Wayland data-control"), {}};
    else if (session.isKde())
        facilities.clipboard = {QStringLiteral("X11"),
                                QStringLiteral("Pasted text reaches only X11 programs in this session: the "
                                               "desktop offers no data-control clipboard.")};
    else
        facilities.clipboard = {QStringLiteral("X11"), {}};
    if (!found.clipboard && found.strokes) found.writeToPasteMs = kCompositorClipboardMs;
    found.frontmost = true;
    facilities.frontmost = {QStringLiteral("AT-SPI, EWMH for X11 windows"), {}};
    return found;
}

}  // namespace

// --- Single instance

struct SingleInstance::Lock {
    bool busName = false;
    std::unique_ptr<QLockFile> file;
};

SingleInstance::SingleInstance() : lock_(std::make_unique<Lock>()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const auto reply = bus.interface()->registerService(QStringLiteral("com.talvaron.app"),
                                                            QDBusConnectionInterface::DontQueueService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
        acquired_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
        lock_->busName = acquired_;
        return;
    }
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) folder = QDir::tempPath();
    lock_->file = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral("com.talvaron.app.lock")));
    lock_->file->setStaleLockTime(0);
    acquired_ = lock_->file->tryLock(0);
}

SingleInstance::~SingleInstance() {
    if (lock_->busName) QDBusConnection::sessionBus().interface()->unregisterService(QStringLiteral("com.talvaron.app"));
}

// --- The session's services

struct SessionServices::Parts {
    SessionFacilities facilities;
    QString hotKeyError;
    int writeToPasteMs = 0;
    std::shared_ptr<HotKeyBackend> hotKeys;
    std::unique_ptr<x11::X11Workspace> workspace;
    std::unique_ptr<wayland::WaylandFrontmostWorkspace> waylandWorkspace;
    Workspace* frontWorkspace = nullptr;  // the one of the two that names the frontmost application
    std::unique_ptr<atspi::AtSpiAccessibility> accessibility;
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<KeySynthesizer> keys;
    std::unique_ptr<InputSourceService> inputSources;
    std::unique_ptr<AccessibilityOutcomeDetector> outcome;
    std::unique_ptr<WorkspaceFrontmost> frontmost;
    std::unique_ptr<DesktopServices> desktop;
    std::unique_ptr<SearchHistoryWindowController> searchWindow;
};

SessionServices::SessionServices() : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    p.facilities.session = SessionKind::current();
    p.hotKeys = createHotKeyBackend(&p.hotKeyError);
    if (!p.hotKeys) Logger::error("Global hot keys are not available: " + p.hotKeyError);
    p.facilities.hotKeys = hotKeyFacility(p.facilities.session, p.hotKeys != nullptr);
    p.workspace = std::make_unique<x11::X11Workspace>();
    // Wayland sessions: key strokes, clipboard and frontmost application by what the session offers.
    const WaylandBackends wayland = waylandBackends(p.facilities.session, p.facilities);
    p.writeToPasteMs = wayland.writeToPasteMs;
    if (wayland.frontmost) {
        p.waylandWorkspace = std::make_unique<wayland::WaylandFrontmostWorkspace>(
            *p.workspace, [&p]() -> std::optional<wayland::WaylandFrontmostWorkspace::Frame> {
                const auto frame = p.accessibility ? p.accessibility->activeFrame(kActiveFrameReadMs) : std::nullopt;
                if (!frame) return std::nullopt;
                return wayland::WaylandFrontmostWorkspace::Frame{frame->processId, frame->applicationName};
            });
        p.frontWorkspace = p.waylandWorkspace.get();
    } else {
        p.frontWorkspace = p.workspace.get();
    }
    Workspace* workspace = p.frontWorkspace;
    p.accessibility = std::make_unique<atspi::AtSpiAccessibility>([workspace]() -> std::optional<qint64> {
        const auto frontmost = workspace->frontmostApplication();
        return frontmost ? frontmost->processId : std::nullopt;
    });
    p.pasteboard = wayland.clipboard ? std::make_unique<wayland::WaylandClipboard>() : createSystemPasteboard();
    // A stroke while a hot key's press holds the keyboard would come back to us.
    auto xtest = std::make_unique<x11::X11KeySynthesizer>(QByteArray(), [hotKeys = std::weak_ptr<HotKeyBackend>(p.hotKeys)] {
        if (const auto backend = hotKeys.lock()) backend->releaseKeyboard();
    });
    if (wayland.strokes) {
        auto* front = p.waylandWorkspace.get();
        wayland::RemoteDesktopKeySynthesizer::Options options;
        // Xwayland carries the compositor's keymap: the portal is given the keys of the user's layout.
        options.keycodeOf = [x11Keys = xtest.get()](quint32 keysym) { return x11Keys->evdevKeycode(keysym); };
        p.keys = std::make_unique<wayland::RemoteDesktopStrokeRouter>(
            std::move(xtest),
            std::make_unique<wayland::RemoteDesktopKeySynthesizer>(
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("talvaron-remote-desktop")),
                options),
            [front] { return front && front->frontmostIsX11(); });
    } else {
        p.keys = std::move(xtest);
    }
    p.inputSources = createSystemInputSourceService();
    p.outcome = std::make_unique<AccessibilityOutcomeDetector>(*p.accessibility, *p.frontWorkspace);
    p.frontmost = std::make_unique<WorkspaceFrontmost>(*p.frontWorkspace);
    p.desktop = createDesktopServices();
}

SessionServices::~SessionServices() = default;

void SessionServices::startAccessibility() { parts_->accessibility->start(); }

AppServices SessionServices::bundle() {
    Parts& p = *parts_;
    AppServices s;
    s.hotKeys = p.hotKeys;
    s.audioCapture = systemAudioCapture();
    s.whisperRuntime = std::make_shared<WhisperCppRuntime>();
    s.workspace = p.frontWorkspace;
    s.accessibility = p.accessibility.get();
    s.insertion.pasteboard = p.pasteboard.get();
    s.insertion.keys = p.keys.get();
    s.insertion.inputSources = p.inputSources.get();
    s.insertion.outcomeDetector = p.outcome.get();
    s.insertion.frontmost = p.frontmost.get();
    s.insertion.writeToPasteMs = p.writeToPasteMs;
    s.desktop = p.desktop.get();
    s.facilities = p.facilities;
    LayerAdapters::install(s);
    s.showSearchWindow = [&p](SearchIndexService& index, std::function<void(const QString&)> onCopy,
                              std::function<void(const QString&)> onReveal) {
        const auto real = LayerAdapters::searchIndexOf(index);
        if (!real) return;
        if (!p.searchWindow)
            p.searchWindow = std::make_unique<SearchHistoryWindowController>(std::make_shared<SearchHistoryViewModel>(real));
        else if (p.searchWindow->viewModel()->index() != real)
            p.searchWindow->viewModel()->setIndex(real);  // replaced indexes come through refreshSearchWindow; show() searches
        p.searchWindow->viewModel()->onCopyEntry = std::move(onCopy);
        p.searchWindow->viewModel()->onRevealAudio = std::move(onReveal);
        p.searchWindow->show();
    };
    s.refreshSearchWindow = [&p](SearchIndexService& index) {
        const auto real = LayerAdapters::searchIndexOf(index);
        // After the launch's rebuild or a clear-all: the recount and the search run off this thread.
        if (p.searchWindow && real) p.searchWindow->viewModel()->setIndexInBackground(real);
    };
    s.onboardingServices = [capture = s.audioCapture] { return onboardingSystemServices(capture); };
    return s;
}

}  // namespace tv
