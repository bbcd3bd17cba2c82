/*
 * Names the applications behind the windows of an X desktop, from properties that window managers
 * and programs set, read over an xcb connection of its own. connect() opens it and resolves the
 * atoms; if it fails, connection_ is not set and the queries, which ask hasDisplay() first, answer
 * with nothing. They take window ids from the root window through rootWindowList(), and describe()
 * turns ids into applications with the help of entries_. Property replies go through take(), which
 * tells a vanished window from a missing property.
 */
#include "platform/x11/X11Workspace.h"

#include <QtGui/qguiapplication_platform.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QSet>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

namespace tv::x11 {

namespace {

// Property reads are capped: 4 KiB of text, and far more windows than any desktop holds.
constexpr uint32_t kMaxTextUnits = 1024;
constexpr uint32_t kMaxWindowTypes = 16;
constexpr uint32_t kMaxWindows = 65536;

// The display Qt connected to; a Qt without Xlib support has no Display and used $DISPLAY, as we will.
std::optional<QByteArray> qtDisplayName() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // The offscreen platform answers the X11 interface too when $DISPLAY is set.
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return std::nullopt;
    if (Display* display = x11->display()) return QByteArray(XDisplayString(display));
    // Empty differs from nullopt: connect() turns it into a null name, which xcb resolves from
    // $DISPLAY, while nullopt keeps the constructor from connecting at all.
    return QByteArray();
}

// One property reply, copied out of xcb's memory. The defaults describe a property that is not
// set: no type, format 0, no value.
struct Property {
    bool windowGone = false;
    uint32_t type = XCB_NONE;
    uint8_t format = 0;
    uint32_t bytesAfter = 0;
    QByteArray value;
};

// Sends without waiting. Offset and length count 32-bit units, and the 0 after the connection
// leaves the property in place. If the property has another type than asked for, the reply names
// that type but carries no value.
xcb_get_property_cookie_t request(xcb_connection_t* c, uint32_t window, uint32_t property, uint32_t type,
                                  uint32_t offset, uint32_t length) {
    return xcb_get_property(c, 0, window, property, type, offset, length);
}

// Always collects the reply, so that no error of a vanished window reaches anyone's event queue.
Property take(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    Property p;
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, &error);
    if (error) {
        // Other errors leave a plain empty property, so describe() goes on with what the window's
        // other properties say.
        p.windowGone = error->error_code == XCB_WINDOW;
        std::free(error);
    }
    if (reply) {
        p.type = reply->type;
        p.format = reply->format;
        p.bytesAfter = reply->bytes_after;
        const int length = xcb_get_property_value_length(reply);
        if (length > 0) p.value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
        std::free(reply);
    }
    return p;
}

// xcb delivers 32-bit items as 4 bytes each, so 12 bytes copy straight into 3 values. Any other
// format gives an empty list.
QList<uint32_t> cardinals(const Property& p) {
    QList<uint32_t> out;
    if (p.format != 32) return out;
    out.resize(p.value.size() / 4);
    // An empty list has no buffer, and memcpy must not see a null pointer even for no bytes.
    if (!out.isEmpty()) std::memcpy(out.data(), p.value.constData(), size_t(out.size()) * 4);
    return out;
}

// Gives none instead of an empty string, so that describe() moves on to its next source. A value
// that is not typed as UTF8_STRING is read as Latin-1.
std::optional<QString> text(const Property& p, uint32_t utf8String) {
    if (p.format != 8 || p.value.isEmpty()) return std::nullopt;
    // Strings may carry their terminating NUL.
    QByteArray bytes = p.value;
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) bytes.truncate(nul);
    if (bytes.isEmpty()) return std::nullopt;
    return p.type == utf8String ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

QString withoutDesktopSuffix(QString id) {
    if (id.endsWith(QLatin1String(".desktop"))) id.chop(8);
    return id;
}

}  // namespace

X11Workspace::X11Workspace() {
    if (const auto name = qtDisplayName()) connect(*name);
}

X11Workspace::X11Workspace(const QByteArray& displayName, DesktopEntries entries)
    : entries_(std::move(entries)) {
    connect(displayName);
}

X11Workspace::~X11Workspace() {
    if (connection_) xcb_disconnect(connection_);
}

