/*
 * Shows the dictation status as a tray icon and builds the menu behind it. render() and the error
 * setters store the new state and mark the menu stale; a short timer, menu() or the menu's own
 * opening then rebuilds it whole from the preferences, the history, the microphones and the login
 * item. The tray icon is created only once a tray host runs, so code that touches it must cope
 * with tray_ being null. Commands for the rest of the application go to the MenuBarActionHandler
 * through withHandler(), which drops them when there is none.
 */
#include "shell/MenuBarController.h"

#include "base/BuildInfo.h"
#include "base/Logger.h"
#include "base/TextMetrics.h"
#include "config/LLMCatalog.h"
#include "config/PreferencesStore.h"
#include "history/AudioArchive.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/x11/X11Compositor.h"
#include "shell/HotKeyBinding.h"
#include "shell/LaunchAtLogin.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tv {

namespace {

const QString kMiddleDot = QStringLiteral(" \u00B7 ");

// Long enough for a paste that starts with the change to be in its target first.
constexpr int kRebuildDelayMs = 50;

// A recording named by the history: a plain name inside the audio folder that exists.
std::optional<QString> audioFilePath(const QString& fileName) {
    const auto path = AudioArchive::recordingPath(fileName);
    if (!path || !QFileInfo(*path).isFile()) return std::nullopt;
    return path;
}

}  // namespace

QString defaultDetail(AppStatus status) {
    switch (status) {
        case AppStatus::Loading: return QStringLiteral("Loading model...");
        case AppStatus::Downloading: return QStringLiteral("Downloading model...");
        case AppStatus::Ready: return QStringLiteral("Ready");
        case AppStatus::Recording: return QStringLiteral("Recording...");
        case AppStatus::Transcribing: return QStringLiteral("Transcribing...");
        case AppStatus::Error: return QStringLiteral("Error");
    }
    return {};
}

// Base names of the bundled SVGs under :/icons; a name without a file there would give an icon
// that draws nothing.
QString symbolName(AppStatus status) {
    switch (status) {
        case AppStatus::Loading: return QStringLiteral("ellipsis.circle");
        case AppStatus::Downloading: return QStringLiteral("arrow.down.circle");
        case AppStatus::Ready: return QStringLiteral("mic");
        case AppStatus::Recording: return QStringLiteral("mic.fill");
        case AppStatus::Transcribing: return QStringLiteral("waveform");
        case AppStatus::Error: return QStringLiteral("exclamationmark.triangle");
    }
    return {};
}

QString themeIconName(AppStatus status) {
    switch (status) {
        case AppStatus::Loading: return QStringLiteral("content-loading-symbolic");
        case AppStatus::Downloading: return QStringLiteral("folder-download-symbolic");
        case AppStatus::Ready: return QStringLiteral("audio-input-microphone-symbolic");
        case AppStatus::Recording: return QStringLiteral("media-record-symbolic");
        case AppStatus::Transcribing: return QStringLiteral("content-loading-symbolic");
        case AppStatus::Error: return QStringLiteral("dialog-warning-symbolic");
    }
    return {};
}

// A missing image plugin shows only as an empty or transparent pixmap, so the pixels themselves
// are looked at. An empty image has height 0, skips the loops and counts as not drawn.
bool drawsVisibly(const QIcon& icon) {
    const QImage image = icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) return true;
    return false;
}

// The ready icon stands for all the bundled ones, since they need the same SVG support. An empty
// result means no problem.
QString bundledIconsProblem() {
    if (drawsVisibly(QIcon(QStringLiteral(":/icons/%1.svg").arg(symbolName(AppStatus::Ready))))) return {};
    return QStringLiteral("The tray and settings icons cannot be drawn: Qt's SVG support (libqt6svg6) is missing");
}

