#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

namespace korvan {

// The desktop session the client runs in: an X display, a Wayland
// compositor, or both (a Wayland desktop with its X server for older
// programs).
struct GraphicalSession {
    bool x11 = false;
    bool wayland = false;
    QByteArray waylandDisplay; // the socket asked for, as WAYLAND_DISPLAY names it

    bool Any() const { return x11 || wayland; }
};

// Looks for both, each by a connection that is answered or refused at once:
// an X display that opens, a Wayland socket that takes a connection.
GraphicalSession FindGraphicalSession();

// Qt's own choice of its window system when the user made none: its default
// is X, which on a Wayland desktop without an X server cannot open. There
// the client asks for Wayland; wherever X is there, Qt decides as usual.
void ChooseWindowSystem(const GraphicalSession& session);

// Brings the window forward at a later start's request: shown (also from
// the tray), restored when minimised, raised, and given the focus. On
// Wayland the focus needs the later start's activation token, which the
// compositor gave it; without one the compositor may only mark the window
// as asking for attention.
void BringForward(QWidget* window, const QString& activationToken);

} // namespace korvan