void X11Workspace::connect(const QByteArray& displayName) {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screen);
    // xcb_connect() returns an object even when it fails, so the error has to be asked for.
    // connection_ is set further down, once a screen has been found.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);  // also frees a connection that failed
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The display name picks the screen: \":0.1\" gives 1, so the iterator moves one step to the
    // second root.
    for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
        xcb_disconnect(c);
        return;
    }
    connection_ = c;
    root_ = it.data->root;

    const std::pair<uint32_t*, const char*> names[] = {
        {&atoms_.activeWindow, "_NET_ACTIVE_WINDOW"},
        {&atoms_.clientListStacking, "_NET_CLIENT_LIST_STACKING"},
        {&atoms_.clientList, "_NET_CLIENT_LIST"},
        {&atoms_.wmPid, "_NET_WM_PID"},
        {&atoms_.gtkApplicationId, "_GTK_APPLICATION_ID"},
        {&atoms_.kdeDesktopFile, "_KDE_NET_WM_DESKTOP_FILE"},
        {&atoms_.utf8String, "UTF8_STRING"},
        {&atoms_.windowType, "_NET_WM_WINDOW_TYPE"},
        {&atoms_.typeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
        {&atoms_.typeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
    };
    // All ten requests go out before the first reply is awaited, which costs about one round trip
    // instead of ten.
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(c, 0, uint16_t(std::strlen(names[i].second)), names[i].second);
    for (size_t i = 0; i < std::size(names); ++i) {
        xcb_generic_error_t* error = nullptr;
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], &error)) {
            *names[i].first = reply->atom;
            std::free(reply);
        }
        std::free(error);
    }
}

// Asked again by each query, because a connection can break later; xcb then keeps its error state
// for good.
bool X11Workspace::hasDisplay() const { return connection_ && !xcb_connection_has_error(connection_); }

// None means that the property is missing or is no window list; an empty list is a valid answer.
// applicationsTopmostFirst() relies on this and falls back to the plain list on none alone.
std::optional<QList<uint32_t>> X11Workspace::rootWindowList(uint32_t property, uint32_t maxCount) {
    if (property == XCB_NONE) return std::nullopt;
    // One request while the list fits the cap (nearly always: a round trip saved per look-up).
    // Of a longer list keep the end: the top of the stacking order.
    const Property head = take(connection_, request(connection_, root_, property, XCB_ATOM_WINDOW, 0, maxCount));
    if (head.type != XCB_ATOM_WINDOW) return std::nullopt;
    if (head.bytesAfter == 0) return cardinals(head);
    // With a cap of 65536 and 70000 windows, the head holds 65536 ids and 17856 bytes remain,
    // which is 4464 more. The second read then starts at 70000 - 65536 = 4464 and ends with the
    // topmost window.
    const uint32_t total = uint32_t(head.value.size() / 4) + head.bytesAfter / 4;
    const Property list =
        take(connection_, request(connection_, root_, property, XCB_ATOM_WINDOW, total - maxCount, maxCount));
    if (list.type != XCB_ATOM_WINDOW) return std::nullopt;
    return cardinals(list);
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    if (!hasDisplay()) return std::nullopt;
    const auto active = rootWindowList(atoms_.activeWindow, 1);
    if (!active || active->isEmpty() || active->first() == XCB_WINDOW_NONE) return std::nullopt;
    const QList<RunningApplication> found = describe({active->first()}, false);
    if (found.isEmpty()) return std::nullopt;
    return found.first();
}

// Compares the window manager's active window with the input focus the server reports; the two can
// differ. A failed request or a focus on no window counts as not focused.
bool X11Workspace::activeWindowHasFocus() {
    if (!hasDisplay()) return false;
    const auto active = rootWindowList(atoms_.activeWindow, 1);
    if (!active || active->isEmpty() || active->first() == XCB_WINDOW_NONE) return false;
    xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    if (!focus) return false;
    xcb_window_t window = focus->focus;
    std::free(focus);
    // Toolkits may focus a child of their top-level window: walk up a few levels.
    for (int depth = 0; depth < 8 && window != XCB_WINDOW_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT &&
                        window != root_;
         ++depth) {
        // Checks the focus window itself and up to seven ancestors. The loop ends early at the
        // root and at the two focus values that are not windows, none and pointer root.
        if (window == active->first()) return true;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        if (!tree) return false;
        window = tree->parent;
        std::free(tree);
    }
    return false;
}

QList<RunningApplication> X11Workspace::applicationsTopmostFirst() {
    if (!hasDisplay()) return {};
    // Bottom-to-top; the plain client list is in mapping order, so its newest windows come first.
    auto windows = rootWindowList(atoms_.clientListStacking, kMaxWindows);
    if (!windows) windows = rootWindowList(atoms_.clientList, kMaxWindows);
    if (!windows) return {};
    QList<uint32_t> topmostFirst;
    QSet<uint32_t> seen;
    // Walking backwards keeps the topmost place of a repeated id: 5, 7, 5, 9 becomes 9, 5, 7.
    for (auto it = windows->crbegin(); it != windows->crend(); ++it) {
        if (*it == XCB_WINDOW_NONE || seen.contains(*it)) continue;
        seen.insert(*it);
        topmostFirst.append(*it);
    }
    // Panels and the desktop window are not where the user works; docks stack above everything.
    return describe(topmostFirst, true);
}

