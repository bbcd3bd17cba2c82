#pragma once

#include "platform/Pasteboard.h"

#include <QObject>
#include <QTimer>

#include <memory>

namespace tv::wayland {

class WaylandDataControl;

// The Wayland selection (the compositor's data-control protocol, which KWin offers): on KWin an
// X11 owner reaches Wayland-native windows only while an Xwayland window has focus. One
// connection of our own for the life of the object; a read first asks the compositor what is
// offered (a roundtrip), so an empty selection reads as empty at once, and a write offers every
// type of the entry in one step. The change count moves with each selection change the
// compositor reports, and with each write of ours. A clear is carried out only when no write
// replaces it first (at the next read or when the event loop runs again), as on X11.
class WaylandClipboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    static constexpr int kReadBoundMs = 800;     // the data of a snapshot, every type together
    static constexpr int kAnswerBoundMs = 1000;  // the compositor answering a roundtrip

    WaylandClipboard();
    ~WaylandClipboard() override;

    // A Wayland display whose compositor offers data-control.
    static bool available();

    QList<PasteboardItem> items() override;
    void clearContents() override;
    void writeItems(const QList<PasteboardItem>& items) override;
    void setString(const QString& text) override;
    std::optional<QString> string() override;
    qint64 changeCount() override;
    bool holdsOwnText(const QString& text) override;

private:
    void settleClear();
    void write(const PasteboardItem& item);

    std::unique_ptr<WaylandDataControl> data_;
    qint64 ownChanges_ = 0;
    bool clearOwed_ = false;
    QTimer pendingClear_;
};

}  // namespace tv::wayland
