#include "platform/x11/X11Pasteboard.h"

#include <QtGui/qguiapplication_platform.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

namespace tv::x11 {

namespace {

QClipboard* clipboard() { return QGuiApplication::clipboard(); }

xcb_connection_t* qtConnection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

std::unique_ptr<X11Pasteboard> X11Pasteboard::open() {
    if (!qtConnection()) return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<X11Pasteboard>(new X11Pasteboard(display, eventBase));
}

X11Pasteboard::X11Pasteboard(_XDisplay* display, int xfixesEventBase)
    : display_(display), xfixesEventBase_(xfixesEventBase) {
    clipboardAtom_ = XInternAtom(display_, "CLIPBOARD", False);
    XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), clipboardAtom_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(display_, False);
}

X11Pasteboard::~X11Pasteboard() { XCloseDisplay(display_); }

void X11Pasteboard::drainEvents() {
    // A round trip on Qt's connection first: our own owner changes have then reached the
    // server, and their events arrive before the reply to our XSync.
    if (xcb_connection_t* qt = qtConnection())
        free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == xfixesEventBase_ + XFixesSelectionNotify) ++changeCount_;
    }
}

QList<PasteboardItem> X11Pasteboard::items() {
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) return {};
    const QStringList formats = data->formats();
    if (formats.isEmpty()) return {};
    PasteboardItem item;
    for (const QString& format : formats) {
        const QByteArray bytes = data->data(format);
        if (!bytes.isEmpty()) item.append({format, bytes});
    }
    return {item};
}

void X11Pasteboard::clearContents() { clipboard()->clear(QClipboard::Clipboard); }

void X11Pasteboard::writeItems(const QList<PasteboardItem>& items) {
    if (items.isEmpty()) return;
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : items.first()) data->setData(format, bytes);
    clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void X11Pasteboard::setString(const QString& text) { clipboard()->setText(text, QClipboard::Clipboard); }

std::optional<QString> X11Pasteboard::string() {
    const QMimeData* data = clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

qint64 X11Pasteboard::changeCount() {
    drainEvents();
    return changeCount_;
}

bool X11Pasteboard::holdsOwnText(const QString& text) {
    xcb_connection_t* qt = qtConnection();
    if (!qt) return false;
    drainEvents();
    const Window owner = XGetSelectionOwner(display_, clipboardAtom_);
    // Resource ids carry their client's base: the owner window must come from Qt's connection.
    const xcb_setup_t* setup = xcb_get_setup(qt);
    const bool ours = owner != None && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
    if (!ours || !clipboard()->ownsClipboard()) return false;
    const std::optional<QString> current = string();
    return current && *current == text;
}

}  // namespace tv::x11

namespace tv {

std::unique_ptr<Pasteboard> createSystemPasteboard() { return x11::X11Pasteboard::open(); }

}  // namespace tv
