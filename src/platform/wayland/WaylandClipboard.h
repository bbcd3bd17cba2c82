#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tv::wayland {

// The Wayland selection through wl-copy and wl-paste (the compositor's data-control protocol, which
// KWin offers): on KWin an X11 owner reaches Wayland-native windows only while an Xwayland window
// has focus. Each call runs the tool as a child with arguments, text through stdin, bounded by
// kToolBoundMs. The change count moves with each write of ours and whenever a read finds other
// content than was last seen (changes that restore the same content go unseen). wl-copy offers one
// type: a restored entry offers its plain text when it has one, else its first type.
class WaylandClipboard final : public Pasteboard {
public:
    static constexpr int kToolBoundMs = 1000;

    explicit WaylandClipboard(QString copyProgram = QStringLiteral("wl-copy"),
                              QString pasteProgram = QStringLiteral("wl-paste"));

    // A Wayland display and both tools on PATH.
    static bool available();

    QList<PasteboardItem> items() override;
    void clearContents() override;
    void writeItems(const QList<PasteboardItem>& items) override;
    void setString(const QString& text) override;
    std::optional<QString> string() override;
    qint64 changeCount() override;
    bool holdsOwnText(const QString& text) override;

private:
    std::optional<QByteArray> run(const QString& program, const QStringList& args, const QByteArray& input = {},
                                  int boundMs = kToolBoundMs);
    QStringList types();
    // What the selection holds now, as far as the change count needs to tell.
    QByteArray fingerprint();
    void wrote();

    QString copy_, paste_;
    qint64 count_ = 0;
    QByteArray seen_;
};

}  // namespace tv::wayland
