/*
 * Asks the X server about windows, sends close requests and watches a window's life, over one
 * connection shared by the whole process. Windows are found by walking the tree below each
 * screen's root and comparing _NET_WM_PID; window manager state comes from properties read as
 * lists of 32-bit values. Queries wait for their reply, so an answer is the server's state at that
 * moment, and a window that vanishes meanwhile just yields no data. WindowWatch subscribes to a
 * window's events and later drains the queue of the same connection, which is why two watches
 * would take each other's events.
 */
#include "support/X11Tools.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace korvan::test {

namespace {

// xcb hands out replies and events as malloc'ed blocks owned by the caller, so they must go back
// through free and not delete.
struct Free {
    void operator()(void* p) const { std::free(p); }
};

// The 0 asks the server to create the name if it is not known yet, so NONE comes back only when
// the request itself failed. Each call costs a round trip.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, Free> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Appends the windows of pid below w, a parent before its children. The root's children have depth
// 1, so a maxDepth of 3 ends at its great-grandchildren. The depth matters because window managers
// put a program's window inside frames of their own.
void walk(xcb_connection_t* c, xcb_window_t w, int depth, long pid, xcb_atom_t pidAtom,
          xcb_atom_t nameAtom, xcb_atom_t utf8, std::vector<WindowInfo>& out, int maxDepth = 3) {
    if (depth > maxDepth)
        return;
    std::unique_ptr<xcb_query_tree_reply_t, Free> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    // The window may have been destroyed since its parent was listed; its branch is then skipped
    // and the walk goes on.
    if (!tree)
        return;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    const int n = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < n; ++i) {
        const xcb_window_t k = kids[i];
        // Offset and length count in units of four bytes, so 0 and 1 fetch exactly one cardinal. A
        // window without the property answers with length 0 and fails the check below.
        std::unique_ptr<xcb_get_property_reply_t, Free> p(xcb_get_property_reply(
            c, xcb_get_property(c, 0, k, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (p && xcb_get_property_value_length(p.get()) == 4 &&
            *static_cast<uint32_t*>(xcb_get_property_value(p.get())) ==
                static_cast<uint32_t>(pid)) {
            WindowInfo info;
            info.id = k;
            std::unique_ptr<xcb_get_geometry_reply_t, Free> g(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, k), nullptr));
            std::unique_ptr<xcb_get_window_attributes_reply_t, Free> a(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, k), nullptr));
            // 1024 units of four bytes, so up to 4096 bytes of title.
            std::unique_ptr<xcb_get_property_reply_t, Free> t(xcb_get_property_reply(
                c, xcb_get_property(c, 0, k, nameAtom, utf8, 0, 1024), nullptr));
            if (g) {
                info.width = g->width;
                info.height = g->height;
                // The geometry reply gives a position relative to the parent, which may be a
                // frame. Translating the window's own 0,0 to the root gives the place on the
                // screen; x and y stay 0 if that fails.
                std::unique_ptr<xcb_translate_coordinates_reply_t, Free> at(
                    xcb_translate_coordinates_reply(
                        c, xcb_translate_coordinates(c, k, g->root, 0, 0), nullptr));
                if (at) {
                    info.x = at->dst_x;
                    info.y = at->dst_y;
                }
            }
            // Viewable means that the window and all its ancestors are mapped, so a window inside
            // a hidden frame counts as not mapped.
            info.mapped = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            if (t)
                info.title =
                    QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(t.get())),
                                      xcb_get_property_value_length(t.get()));
            out.push_back(info);
        }
        // Windows that matched are searched too, so nested windows that carry the same pid are
        // listed separately.
        walk(c, k, depth + 1, pid, pidAtom, nameAtom, utf8, out, maxDepth);
    }
}

// One connection for the whole test process: an X server started without
// -noreset resets whenever its last client disconnects and turns away whoever
// connects meanwhile; polling with short-lived connections would cause
// exactly that for the program under test.
xcb_connection_t* connection() {
    static xcb_connection_t* c = nullptr;
    // A connection in error never recovers, so it is replaced. Event subscriptions made on the old
    // one are lost with it.
    if (c && xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        c = nullptr;
    }
    if (!c)
        c = xcb_connect(nullptr, nullptr);
    // xcb_connect does not return null on failure but a connection in its error state, so callers
    // test with xcb_connection_has_error.
    return c;
}

// Looks the atoms up once per call and hands them down, which saves three round trips per window.
// A failed connection gives an empty list, the same as a program without windows.
std::vector<WindowInfo> windowsOfPid(long pid, int maxDepth) {
    std::vector<WindowInfo> out;
    xcb_connection_t* c = connection();
    if (xcb_connection_has_error(c))
        return out;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_atom_t nameAtom = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
        walk(c, it.data->root, 1, pid, pidAtom, nameAtom, utf8, out, maxDepth);
    return out;
}

