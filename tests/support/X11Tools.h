#pragma once

// Small X11 helpers for end-to-end tests: find a program's windows, read their
// geometry and ask them to close the way a window manager or taskbar would.

#include <QString>

#include <optional>
#include <vector>

namespace korvan::test {

struct WindowInfo {
    unsigned long id = 0;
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

} // namespace korvan::test