QIcon MenuBarController::statusIcon(AppStatus status, const QColor& color) {
    // A named theme icon reaches a StatusNotifierItem host by name, and the host draws it in
    // its panel's colours.
    // The package installs our own symbolic icon into the theme; it stands for the ready state.
    if (status == AppStatus::Ready && QIcon::hasThemeIcon(QStringLiteral("com.talvaron.app-symbolic")))
        return QIcon::fromTheme(QStringLiteral("com.talvaron.app-symbolic"));
    const QString name = themeIconName(status);
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
    const QIcon mask(QStringLiteral(":/icons/%1.svg").arg(symbolName(status)));
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 44, 48, 64}) {
        QPixmap pixmap = mask.pixmap(QSize(side, side));
        QPainter painter(&pixmap);
        // SourceIn keeps the mask's alpha and replaces its colour, so the symbol takes the given
        // colour on a transparent ground.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

MenuBarController::MenuBarController(RecentTranscriptSource* history, MicrophoneChoices* microphones,
                                     DesktopServices* desktop, QObject* parent)
    : QObject(parent),
      history_(history),
      microphones_(microphones),
      desktop_(desktop),
      statusDetail_(defaultDetail(AppStatus::Loading)),
      menu_(std::make_unique<QMenu>()),
      rebuildTimer_(new QTimer(this)) {
    // Runs at every opening, stale or not, because settings, microphones and the autostart entry
    // can change without a refreshMenu() call.
    connect(menu_.get(), &QMenu::aboutToShow, this, &MenuBarController::rebuildMenu);
    rebuildTimer_->setSingleShot(true);
    rebuildTimer_->setInterval(kRebuildDelayMs);
    connect(rebuildTimer_, &QTimer::timeout, this, [this] {
        if (menuStale_ && !menu_->isVisible()) rebuildMenu();
    });
    // The menu widget hears of the desktop's palette changing; the drawn icon follows it.
    menu_->installEventFilter(this);
    // Subscribed before the first look, so a host that starts between the two is still noticed;
    // ensureTray() returns at once if the icon exists by then.
    watchStatusNotifierHost();
    ensureTray();
    // Sets the status text that rebuildMenu() reads next; a timer started here is stopped by that
    // rebuild.
    render(AppStatus::Loading);
    // A tray host may read the whole menu as soon as the item registers, without opening it.
    rebuildMenu();
}

MenuBarController::~MenuBarController() {
    // The tray icon only borrows the menu and has no parent, so it lets go of the menu and is
    // deleted here, before menu_ is destroyed as a member.
    if (tray_) tray_->setContextMenu(nullptr);
    delete tray_;
}

namespace {

const QString kStatusNotifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

bool statusNotifierWatcherRunning() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // interface() can be null without a bus connection, hence the order of the tests.
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kStatusNotifierWatcher);
}

}  // namespace

void MenuBarController::watchStatusNotifierHost() {
    // A panel that starts after us brings the watcher: the item is made as it comes. (Qt's item
    // registers again by itself with a watcher that restarts.)
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus, the timer in ensureTray() is the only way to notice a host later.
    if (!bus.isConnected()) return;
    auto* watcher = new QDBusServiceWatcher(kStatusNotifierWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                if (newOwner.isEmpty() || tray_) return;
                Logger::info(QStringLiteral("A tray host started; the status item registers with it"));
                ensureTray();
            });
}

