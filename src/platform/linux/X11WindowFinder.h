#pragma once

#include "platform/WindowFinder.h"

namespace korvan {

// Finds a window by its _NET_WM_NAME on the X display. Top-level windows are
// the root's children when no window manager runs, and the children of the
// manager's frames when one does, so the walk descends a few levels.
class X11WindowFinder final : public WindowFinder {
public:
    bool TopLevelWindowExists(const QString& title) override;

    // Whether an X display can be opened at all (DISPLAY set and reachable).
    static bool DisplayAvailable();
};

} // namespace korvan
