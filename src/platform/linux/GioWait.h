#pragma once

// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include <gio/gio.h>
// clang-format on

#include <QDeadlineTimer>

namespace korvan {

// One asynchronous GIO operation waited for on the window's thread until it
// completes or its deadline passes. GIO's own blocking calls have no limit
// (a bus that accepts a connection and never answers holds them forever), so
// everything that reaches a bus or a resolver through GLib goes this way.
//
// While the object lives, a main context of our own is the thread's default,
// so the operation started in between completes there: the wait handles that
// completion and nothing of the window's. Past the deadline the operation is
// cancelled and given a moment (kCancelGraceMs) to finish so; one that takes
// longer is given up, and its late completion is dropped whenever the next
// operation waits.
//
//   GioWait op(deadline);
//   g_dbus_connection_new_for_address(..., op.cancellable(), GioWait::ready, op.data());
//   if (GAsyncResult* r = op.wait()) ... g_dbus_connection_new_for_address_finish(r, &error);
class GioWait {
public:
    static constexpr int kCancelGraceMs = 250;

    explicit GioWait(const QDeadlineTimer& deadline);
    ~GioWait();
    GioWait(const GioWait&) = delete;
    GioWait& operator=(const GioWait&) = delete;

    GCancellable* cancellable() const;
    // The callback and its data for the asynchronous call.
    static void ready(GObject* source, GAsyncResult* result, gpointer data);
    gpointer data() const;
    // The operation's result, owned by this object; null when the deadline
    // passed first.
    GAsyncResult* wait();

private:
    // Handles completions until ours came (true) or the deadline passed.
    bool iterateUntil(const QDeadlineTimer& deadline);

    struct Pending;
    Pending* pending_;
    QDeadlineTimer deadline_;
};

// Milliseconds left before the deadline for a GIO timeout argument; 0 when
// none are.
int RemainingMs(const QDeadlineTimer& deadline);

// The error's message as text.
QString GErrorText(const GError* error);

} // namespace korvan
