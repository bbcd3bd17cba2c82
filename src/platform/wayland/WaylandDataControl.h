#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tv::wayland {

// The compositor's selection through the data-control protocol (zwlr_data_control_manager_v1,
// which KWin offers to any client), spoken on a Wayland connection of our own: the application
// is an X11 client. A thread of ours reads the connection, so the data of a selection we offer is
// served while the GUI thread waits (a paste target, or our own read-back, asks for it).
// Every call may be made from any thread; none waits longer than its bound.
class WaylandDataControl {
public:
    using Representations = QList<QPair<QString, QByteArray>>;

    // What the selection offered at the moment of a roundtrip.
    struct Selection {
        quint32 offer = 0;  // 0: nothing is offered
        QStringList types;  // in the owner's order
        bool ours = false;  // the offer is a source of this connection
    };

    // None without a Wayland display or without data-control and a seat there (why in *error).
    static std::unique_ptr<WaylandDataControl> connect(QString* error = nullptr);
    ~WaylandDataControl();
    WaylandDataControl(const WaylandDataControl&) = delete;
    WaylandDataControl& operator=(const WaylandDataControl&) = delete;

    // The selection as the compositor has it once every request sent so far was handled;
    // none when the compositor did not answer within the bound or the connection is gone.
    std::optional<Selection> selection(int boundMs);
    // The bytes of one type of the offer; none when the owner did not finish within the bound.
    std::optional<QByteArray> receive(quint32 offer, const QString& type, int boundMs);
    // Offers every representation at once, in one source; an empty list clears the selection.
    // True once the compositor has handled it.
    bool setSelection(const Representations& representations, int boundMs);
    // Selection changes seen so far (ours included).
    quint64 changes() const;

    struct Connection;

private:
    explicit WaylandDataControl(std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> c_;
};

}  // namespace tv::wayland
