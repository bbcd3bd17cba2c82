#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QString>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace tv::wayland {

// The Wayland selection through wl-copy and wl-paste (the compositor's data-control protocol, which
// KWin offers): on KWin an X11 owner reaches Wayland-native windows only while an Xwayland window
// has focus. Each call runs the tool as a child with arguments, text through stdin, bounded by
// a bound. The change count moves with each write of ours and whenever a read finds other content
// than was last seen (changes that restore the same content go unseen). wl-copy offers one type
// (with its text aliases for text): a restored entry offers its plain text when it has one, else
// its first type.
// KWin never answers wl-paste while nothing is offered: a read that runs out of kReadBoundMs reads
// as empty. So a clear is carried out only when no write replaces it first (at the next read or
// when the event loop runs again), as on X11.
class WaylandClipboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    static constexpr int kReadBoundMs = 800;
    static constexpr int kWriteBoundMs = 3000;  // wl-copy takes up to a second on KWin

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
    // Stdout of a run that ended well; none on failure or past the bound.
    std::optional<QByteArray> run(const QString& program, const QStringList& args, const QByteArray& input,
                                  int boundMs);
    std::optional<QByteArray> read(const QStringList& args, int boundMs = kReadBoundMs);
    void write(const QStringList& args, const QByteArray& input);
    void writeTyped(const QString& type, const QByteArray& data);
    void settleClear();
    QStringList types();
    // What the selection holds now, as far as the change count needs to tell.
    QByteArray fingerprint();
    void wrote();

    QString copy_, paste_;
    qint64 count_ = 0;
    QByteArray seen_;
    bool clearOwed_ = false;
    QTimer pendingClear_;
};

}  // namespace tv::wayland
