#pragma once

// Small X11 helpers for end-to-end tests: find a program's windows, read their
// geometry and ask them to close the way a window manager or taskbar would.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace korvan::test {

struct WindowInfo {
    unsigned long id = 0;
    int x = 0; // on the root window
    int y = 0;
    int width = 0;
    int height = 0;
    bool mapped = false;
    QString title;
};

// Visible top-level windows (any depth below the root up to 3) whose
// _NET_WM_PID is pid.
std::vector<WindowInfo> windowsOfPid(long pid);

// Waits (pumping nothing) until a mapped window of pid exists; nullopt on timeout.
std::optional<WindowInfo> waitForWindowOfPid(long pid, int timeoutMs);

// Sends WM_DELETE_WINDOW, as a window manager does for a close request.
bool sendCloseRequest(unsigned long window);

// Watches one window from its construction on, the way a window manager or a
// taskbar sees it: whether it was ever unmapped or destroyed. One watch at a
// time per test process (they share the X connection's event queue).
class WindowWatch {
public:
    explicit WindowWatch(unsigned long window);
    // The unmap and destroy events seen so far ("unmap", "destroy").
    QStringList events();

private:
    unsigned long window_;
    QStringList seen_;
};

} // namespace korvan::test
