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

// The icon of pid that a tray host embedded (XEmbed): a small mapped window
// at any depth below the root.
std::optional<WindowInfo> trayIconOfPid(long pid);

// How the window manager holds a top-level window: its ICCCM WM_STATE
// ("Normal", "Iconic", "Withdrawn"; empty when it has none) and whether it is
// in the root's _NET_CLIENT_LIST, the window list of taskbars and pagers.
QString wmState(unsigned long window);
bool inClientList(unsigned long window);
// True while a window manager runs (its _NET_SUPPORTING_WM_CHECK window).
bool windowManagerRunning();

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
