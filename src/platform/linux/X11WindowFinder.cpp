/*
 * Searches the X window tree level by level for an exact title, over a connection opened for that
 * one question. Each pass fetches the children of the current windows, compares their names, and
 * makes those children the next level. Requests go out in batches and the replies are taken in the
 * same order. Replies and connection belong to scoped owners, so every return path releases them.
 */
#include "platform/linux/X11WindowFinder.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace korvan {

namespace {

// xcb hands out replies allocated with malloc, which the caller must release with free, not
// delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// xcb_connect reports failure through an error state on the object it returns, not by a null
// pointer. That object must still be disconnected, so the destructor does not ask ok().
struct Connection {
    xcb_connection_t* c = nullptr;
    explicit Connection() : c(xcb_connect(nullptr, nullptr)) {}
    ~Connection() {
        if (c)
            xcb_disconnect(c);
    }
    bool ok() const { return c && !xcb_connection_has_error(c); }
};

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Depth 1 is the root's children; window managers put client windows one or
// two levels below their frames.
constexpr int kMaxDepth = 3;

} // namespace

bool X11WindowFinder::DisplayAvailable() {
    Connection conn;
    return conn.ok();
}

bool X11WindowFinder::TopLevelWindowExists(const QString& title) {
    Connection conn;
    // Without a display the answer is false, just as for a title not found; DisplayAvailable tells
    // the two apart.
    if (!conn.ok())
        return false;
    xcb_connection_t* c = conn.c;
    const xcb_atom_t netWmName = internAtom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = internAtom(c, "UTF8_STRING");
    if (netWmName == XCB_ATOM_NONE)
        return false;
    const QByteArray wanted = title.toUtf8();

    std::vector<xcb_window_t> level;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
        level.push_back(it.data->root);

    // The first pass checks the roots' children, the third their great-grandchildren's parents;
    // the roots' own names are not compared.
    for (int depth = 1; depth <= kMaxDepth && !level.empty(); ++depth) {
        // Ask for every tree of this level first, then collect: one round
        // trip per level instead of one per window.
        std::vector<xcb_query_tree_cookie_t> trees;
        trees.reserve(level.size());
        for (xcb_window_t w : level)
            trees.push_back(xcb_query_tree(c, w));
        std::vector<xcb_window_t> children;
        for (auto cookie : trees) {
            XcbReply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, cookie, nullptr));
            if (!reply)
                continue; // the window went away meanwhile
            const xcb_window_t* kids = xcb_query_tree_children(reply.get());
            children.insert(children.end(), kids, kids + xcb_query_tree_children_length(reply.get()));
        }
        std::vector<xcb_get_property_cookie_t> names;
        names.reserve(children.size());
        // The length is counted in 32-bit units, so up to 4096 bytes of a name come back.
        for (xcb_window_t w : children)
            names.push_back(xcb_get_property(c, 0, w, netWmName, utf8, 0, 1024));
        bool found = false;
        for (auto cookie : names) {
            XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
            // A window without the property answers with format 0. After a match the loop still
            // takes the remaining replies, so each is freed.
            if (found || !reply || reply->format != 8)
                continue;
            const int len = xcb_get_property_value_length(reply.get());
            const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
            if (len == wanted.size() && QByteArray(value, len) == wanted)
                found = true;
        }
        if (found)
            return true;
        level = std::move(children);
    }
    return false;
}

} // namespace korvan
