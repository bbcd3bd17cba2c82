#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

namespace tv {

// One clipboard entry: its representations as (type, bytes), in the owner's order. Every type the
// owner offered is kept under its own name, not only MIME types ("x-kde-passwordManagerHint"
// marks a password), so that writing the item back offers what was there.
using PasteboardItem = QList<QPair<QString, QByteArray>>;

// The system clipboard (CLIPBOARD selection on X11) as the text injector needs it.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Every readable representation of the current content; empty when nothing is offered.
    virtual QList<PasteboardItem> items() = 0;
    virtual void clearContents() = 0;
    // Offers the items (X11 offers one entry: the first item) from this process.
    virtual void writeItems(const QList<PasteboardItem>& items) = 0;
    virtual void setString(const QString& text) = 0;
    // The plain-text representation, or none.
    virtual std::optional<QString> string() = 0;
    // Raised by every change of owner, ours included.
    virtual qint64 changeCount() = 0;
    // True when the system's clipboard owner is this process and it offers exactly `text`.
    // Reading our own content back proves nothing: it is answered without the server.
    virtual bool holdsOwnText(const QString& text) = 0;
    // How often other programs have asked our content for its types (a compositor taking it in);
    // -1 when this clipboard cannot tell.
    virtual qint64 typeRequests() { return -1; }
    // Starts reading another program's content now (a paste is coming), for the next items() to
    // take when the owner has not changed since. Clipboards that read at once ignore it.
    virtual void readAhead() {}
};

// The X11 clipboard when the application runs on xcb, else null.
std::unique_ptr<Pasteboard> createSystemPasteboard();

}  // namespace tv
