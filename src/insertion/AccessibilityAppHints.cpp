#include "insertion/AccessibilityAppHints.h"

#include "platform/x11/Workspace.h"

#include <QThread>

namespace tv::AccessibilityAppHints {

const QSet<QString>& enhancedAccessibilityApps() {
    // Native package ids, their WM_CLASS classes (lower-cased), Flatpak and Snap ids. Programs
    // of the list that have no Linux build are left out.
    static const QSet<QString> kApps = {
        "code",
        "com.visualstudio.code",
        "code_code",
        "slack",
        "com.slack.Slack",
        "slack_slack",
        "notion-app",
        "discord",
        "com.discordapp.Discord",
        "discord_discord",
        "bytedance-feishu",
        "bytedance-lark",
        "wechat",
        "com.tencent.WeChat",
        "teams",
        "teams-for-linux",
        "com.github.IsmaelMartinez.teams_for_linux",
        "microsoft-edge",
        "com.microsoft.Edge",
        "dropbox",
        "com.dropbox.Client",
    };
    return kApps;
}

bool needsEnhancedMode(const std::optional<QString>& bundleID) {
    return bundleID && enhancedAccessibilityApps().contains(*bundleID);
}

const QSet<QString>& textRoles() {
    static const QSet<QString> kRoles = {"entry", "password text", "text", "combo box", "document web"};
    return kRoles;
}

bool isTextRole(const std::optional<QString>& role) { return role && textRoles().contains(*role); }

void blockingPause(int milliseconds) { QThread::msleep(static_cast<unsigned long>(milliseconds)); }

void enableEnhancedMode(Accessibility& accessibility, const RunningApplication& application) {
    if (!application.processId) return;
    accessibility.enableEnhancedMode(*application.processId);
}

}  // namespace tv::AccessibilityAppHints
