#pragma once

#include "platform/Pasteboard.h"

#include <QObject>

// No X11 header here: Xlib's macros clash with Qt's names.
struct _XDisplay;

namespace tv::x11 {

// QClipboard for the content; a connection of our own receives XFixes owner-change events,
// which count the changes and make the count exact at every read.
class X11Pasteboard final : public Pasteboard {
public:
    // Null when the display or XFixes is missing.
    static std::unique_ptr<X11Pasteboard> open();
    ~X11Pasteboard() override;

    QList<PasteboardItem> items() override;
    void clearContents() override;
    void writeItems(const QList<PasteboardItem>& items) override;
    void setString(const QString& text) override;
    std::optional<QString> string() override;
    qint64 changeCount() override;
    bool holdsOwnText(const QString& text) override;

private:
    X11Pasteboard(_XDisplay* display, int xfixesEventBase);
    void drainEvents();

    _XDisplay* display_;
    int xfixesEventBase_;
    unsigned long clipboardAtom_ = 0;
    qint64 changeCount_ = 0;
};

}  // namespace tv::x11
