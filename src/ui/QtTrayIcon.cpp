#include "ui/QtTrayIcon.h"

#include "platform/linux/DesktopNotification.h"
#include "ui/QtNotifier.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace korvan {

namespace {

// A notification through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), over GIO like every
// other D-Bus call: the window waits at most for the bus connection, within
// its limit, and never for the service's answer. Like the balloon's, its
// result is not looked at.
void ShowDesktopNotification(const QString& title, const QString& text) {
    QString why;
    SendDesktopNotification(kApplicationTitle, title, text,
                            QDeadlineTimer(kDesktopNotificationLimitMs), &why);
}

} // namespace

QtTrayIcon::QtTrayIcon(const QIcon& icon, QMenu* menu) : icon_(new QSystemTrayIcon(icon)) {
    // The tray shows the menu: a StatusNotifierItem host draws it itself and
    // only tells which item was chosen, so the window cannot pop it up there.
    icon_->setContextMenu(menu);
    QObject::connect(
        icon_, &QSystemTrayIcon::activated, icon_,
        [this](QSystemTrayIcon::ActivationReason reason) {
            // A double click is two clicks, as the shell reports them.
            if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) &&
                onLeftButtonUp)
                onLeftButtonUp();
        });
}

QtTrayIcon::~QtTrayIcon() {
    // Under a StatusNotifierItem host Qt gave the menu a platform menu with
    // one item per action; the menu's own end leaves those items behind
    // (only taking an action out deletes its item), so they go here, with
    // the tray, which ends with the window.
    if (QMenu* menu = icon_->contextMenu()) {
        icon_->setContextMenu(nullptr);
        const QList<QAction*> actions = menu->actions();
        for (QAction* action : actions)
            menu->removeAction(action);
    }
    delete icon_;
}

void QtTrayIcon::Add(const QString& tip) {
    icon_->setToolTip(tip);
    icon_->show();
}

void QtTrayIcon::Remove() {
    icon_->hide();
}

void QtTrayIcon::ShowBalloon(const QString& title, const QString& text) {
    // Without a notification area (a desktop without one, or a start at
    // login before it is up) there is no icon to point at: the desktop's
    // notification service shows the news instead, or it would be lost.
    if (!Visible()) {
        ShowDesktopNotification(title, text);
        return;
    }
    ++balloonGeneration_;
    ShowBalloonWhenPlaced(title, text, 30);
}

void QtTrayIcon::ShowBalloonWhenPlaced(const QString& title, const QString& text, int triesLeft) {
    // Right after start-up the tray host may not have embedded the icon yet;
    // a balloon shown then would point at the screen's corner. Wait for the
    // icon to have its place (up to 3 s), then show it there.
    const QRect g = icon_->geometry();
    if ((g.isEmpty() || g.topLeft() == QPoint(0, 0)) && triesLeft > 0) {
        const int generation = balloonGeneration_;
        QTimer::singleShot(100, icon_, [this, title, text, triesLeft, generation] {
            if (generation == balloonGeneration_)
                ShowBalloonWhenPlaced(title, text, triesLeft - 1);
        });
        return;
    }
    icon_->showMessage(title, text, QSystemTrayIcon::Information);
}

bool QtTrayIcon::Visible() const {
    return icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace korvan
