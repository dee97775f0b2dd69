#pragma once

#include <QString>
#include <functional>

namespace korvan {

// The notification-area icon with its balloon. Implemented over
// QSystemTrayIcon in the ui layer.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Puts the icon into the notification area with its tip.
    virtual void Add(const QString& tip) = 0;
    // Takes it out again (the window is going away).
    virtual void Remove() = 0;
    // A balloon on the icon; without a notification area to show the icon
    // in, a desktop notification with the same title and text.
    virtual void ShowBalloon(const QString& title, const QString& text) = 0;
    // True while a notification area shows the icon; false without a host.
    virtual bool Visible() const = 0;

    // The mouse message the window acts on: the left button released over
    // the icon (or the tray host's activation of it). The right button opens
    // the window's menu, which the icon shows itself.
    std::function<void()> onLeftButtonUp;
};

} // namespace korvan