// Keeps the order of windows but may return fewer entries, since vanished windows and, on request,
// docks and desktops are left out. Windows are not merged: two windows of one application give two
// entries.
QList<RunningApplication> X11Workspace::describe(const QList<uint32_t>& windows, bool skipDesktopShell) {
    struct Cookies {
        xcb_get_property_cookie_t gtk, kde, wmClass, pid, type;
    };
    // All requests first, then all replies: one round trip for the whole list.
    QList<Cookies> cookies;
    cookies.reserve(windows.size());
    for (const uint32_t w : windows) {
        cookies.append(
            {request(connection_, w, atoms_.gtkApplicationId, atoms_.utf8String, 0, kMaxTextUnits),
             request(connection_, w, atoms_.kdeDesktopFile, atoms_.utf8String, 0, kMaxTextUnits),
             request(connection_, w, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxTextUnits),
             request(connection_, w, atoms_.wmPid, XCB_ATOM_CARDINAL, 0, 1),
             request(connection_, w, atoms_.windowType, XCB_ATOM_ATOM, 0, kMaxWindowTypes)});
    }

    const QString locale = QLocale().name();
    QList<RunningApplication> result;
    for (const Cookies& c : cookies) {
        const Property gtk = take(connection_, c.gtk);
        const Property kde = take(connection_, c.kde);
        const Property wmClass = take(connection_, c.wmClass);
        const Property pid = take(connection_, c.pid);
        const Property type = take(connection_, c.type);
        // The window may vanish between two of its requests, so an error on one is enough. The
        // five replies are collected before this point, so skipping leaves none of them pending.
        if (gtk.windowGone || kde.windowGone || wmClass.windowGone || pid.windowGone || type.windowGone) continue;
        if (skipDesktopShell) {
            const QList<uint32_t> types = cardinals(type);
            if (types.contains(atoms_.typeDock) || types.contains(atoms_.typeDesktop)) continue;
        }

        RunningApplication app;
        if (const QList<uint32_t> ids = cardinals(pid); !ids.isEmpty() && ids.first() != 0)
            app.processId = qint64(ids.first());

        // WM_CLASS is "instance\0class\0".
        QString instance, windowClass;
        if (wmClass.format == 8) {
            // \"app\\0App\\0\" splits into \"app\", \"App\" and an empty rest; value() gives an
            // empty string where a part is absent.
            const QList<QByteArray> parts = wmClass.value.split('\0');
            const auto decode = [&](const QByteArray& b) {
                return wmClass.type == atoms_.utf8String ? QString::fromUtf8(b) : QString::fromLatin1(b);
            };
            instance = decode(parts.value(0));
            windowClass = decode(parts.value(1));
        }

        std::optional<QString> desktopId;
        if (const auto id = text(gtk, atoms_.utf8String)) desktopId = withoutDesktopSuffix(*id);
        if (!desktopId)
            if (const auto id = text(kde, atoms_.utf8String)) desktopId = withoutDesktopSuffix(*id);
        // An id named by the window itself, GTK's before KDE's, goes before a guess from WM_CLASS.
        // It is kept even if no entry is found for it, and the class is then not looked up.
        std::optional<DesktopEntry> entry =
            desktopId ? entries_.entry(*desktopId) : entries_.entryForWindowClass(windowClass, instance);
        if (!desktopId && entry) desktopId = entry->id;

        // Without an id the window class stands in, in lower case: \"MyEditor\" gives the id
        // \"myeditor\", while the name below keeps its spelling. With neither, both fields are
        // left as they were.
        if (desktopId)
            app.bundleID = desktopId;
        else if (!windowClass.isEmpty())
            app.bundleID = windowClass.toLower();
        if (entry && !entry->localizedName(locale).isEmpty())
            app.localizedName = entry->localizedName(locale);
        else if (!windowClass.isEmpty())
            app.localizedName = windowClass;
        result.append(app);
    }
    return result;
}

qint64 X11Workspace::ownProcessId() const { return QCoreApplication::applicationPid(); }

std::optional<QString> X11Workspace::ownBundleID() const { return QString::fromLatin1(kOwnBundleID); }

}  // namespace tv::x11