// Runs from the constructor, the D-Bus watcher and the poll timer, in whatever order they come,
// and does nothing once the icon exists.
void MenuBarController::ensureTray() {
    if (tray_) return;
    // Asked before Qt is: Qt decides between a StatusNotifierItem and an XEmbed icon from what
    // runs when it is first asked, so asking while no host runs would tie the item to XEmbed.
    const bool hostRunning = statusNotifierWatcherRunning() ||
                             (QGuiApplication::platformName() == QLatin1String("xcb") && x11::trayManagerRunning());
    if (!hostRunning) {
        // Later polls find the timer set, so neither the log line nor the timer is repeated.
        if (!hostWatch_) {
            Logger::info(QStringLiteral("No system tray host; the status item appears when one starts"));
            // The watcher's name announces itself; an XEmbed tray only shows in its selection.
            hostWatch_ = new QTimer(this);
            hostWatch_->setInterval(2000);
            connect(hostWatch_, &QTimer::timeout, this, &MenuBarController::ensureTray);
            hostWatch_->start();
        }
        return;
    }
    if (hostWatch_) {
        hostWatch_->stop();
        // This call may come from the timer's own timeout signal, so the timer is deleted only
        // once control is back in the event loop.
        hostWatch_->deleteLater();
        hostWatch_ = nullptr;
    }
    tray_ = new QSystemTrayIcon();
    tray_->setContextMenu(menu_.get());
    // A left click (Activate from a StatusNotifierItem host) opens the menu a right click opens.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, the right click's Context among them, are left to the context menu set
        // above; a click while the menu is open does not open it again.
        if (reason != QSystemTrayIcon::Trigger || menu_->isVisible()) return;
        menu_->popup(QCursor::pos());
    });
    // Calls to render() before now had no tray to act on, so the current status is applied before
    // the icon is shown.
    applyStatusToTray();
    tray_->show();
}

// A new text colour gives a new cache key, so the drawn icon is made again in that colour. The
// event itself still goes on to the menu.
bool MenuBarController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_.get() &&
        (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange))
        applyStatusToTray();
    return QObject::eventFilter(watched, event);
}

// Null is allowed and shows as an empty history. Items already in the menu hold copies of their
// entries, so they do not depend on the previous source.
void MenuBarController::setHistory(RecentTranscriptSource* history) {
    history_ = history;
    refreshMenu();
}

// The handler is a plain interface pointer, so `lifetime` tells whether it may still be called:
// withHandler() tests both before each call.
void MenuBarController::setActionHandler(MenuBarActionHandler* handler, QObject* lifetime) {
    handler_ = handler;
    handlerLifetime_ = lifetime;
}

void MenuBarController::render(AppStatus status, const std::optional<QString>& detail) {
    // Must be worked out before status_ is overwritten; a menu that has no status line yet also
    // counts as changed.
    const bool changed = status != status_ || !statusLine_;
    status_ = status;
    statusDetail_ = detail.value_or(defaultDetail(status));
    applyStatusToTray();
    // A new status (a dictation ended, a model arrived) may change any part of the menu; a new
    // detail of the same status (download progress) changes the status line alone.
    if (statusLine_) statusLine_->setText(statusLineText());
    if (changed) refreshMenu();
}

void MenuBarController::applyStatusToTray() {
    if (!tray_) return;
    // Made once per status, colour and icon theme: a dictation's stop changes the status on its
    // way to the paste, and drawing the bundled mask at every size takes milliseconds.
    const QColor color = QGuiApplication::palette().color(QPalette::WindowText);
    const QString key = QStringLiteral("%1 %2 %3").arg(int(status_)).arg(color.rgba()).arg(QIcon::themeName());
    auto icon = statusIcons_.constFind(key);
    if (icon == statusIcons_.constEnd()) icon = statusIcons_.insert(key, statusIcon(status_, color));
    // Copies of a QIcon share their cache key, so equal keys mean that the tray already has this
    // icon and need not be given it again.
    if (tray_->icon().cacheKey() != icon->cacheKey()) tray_->setIcon(*icon);
    tray_->setToolTip(toolTip());
}

// With a message the status becomes Error and the message its detail. Without one only the error
// line goes, and the status stays for the caller to render.
void MenuBarController::setLastError(const std::optional<QString>& message, const std::optional<QUrl>& actionURL) {
    lastError_ = message;
    lastErrorActionURL_ = actionURL;
    if (message) render(AppStatus::Error, *message);
    // render() refreshes only when the status changes, so a second error in a row needs this call
    // to replace the first one's line.
    refreshMenu();
}

