#pragma once

#include "platform/TrayIcon.h"

#include <QIcon>

class QMenu;
class QSystemTrayIcon;

namespace korvan {

// The tray icon over QSystemTrayIcon, in whichever tray the desktop has: an
// XEmbed notification area (the icon pops the menu up on a right click) or
// a StatusNotifierItem host (the menu goes to the host over D-Bus, which
// shows it and reports the chosen item). `menu` is the window's own and
// outlives the icon.
class QtTrayIcon final : public TrayIcon {
public:
    QtTrayIcon(const QIcon& icon, QMenu* menu);
    ~QtTrayIcon() override;

    void Add(const QString& tip) override;
    void Remove() override;
    void ShowBalloon(const QString& title, const QString& text) override;
    bool Visible() const override;

    QSystemTrayIcon* Icon() const { return icon_; }

private:
    void ShowBalloonWhenPlaced(const QString& title, const QString& text, int triesLeft);

    QSystemTrayIcon* icon_;
    int balloonGeneration_ = 0;
};

} // namespace korvan
