#pragma once

namespace korvan {

// The notification-area icon with its balloon and menu. Implemented over QSystemTrayIcon in the ui layer.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
};

} // namespace korvan