// Lists the error in the menu while status and icon stay as they are. An earlier error's link is
// dropped, or the new line would open the wrong settings.
void MenuBarController::recordError(const QString& message) {
    lastError_ = message;
    lastErrorActionURL_.reset();
    refreshMenu();
}

void MenuBarController::refreshMenu() {
    // An open menu is left as it is under the pointer; it is rebuilt when it next opens. A closed
    // one is rebuilt once the burst of changes is over: a dictation's end changes the status while
    // its paste is on the way, and the rebuild (a few milliseconds) would delay it.
    menuStale_ = true;
    // Starting a running timer restarts it: changes at 0, 30 and 40 ms give one rebuild at 90 ms.
    if (!menu_->isVisible()) rebuildTimer_->start();
}

// Brings a stale menu up to date at once instead of after the 50 ms wait; an open one is returned
// as it stands.
QMenu* MenuBarController::menu() {
    if (menuStale_ && !menu_->isVisible()) rebuildMenu();
    return menu_.get();
}

// Tested when the command runs, not when the menu is built, since the handler can go in between.
// The call is made before this returns, so the lambdas passed in may capture by reference.
void MenuBarController::withHandler(const std::function<void(MenuBarActionHandler&)>& call) {
    if (handler_ && handlerLifetime_) call(*handler_);
}

QAction* MenuBarController::addCommand(QMenu* menu, const QString& title, std::function<void()> command) {
    QAction* action = menu->addAction(title);
    // The action belongs to the menu, so the next rebuild deletes it together with this connection
    // and the captured command.
    connect(action, &QAction::triggered, this, [command = std::move(command)] { command(); });
    return action;
}

QString MenuBarController::truncatedForMenu(const QString& text, int limit) {
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The dots come on top of the limit: with 30, a text of 30 characters stays whole and one of
    // 31 becomes 33 characters long.
    if (TextMetrics::characterCount(flat) > limit) return TextMetrics::leadingCharacters(flat, limit) + "...";
    return flat;
}

QString MenuBarController::snippetTooltip(const Snippet& snippet) {
    if (snippet.body.isEmpty()) return QStringLiteral("(empty body)");
    return truncatedForMenu(snippet.body, 200);
}

