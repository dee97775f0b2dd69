#include "ui/QtTrayIcon.h"

#include <QSystemTrayIcon>

namespace korvan {

QtTrayIcon::QtTrayIcon(const QIcon& icon) : icon_(new QSystemTrayIcon(icon)) {
    QObject::connect(icon_, &QSystemTrayIcon::activated, icon_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         switch (reason) {
                         case QSystemTrayIcon::Trigger:
                         case QSystemTrayIcon::DoubleClick:
                             // A double click is two clicks, as the shell reports them.
                             if (onLeftButtonUp)
                                 onLeftButtonUp();
                             break;
                         case QSystemTrayIcon::Context:
                             if (onRightButtonUp)
                                 onRightButtonUp();
                             break;
                         default:
                             break;
                         }
                     });
}

QtTrayIcon::~QtTrayIcon() { delete icon_; }

void QtTrayIcon::Add(const QString& tip) {
    icon_->setToolTip(tip);
    icon_->show();
}

void QtTrayIcon::Remove() { icon_->hide(); }

void QtTrayIcon::ShowBalloon(const QString& title, const QString& text) {
    icon_->showMessage(title, text, QSystemTrayIcon::Information);
}

bool QtTrayIcon::Visible() const {
    return icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace korvan
