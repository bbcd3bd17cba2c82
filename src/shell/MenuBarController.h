#pragma once

#include "shell/MenuBarSources.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tv {

class DesktopServices;

// The application status the tray item shows.
enum class AppStatus { Loading, Downloading, Ready, Recording, Transcribing, Error };
QString defaultDetail(AppStatus status);
QString symbolName(AppStatus status);  // the bundled icon ":/icons/<name>.svg"
// The icon theme's symbolic icon for the status, which a panel colours itself.
QString themeIconName(AppStatus status);
// Whether the icon draws any pixel that is not fully transparent.
bool drawsVisibly(const QIcon& icon);
// Qt draws SVG only through the plugins of its SVG module, loaded at run time: without them the
// tray's and the settings window's icons come out blank and nothing says so. The error line for
// the log when a bundled icon draws nothing; empty when it draws.
QString bundledIconsProblem();

// The tray item (StatusNotifierItem, else XEmbed) and its menu, rebuilt from current state each
// time it opens and whenever the status changes, so a host that reads the menu without opening
// it first gets it whole. Left click (Activate) opens the same menu. Without a tray host the
// status is still kept and the item appears once a host comes; a StatusNotifierItem host that
// starts later or restarts gets the item again. GUI thread only.
class MenuBarController : public QObject {
    Q_OBJECT
public:
    // All borrowed; each must outlive the controller. Any may be null.
    MenuBarController(RecentTranscriptSource* history, MicrophoneChoices* microphones, DesktopServices* desktop,
                      QObject* parent = nullptr);
    ~MenuBarController() override;

    // The history after the data folder moved; borrowed like the one given at construction.
    void setHistory(RecentTranscriptSource* history);

    // Held weakly through `lifetime`, the object that owns the handler.
    void setActionHandler(MenuBarActionHandler* handler, QObject* lifetime);

    void render(AppStatus status, const std::optional<QString>& detail = std::nullopt);
    // A message renders the error status; none for both dismisses the line only.
    void setLastError(const std::optional<QString>& message, const std::optional<QUrl>& actionURL = std::nullopt);
    // The error line alone, leaving the status as it is: for a dictation that a newer one replaced.
    void recordError(const QString& message);

    AppStatus status() const { return status_; }
    const QString& statusDetail() const { return statusDetail_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    QString toolTip() const { return QStringLiteral("Talvaron: ") + statusDetail_; }
    QString statusLineText() const { return QStringLiteral("Talvaron \u2014 ") + statusDetail_; }
    // Lines (one per line feed) the menu shows under the status, for what this session cannot do
    // (Wayland).
    void setPlatformNotice(const QString& notice) {
        platformNotice_ = notice;
        refreshMenu();
    }

    // The menu as it would open now (tests drive it directly): a rebuild still owed is done first.
    QMenu* menu();
    void rebuildMenu();
    QSystemTrayIcon* trayIcon() const { return tray_; }

    static QString truncatedForMenu(const QString& text, int limit);
    static QString snippetTooltip(const Snippet& snippet);
    // The status icon: the theme's symbolic icon when the theme has it, else the bundled one
    // drawn in `color` (the palette's text colour).
    static QIcon statusIcon(AppStatus status, const QColor& color);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchStatusNotifierHost();
    void ensureTray();
    void applyStatusToTray();
    void refreshMenu();
    void addRecentTranscripts(QMenu* menu);
    void addTranscriptItem(QMenu* menu, const HistoryEntry& entry);
    void addSpeechMenu(QMenu* menu);
    void addLLMMenu(QMenu* menu);
    void addHotKeyLines(QMenu* menu);
    void addMicrophoneMenu(QMenu* menu);
    void addSnippetsMenu(QMenu* menu);
    QAction* addCommand(QMenu* menu, const QString& title, std::function<void()> command);
    void withHandler(const std::function<void(MenuBarActionHandler&)>& call);
    void openLastErrorSettings();
    void revealAudioFile(const QString& fileName);

    RecentTranscriptSource* history_;
    MicrophoneChoices* microphones_;
    DesktopServices* desktop_;
    MenuBarActionHandler* handler_ = nullptr;
    QPointer<QObject> handlerLifetime_;
    AppStatus status_ = AppStatus::Loading;
    QString statusDetail_;
    std::optional<QString> lastError_;
    std::optional<QUrl> lastErrorActionURL_;
    QString platformNotice_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_ = nullptr;
    QHash<QString, QIcon> statusIcons_;
    QTimer* hostWatch_ = nullptr;
    // A change marks the menu stale; it is rebuilt a little later, or when it opens or is asked
    // for, whichever comes first.
    QTimer* rebuildTimer_ = nullptr;
    bool menuStale_ = false;
    QPointer<QAction> statusLine_;
};

}  // namespace tv
