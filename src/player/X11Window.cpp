/*
 * Talks to the X server through Qt's own XCB connection. It interns atoms by name, sends EWMH
 * client messages to the root window to raise a window or mark it skip-taskbar and skip-pager, and
 * sends the startup-notification message that ends a launch's feedback. The public calls do
 * nothing, or return false, when Qt runs without an X11 connection or a needed atom cannot be
 * interned.
 */
#include "X11Window.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace zet::x11 {
namespace {

// only_if_exists is 0, so the server creates the atom when it is new; NONE comes back only when no
// reply arrived.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t a = reply->atom;
    free(reply);
    return a;
}

xcb_connection_t* connection() {
    // qApp is null before the application object exists, and the native interface is null off xcb,
    // so callers then return early.
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Startup notification: "remove: ID=..." in 20-byte pieces to the root window, the first
// as _NET_STARTUP_INFO_BEGIN (the freedesktop startup-notification protocol).
void endLaunchFeedback(xcb_connection_t* c, xcb_window_t win, xcb_window_t root, const QByteArray& id) {
    // Quotes and backslashes in the id are escaped so the value stays one quoted field; the
    // trailing NUL marks the message's end.
    QByteArray text = "remove: ID=\"";
    for (char ch : id) {
        if (ch == '"' || ch == '\\') text += '\\';
        text += ch;
    }
    text += '"';
    text += '\0';
    const xcb_atom_t begin = atom(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(c, "_NET_STARTUP_INFO");
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE) return;
    // Each format-8 client message carries 20 bytes: a 45-byte text goes as 20, 20 and 5, and ev{}
    // zero-pads the last piece.
    for (qsizetype at = 0; at < text.size(); at += 20) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 8;
        ev.window = win;
        ev.type = at == 0 ? begin : more;
        std::memcpy(ev.data.data8, text.constData() + at, static_cast<size_t>(std::min<qsizetype>(20, text.size() - at)));
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&ev));
    }
}

}  // namespace

bool activate(QWindow& window, const QByteArray& startupId) {
    xcb_connection_t* c = connection();
    if (!c) return false;
    const qsizetype at = startupId.lastIndexOf("_TIME");
    bool ok = false;
    // mid(at + 5) skips "_TIME", so "abc_TIME12345" gives 12345; trailing non-digits make toUInt
    // fail, and with no "_TIME" ok stays false.
    const uint32_t time = at < 0 ? 0 : startupId.mid(at + 5).toUInt(&ok);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return false;
    const auto win = static_cast<xcb_window_t>(window.winId());
    // Launch feedback is ended before the time is checked, so it ends even when no activation
    // request follows.
    endLaunchFeedback(c, win, screen->root, startupId);
    // No activation request is sent without a time, but the flush still sends the feedback
    // messages already queued.
    if (!ok) {
        xcb_flush(c);
        return false;
    }
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE) return false;
    // EWMH: source 1 (an application), the time of the user's action, no window of ours active.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = active;
    ev.data.data32[0] = 1;
    ev.data.data32[1] = time;
    // Sent with the substructure masks, as EWMH requires, so that the window manager selecting
    // redirect on the root receives it.
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    return true;
}

void skipTaskbar(QWindow& window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    const auto win = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) return;

    // A mapped window asks the window manager (EWMH: a client message to the root);
    // the property itself covers window managers that read it at map time.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = state;
    ev.data.data32[0] = 1;  // _NET_WM_STATE_ADD
    ev.data.data32[1] = skipTaskbar;
    ev.data.data32[2] = skipPager;
    ev.data.data32[3] = 1;  // from a normal application
    // Without a screen the message is skipped, but the property below is still appended.
    if (screen)
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    const xcb_atom_t both[2] = {skipTaskbar, skipPager};
    // APPEND adds both atoms to the states the window already lists instead of replacing them.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, win, state, XCB_ATOM_ATOM, 32, 2, both);
    xcb_flush(c);
}

}  // namespace zet::x11
