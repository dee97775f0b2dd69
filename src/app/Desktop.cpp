#include "app/Desktop.h"

#include "platform/linux/X11WindowFinder.h"

#include <QDir>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvan {

namespace {

// Whether a compositor listens at the socket: a local connection is taken
// or refused at once, so this never waits.
bool WaylandAnswers(const QByteArray& display) {
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return true; // a socket handed over by the compositor that started us
    QByteArray path = display;
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + '/' + display;
    }
    sockaddr_un address{};
    if (path.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool ok =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN;
    ::close(fd);
    return ok;
}

} // namespace

GraphicalSession FindGraphicalSession() {
    GraphicalSession s;
    s.x11 = X11WindowFinder::DisplayAvailable();
    s.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    if (s.waylandDisplay.isEmpty())
        s.waylandDisplay = "wayland-0"; // the name the Wayland library tries by default
    s.wayland = WaylandAnswers(s.waylandDisplay);
    return s;
}

void ChooseWindowSystem(const GraphicalSession& session) {
    if (!session.x11 && session.wayland && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "wayland");
}

void BringForward(QWidget* window, const QString& activationToken) {
    if (!window)
        return; // still starting: the window shows itself when it is made
    // Qt's Wayland window takes the token from the environment at the next
    // activation request and clears it.
    if (!activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace korvan
