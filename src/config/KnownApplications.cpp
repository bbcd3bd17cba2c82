#include "config/KnownApplications.h"

#include <QSet>

namespace tv::KnownApplications {
namespace {

// Some ids end in ".desktop" themselves (org.telegram.desktop), so the suffix is tried both ways.
bool listed(const QSet<QString>& list, const QString& bundleID) {
    QString id = bundleID.toLower();
    if (list.contains(id)) return true;
    if (!id.endsWith(QLatin1String(".desktop"))) return false;
    id.chop(8);
    return list.contains(id);
}

}  // namespace

bool isTerminal(const QString& bundleID) {
    // Desktop-file ids and the WM_CLASS classes of the same programs, then other platforms' ids.
    static const QSet<QString> kTerminals = {
        QStringLiteral("org.gnome.terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("kgx"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("konsole"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("org.xfce.terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminator"),
        QStringLiteral("tilix"),
        QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("guake"),
        QStringLiteral("yakuake"),
        QStringLiteral("org.kde.yakuake"),
        QStringLiteral("kitty"),
        QStringLiteral("alacritty"),
        QStringLiteral("org.alacritty.alacritty"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("wezterm"),
        QStringLiteral("foot"),
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("urxvt"),
        QStringLiteral("rxvt"),
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("terminology"),
        QStringLiteral("sakura"),
        QStringLiteral("deepin-terminal"),
        QStringLiteral("com.raggesilver.blackbox"),
        QStringLiteral("io.elementary.terminal"),
        QStringLiteral("org.codeberg.dnkl.foot"),
        QStringLiteral("ptyxis"),
        QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("com.apple.terminal"),
        QStringLiteral("com.googlecode.iterm2"),
    };
    return listed(kTerminals, bundleID);
}

bool isCodeEditor(const QString& bundleID) {
    static const QSet<QString> kEditors = {
        QStringLiteral("code"),
        QStringLiteral("code-oss"),
        QStringLiteral("code-insiders"),
        QStringLiteral("code - insiders"),
        QStringLiteral("com.visualstudio.code"),
        QStringLiteral("com.visualstudio.code.insiders"),
        QStringLiteral("codium"),
        QStringLiteral("vscodium"),
        QStringLiteral("com.vscodium.codium"),
        QStringLiteral("cursor"),
        QStringLiteral("dev.zed.zed"),
        QStringLiteral("zed"),
        QStringLiteral("jetbrains-idea"),
        QStringLiteral("jetbrains-idea-ce"),
        QStringLiteral("com.jetbrains.intellij"),
        QStringLiteral("com.jetbrains.intellij-community"),
        QStringLiteral("jetbrains-pycharm"),
        QStringLiteral("jetbrains-pycharm-ce"),
        QStringLiteral("com.jetbrains.pycharm"),
        QStringLiteral("com.jetbrains.pycharm-community"),
        QStringLiteral("jetbrains-goland"),
        QStringLiteral("com.jetbrains.goland"),
        QStringLiteral("sublime_text"),
        QStringLiteral("sublime-text"),
        QStringLiteral("com.sublimetext.three"),
        QStringLiteral("com.sublimetext.4"),
        QStringLiteral("com.microsoft.vscode"),
        QStringLiteral("com.microsoft.vscodeinsiders"),
        QStringLiteral("com.todesktop.230313mzl4w4u92"),
    };
    return listed(kEditors, bundleID);
}

bool isChatClient(const QString& bundleID) {
    static const QSet<QString> kChat = {
        QStringLiteral("slack"),
        QStringLiteral("com.slack.slack"),
        QStringLiteral("org.telegram.desktop"),
        QStringLiteral("telegram-desktop"),
        QStringLiteral("telegramdesktop"),
        QStringLiteral("com.github.eneshecan.whatsappforlinux"),
        QStringLiteral("whatsapp-for-linux"),
        QStringLiteral("discord"),
        QStringLiteral("com.discordapp.discord"),
        QStringLiteral("wechat"),
        QStringLiteral("com.tencent.wechat"),
        QStringLiteral("com.tinyspeck.slackmacgap"),
        QStringLiteral("com.apple.messages"),
        QStringLiteral("com.apple.madrid"),
        QStringLiteral("ru.keepcoder.telegram"),
        QStringLiteral("net.whatsapp.whatsapp"),
        QStringLiteral("com.hnc.discord"),
        QStringLiteral("com.tencent.xinwechat"),
    };
    return listed(kChat, bundleID);
}

}  // namespace tv::KnownApplications
