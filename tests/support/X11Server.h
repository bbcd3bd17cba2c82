/*
 * Sets up X11 state from a separate xcb connection, so that code under test sees properties,
 * windows and focus changed by another client. The property writers turn names into atoms, queue a
 * change and finish with a round trip through sync(), as do the window and focus calls. When one
 * of them returns, the server has therefore processed the request, and a later read by another
 * client sees its effect. The connection and the first screen's root window are shared by all of
 * them.
 */
#pragma once

#include <QByteArray>
#include <QList>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tv::test {

// A test's own X connection: it plays the window manager and other clients' property writers.
class X11Server {
public:
    X11Server() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~X11Server() { xcb_disconnect(c_); }
    bool ok() const { return !xcb_connection_has_error(c_); }

    // The 0 passed for only-if-exists makes the server create an unknown name. The reply is heap
    // memory owned by the caller, hence the free; without a reply the result is XCB_NONE.
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return atom;
    }
    void setWindows(xcb_window_t window, const char* property, const QList<uint32_t>& windows) {
        // With format 32 the length counts elements, not bytes. An empty list leaves the property
        // present with zero length, whereas remove() deletes it.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_WINDOW, 32,
                            uint32_t(windows.size()), windows.constData());
        sync();
    }
    void setAtoms(xcb_window_t window, const char* property, const QList<const char*>& names) {
        QList<uint32_t> atoms;
        for (const char* name : names) atoms.append(atom(name));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom(property), XCB_ATOM_ATOM, 32,
                            uint32_t(atoms.size()), atoms.constData());
        sync();
    }
    void setRoot(const char* property, const QList<uint32_t>& windows) {
        setWindows(root_, property, windows);
    }
    void setText(xcb_window_t window, const char* property, xcb_atom_t type, const QByteArray& bytes) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, atom(property), type, 8,
                            uint32_t(bytes.size()), bytes.constData());
        sync();
    }
    void setUtf8(xcb_window_t window, const char* property, const QByteArray& text) {
        setText(window, property, atom("UTF8_STRING"), text);
    }
    void setWmClass(xcb_window_t window, const QByteArray& instance, const QByteArray& windowClass) {
        // Both strings keep their terminator: "a" and "B" become the four bytes a, 0, B, 0.
        setText(window, "WM_CLASS", XCB_ATOM_STRING, instance + '\0' + windowClass + '\0');
    }
    void remove(xcb_window_t window, const char* property) {
        xcb_delete_property(c_, window, atom(property));
        sync();
    }
    void removeRoot(const char* property) { remove(root_, property); }
    xcb_window_t createWindow() {
        const xcb_window_t w = xcb_generate_id(c_);
        // The window is created unmapped, so it is not viewable yet.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        sync();
        return w;
    }
    void destroyWindow(xcb_window_t w) {
        xcb_destroy_window(c_, w);
        sync();
    }
    // As a window manager gives the keyboard to a window (none: to no X11 window at all).
    void setFocus(xcb_window_t w) {
        // The server refuses focus on a window that isn't viewable. With revert-to none, focus
        // falls to no window if this one later stops being viewable.
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_NONE, w, XCB_CURRENT_TIME);
        sync();
    }
    // A round trip: the server has carried out every request before another client reads.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

}  // namespace tv::test
