#pragma once

#include "platform/TrayIcon.h"

#include <QIcon>

class QSystemTrayIcon;

namespace korvan {

// The tray icon over QSystemTrayIcon. Its menu is the window's own: a right
// click is reported like a left one and the window pops the menu up, so both
// buttons behave alike whatever the tray host does with context menus.
class QtTrayIcon final : public TrayIcon {
public:
    explicit QtTrayIcon(const QIcon& icon);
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
