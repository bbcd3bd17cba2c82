#include "insertion/AccessibilityAppHints.h"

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

FocusedElementRead readFocusedElement(Accessibility& accessibility,
                                      const std::optional<RunningApplication>& frontmost, const Pause& pause) {
    const FocusedElementRead read = accessibility.focusedElement(kFocusedTimeoutMs);
    if (read.succeeded && (read.element || !frontmost)) return read;
    if (!frontmost || !needsEnhancedMode(frontmost->bundleID)) return read;
    if (frontmost->processId) accessibility.enableEnhancedMode(*frontmost->processId);
    pause(kRetryPauseMs);
    return accessibility.focusedElement(kFocusedTimeoutMs);
}

}  // namespace tv::AccessibilityAppHints