// The 32-bit values of a property (windows, atoms, cardinals).
std::vector<uint32_t> property32(xcb_window_t w, const char* name) {
    xcb_connection_t* c = connection();
    std::vector<uint32_t> out;
    if (xcb_connection_has_error(c))
        return out;
    // Accepts any property type and reads up to 4096 values. A missing property has format 0 and
    // leaves the list empty, as does a window that is gone.
    std::unique_ptr<xcb_get_property_reply_t, Free> p(xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, atom(c, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
    if (p && p->format == 32) {
        const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p.get()));
        // The length is in bytes and xcb packs 32-bit values into four bytes each: 12 bytes make 3
        // values.
        out.assign(v, v + xcb_get_property_value_length(p.get()) / 4);
    }
    return out;
}

// Takes the first screen's root, whereas windowsOfPid() visits every screen.
xcb_window_t rootWindow() {
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

} // namespace

std::vector<WindowInfo> windowsOfPid(long pid) {
    return windowsOfPid(pid, 3);
}

// Searches 8 levels instead of 3, since an embedded icon sits deep inside the tray host's windows.
// A 24x24 window fits, while a helper window of 1x1 or one 65 pixels wide does not. The first
// match in tree order wins.
std::optional<WindowInfo> trayIconOfPid(long pid) {
    for (const WindowInfo& w : windowsOfPid(pid, 8))
        if (w.mapped && w.width > 4 && w.width <= 64 && w.height <= 64)
            return w;
    return std::nullopt;
}

QString wmState(unsigned long window) {
    // WM_STATE holds the state first and an icon window after it; only the first value counts
    // here. A state outside the three known ones is returned as its number.
    const std::vector<uint32_t> v = property32(static_cast<xcb_window_t>(window), "WM_STATE");
    if (v.empty())
        return {};
    switch (v[0]) {
    case 0:
        return QStringLiteral("Withdrawn");
    case 1:
        return QStringLiteral("Normal");
    case 3:
        return QStringLiteral("Iconic");
    default:
        return QString::number(v[0]);
    }
}

bool inClientList(unsigned long window) {
    const std::vector<uint32_t> list = property32(rootWindow(), "_NET_CLIENT_LIST");
    return std::find(list.begin(), list.end(), static_cast<uint32_t>(window)) != list.end();
}

bool windowManagerRunning() {
    // The root names the manager's check window, which names itself; the
    // root's property outlives a manager that ended, its window does not.
    const std::vector<uint32_t> check = property32(rootWindow(), "_NET_SUPPORTING_WM_CHECK");
    // A check window that is gone yields an empty list, which cannot equal the root's non-empty
    // one.
    return !check.empty() && property32(check[0], "_NET_SUPPORTING_WM_CHECK") == check;
}

// Looks every 100 ms and returns the first mapped window in tree order, whatever its size. A
// timeout of 0 returns nullopt without looking.
std::optional<WindowInfo> waitForWindowOfPid(long pid, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        for (const WindowInfo& w : windowsOfPid(pid))
            if (w.mapped)
                return w;
        QThread::msleep(100);
    }
    return std::nullopt;
}

// True means that the request was sent, not that the window closed; the program may still ask the
// user or refuse.
bool sendCloseRequest(unsigned long window) {
    xcb_connection_t* c = connection();
    if (xcb_connection_has_error(c))
        return false;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(window);
    ev.type = atom(c, "WM_PROTOCOLS");
    ev.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is where the program listens for it.
    xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    // xcb buffers requests, so without the flush the message could wait until some later query.
    xcb_flush(c);
    return true;
}

// Event masks are kept per client, so this selection does not disturb the program's own. The focus
// query serves only as a round trip: the server answers requests in order, so once its reply is
// here, everything sent earlier has been handled and its events are queued.
WindowWatch::WindowWatch(unsigned long window) : window_(window) {
    xcb_connection_t* c = connection();
    if (xcb_connection_has_error(c))
        return;
    // Events still queued from earlier watches may name a window id the
    // server has since handed out again.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* stale = xcb_poll_for_event(c))
        std::free(stale);
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, static_cast<xcb_window_t>(window), XCB_CW_EVENT_MASK, &mask);
    // Round trip: from here on every such event of the window reaches us.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Returns everything since construction and not just what is new: after one unmap, each later call
// still contains "unmap". Events of other windows or kinds are taken off the queue and dropped.
QStringList WindowWatch::events() {
    xcb_connection_t* c = connection();
    // Round trip: every event the server sent until now is in the queue.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
        std::unique_ptr<xcb_generic_event_t, Free> e(raw);
        // The top bit marks events sent by another client. Masking it off makes 146 and 18 both an
        // UnmapNotify.
        switch (e->response_type & 0x7f) {
        case XCB_UNMAP_NOTIFY:
            if (reinterpret_cast<xcb_unmap_notify_event_t*>(raw)->window == window_)
                seen_ << QStringLiteral("unmap");
            break;
        case XCB_DESTROY_NOTIFY:
            if (reinterpret_cast<xcb_destroy_notify_event_t*>(raw)->window == window_)
                seen_ << QStringLiteral("destroy");
            break;
        default:
            break;
        }
    }
    return seen_;
}

} // namespace korvan::test