void MenuBarController::rebuildMenu() {
    // Cleared before the build, so a refreshMenu() call made during it marks the menu stale again.
    menuStale_ = false;
    rebuildTimer_->stop();
    QMenu* menu = menu_.get();
    // Submenus are children of the menu: clearing the actions alone would keep them.
    for (QMenu* sub : menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) sub->deleteLater();
    // This deletes the old actions, statusLine_ among them, so the pointer has to be replaced at
    // once; render() writes through it.
    menu->clear();

    statusLine_ = menu->addAction(statusLineText());
    statusLine_->setEnabled(false);
    for (const QString& line : platformNotice_.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        menu->addAction(QStringLiteral("\u26A0 ") + line)->setEnabled(false);
    // The line stays until setLastError() is called without a message; a click does not by itself
    // clear lastError_.
    if (lastError_) {
        if (lastErrorActionURL_)
            addCommand(menu, QStringLiteral("\u26A0 ") + *lastError_ + " (click to open Settings)",
                       [this] { openLastErrorSettings(); });
        else
            addCommand(menu, QStringLiteral("\u26A0 ") + *lastError_,
                       [this] { withHandler([](MenuBarActionHandler& h) { h.showLastError(); }); });
    }
    menu->addSeparator();
    addRecentTranscripts(menu);
    menu->addSeparator();
    addSpeechMenu(menu);
    addLLMMenu(menu);
    menu->addSeparator();
    addHotKeyLines(menu);
    addMicrophoneMenu(menu);
    QAction* login = addCommand(menu, QStringLiteral("Launch At Login"),
                                [this] { withHandler([](MenuBarActionHandler& h) { h.toggleLaunchAtLogin(); }); });
    login->setCheckable(true);
    // The tick shows the autostart entry as it is on disk, not the stored preference, and stays
    // off for an entry that starts another copy.
    login->setChecked(LaunchAtLogin::isApplied());
    menu->addSeparator();
    addCommand(menu, QStringLiteral("Preferences..."),
               [this] { withHandler([](MenuBarActionHandler& h) { h.openPreferences(); }); })
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    addCommand(menu, QStringLiteral("Run Setup Again..."),
               [this] { withHandler([](MenuBarActionHandler& h) { h.openOnboarding(); }); });
    addCommand(menu, QStringLiteral("Search History..."),
               [this] { withHandler([](MenuBarActionHandler& h) { h.openSearchHistoryWindow(); }); })
        ->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
    addCommand(menu, QStringLiteral("Open Audio Archive"),
               [this] { withHandler([](MenuBarActionHandler& h) { h.openArchiveDirectory(); }); });
    menu->addSeparator();
    addCommand(menu, QStringLiteral("Edit Vocabulary..."),
               [this] { withHandler([](MenuBarActionHandler& h) { h.openVocabularyFile(); }); });
    addCommand(menu, QStringLiteral("Edit Smart Corrections..."),
               [this] { withHandler([](MenuBarActionHandler& h) { h.openSmartCorrectionsFile(); }); });
    addCommand(menu, QStringLiteral("Edit Word Replacements..."),
               [this] { withHandler([](MenuBarActionHandler& h) { h.openWordReplacementsFile(); }); });
    menu->addSeparator();
    addSnippetsMenu(menu);
    menu->addSeparator();
    menu->addAction(BuildInfo::menuBarLabel())->setEnabled(false);
    QAction* quit = menu->addAction(QStringLiteral("Quit Talvaron"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // Goes straight to the application, so it works without a handler; queued, so the menu
    // finishes handling the click before the application quits.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void MenuBarController::addTranscriptItem(QMenu* menu, const HistoryEntry& entry) {
    // A submenu rather than a modifier-click or a tooltip: tray menus on many panels deliver
    // neither.
    const QString time = entry.createdAt.toLocalTime().toString(QStringLiteral("HH:mm"));
    QMenu* item = menu->addMenu(time + "  " + truncatedForMenu(entry.text, 30));
    // The entry is captured by value, since the history may have changed by the time the item is
    // clicked.
    addCommand(item, QStringLiteral("Copy"),
               [this, entry] { withHandler([&entry](MenuBarActionHandler& h) { h.copyHistoryEntry(entry); }); });
    if (entry.audioFilename)
        addCommand(item, QStringLiteral("Reveal Audio"), [this, file = *entry.audioFilename] { revealAudioFile(file); });
}

void MenuBarController::addRecentTranscripts(QMenu* menu) {
    const QList<HistoryEntry> entries = history_ ? history_->entries() : QList<HistoryEntry>{};
    menu->addAction(entries.isEmpty() ? QStringLiteral("No recent transcripts") : QStringLiteral("Recent Transcripts"))
        ->setEnabled(false);
    if (entries.isEmpty()) return;
    const auto clear = [this] { withHandler([](MenuBarActionHandler& h) { h.clearHistory(); }); };
    // Seven entries give five items here and two under the submenu, with Clear History below
    // those; with five or fewer there is no submenu and it follows the items directly.
    for (qsizetype i = 0; i < std::min<qsizetype>(5, entries.size()); ++i) addTranscriptItem(menu, entries[i]);
    if (entries.size() <= 5) {
        addCommand(menu, QStringLiteral("Clear History"), clear);
        return;
    }
    QMenu* more = menu->addMenu(QStringLiteral("More..."));
    for (qsizetype i = 5; i < entries.size(); ++i) addTranscriptItem(more, entries[i]);
    more->addSeparator();
    addCommand(more, QStringLiteral("Clear History"), clear);
}

void MenuBarController::addSpeechMenu(QMenu* menu) {
    const PreferencesStore& store = PreferencesStore::shared();
    const Provider stored = store.asrProvider();
    QString summary = displayName(stored);
    if (stored == Provider::LocalWhisper) summary += kMiddleDot + shortName(store.modelChoice());
    QMenu* speech = menu->addMenu(QStringLiteral("ASR: ") + summary);
    for (Provider p : providersSupportingASR()) {
        const bool configured = isASRConfigured(p);
        QAction* a = addCommand(speech, displayName(p) + (configured ? QString() : QStringLiteral(" (not configured)")),
                                [this, p] {
                                    if (!supportsASR(p)) return;
                                    withHandler([p](MenuBarActionHandler& h) { h.selectASRProvider(p); });
                                });
        a->setEnabled(configured);
        a->setCheckable(true);
        // The tick follows the stored provider even when that one is not configured; its item is
        // then both ticked and disabled.
        a->setChecked(p == stored);
    }
    speech->addSeparator();
    if (stored != Provider::LocalWhisper) return;
    QMenu* models = speech->addMenu(QStringLiteral("Whisper Model"));
    const ModelChoice current = store.modelChoice();
    for (ModelChoice m : EnumCases<ModelChoice>::all) {
        QAction* a = addCommand(models, displayName(m),
                                [this, m] { withHandler([m](MenuBarActionHandler& h) { h.selectModel(m); }); });
        a->setCheckable(true);
        a->setChecked(m == current);
    }
}

void MenuBarController::addLLMMenu(QMenu* menu) {
    const PreferencesStore& store = PreferencesStore::shared();
    const Provider stored = store.llmProvider();
    QString summary = displayName(stored);
    if (stored == Provider::LocalMLX) {
        summary += kMiddleDot + shortName(store.localLLMChoice());
    } else if (stored == Provider::Doubao) {
        const QString model = store.doubaoModel();
        summary += kMiddleDot + (model.isEmpty() ? QStringLiteral("(no model)") : model);
    } else if (stored == Provider::OpenAICompat) {
        // The endpoint's own name replaces the provider's here; without an active endpoint the
        // provider's name stays.
        if (const auto endpoint = store.activeOpenAICompatEndpoint())
            summary = endpoint->name + kMiddleDot + (endpoint->model.isEmpty() ? QStringLiteral("(no model)") : endpoint->model);
    }
    QMenu* llm = menu->addMenu(QStringLiteral("LLM: ") + summary);
    for (const LLMSelection& selection : LLMCatalog::allSelections()) {
        const auto provider = selection.provider();
        if (!provider) continue;
        const bool configured = LLMCatalog::isConfigured(selection);
        const QString title =
            LLMCatalog::displayName(selection) + (configured ? QString() : QStringLiteral(" (not configured)"));
        QAction* a = nullptr;
        // Endpoints share one provider, so the command has to carry the endpoint's id to tell them
        // apart.
        if (*provider == Provider::OpenAICompat && selection.openAICompatEndpointID) {
            const QUuid id = *selection.openAICompatEndpointID;
            a = addCommand(llm, title,
                           [this, id] { withHandler([id](MenuBarActionHandler& h) { h.selectLLMEndpoint(id); }); });
        } else {
            const Provider p = *provider;
            a = addCommand(llm, title, [this, p] {
                if (!supportsLLM(p)) return;
                withHandler([p](MenuBarActionHandler& h) { h.selectLLMProvider(p); });
            });
        }
        a->setEnabled(configured);
        a->setCheckable(true);
        a->setChecked(LLMCatalog::isCurrentlyActive(selection));
    }
    if (stored != Provider::LocalMLX) return;
    llm->addSeparator();
    QMenu* models = llm->addMenu(QStringLiteral("Local Model"));
    const LocalLLMChoice current = store.localLLMChoice();
    for (LocalLLMChoice c : EnumCases<LocalLLMChoice>::all) {
        // Written straight to the preferences, without the handler; the summary in the submenu's
        // title follows when the menu is next built.
        QAction* a = addCommand(models, displayName(c), [c] { PreferencesStore::shared().setLocalLLMChoice(c); });
        a->setCheckable(true);
        a->setChecked(c == current);
    }
}

void MenuBarController::addHotKeyLines(QMenu* menu) {
    const PreferencesStore& store = PreferencesStore::shared();
    QList<PresetIdentity> styles = PresetIdentity::allBuiltIn();
    const QList<CustomPreset> customs = store.customPresets();
    for (const CustomPreset& c : customs) styles.append(PresetIdentity::custom(c.id));
    bool any = false;
    for (const PresetIdentity& style : styles) {
        if (!store.isPresetEnabled(style)) continue;
        const HotKeyBinding binding = hotKey(style, store);
        if (binding.isDisabled()) continue;
        QString line = style.displayName(customs) + ": " + binding.displayName();
        if (binding.supportsAdvancedTriggerStyles()) line += kMiddleDot + displayName(store.triggerStyle(style));
        menu->addAction(line)->setEnabled(false);
        any = true;
    }
    // The hint also appears when styles are enabled but all their bindings are disabled, since
    // those are skipped before `any` is set.
    if (!any) menu->addAction(QStringLiteral("No hotkeys bound. See Preferences > LLM Style."))->setEnabled(false);
}

void MenuBarController::addMicrophoneMenu(QMenu* menu) {
    if (!microphones_) return;
    // Called before the name and the device list are read, so that both come from the refreshed
    // state.
    microphones_->refresh();
    QMenu* mic = menu->addMenu(QStringLiteral("Microphone: ") + microphones_->selectedDeviceName());
    const std::optional<QString> stored = microphones_->selectedUID();
    QAction* def = addCommand(mic, QStringLiteral("System Default"), [this] { microphones_->setSelectedUID(std::nullopt); });
    def->setCheckable(true);
    def->setChecked(!stored);
    mic->addSeparator();
    for (const AudioInputInfo& device : microphones_->devices()) {
        const QString uid = device.id;
        QAction* a = addCommand(mic, device.name, [this, uid] { microphones_->setSelectedUID(uid); });
        a->setCheckable(true);
        // An empty choice equals no device, so System Default alone is ticked; a stored device
        // that is not in the list leaves every item unticked.
        a->setChecked(stored == uid);
    }
}

void MenuBarController::addSnippetsMenu(QMenu* menu) {
    QMenu* snippets = menu->addMenu(QStringLiteral("Snippets"));
    const QList<Snippet> list = PreferencesStore::shared().snippets();
    if (list.isEmpty()) {
        snippets->addAction(QStringLiteral("No snippets \u2014 add some in Preferences > Snippets"))->setEnabled(false);
        return;
    }
    for (const Snippet& snippet : list) {
        QAction* a = addCommand(snippets, snippet.name.isEmpty() ? QStringLiteral("(untitled)") : snippet.name,
                                [this, snippet] {
                                    // The snippet is a copy taken at build time, so a later edit
                                    // is used only after the next rebuild.
                                    withHandler([&snippet](MenuBarActionHandler& h) { h.injectSnippet(snippet); });
                                });
        a->setToolTip(snippetTooltip(snippet));
    }
}

void MenuBarController::openLastErrorSettings() {
    // The link is tested again because the error can be replaced while the menu is open. The
    // handler is told whether or not a link was opened.
    if (lastErrorActionURL_ && desktop_) desktop_->open(*lastErrorActionURL_);
    withHandler([](MenuBarActionHandler& h) { h.showLastError(); });
}

void MenuBarController::revealAudioFile(const QString& fileName) {
    // Looked up at the click, since the recording may have been deleted after the menu was built;
    // a missing file is only logged.
    const auto path = audioFilePath(fileName);
    if (!path) {
        Logger::info(QStringLiteral("Recording not found in the audio folder; nothing to reveal"));
        return;
    }
    if (desktop_) desktop_->revealFile(*path);
}

}  // namespace tv
