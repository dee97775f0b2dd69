#include "ui/QtNotifier.h"

#include <QApplication>
#include <QMessageBox>

namespace korvan {

void QtNotifier::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, owner_);
    box.exec();
}

void QtNotifier::warn(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), text, QMessageBox::Ok, owner_);
    box.exec();
}

void QtNotifier::showError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, owner_);
    box.exec();
}

} // namespace korvan
