#pragma once

#include "core/Notifier.h"

#include <QString>

class QWidget;

namespace korvan {

// The application's title: the main window's, the standard boxes', the
// desktop notifications' sender. Not Qt's application display name, which Qt
// would append to every window title ("提示 — Tessaly").
inline const QString kApplicationTitle = QStringLiteral("Tessaly");

// Qt's own texts (the buttons of the message boxes, the edit fields' menus)
// in the system's language where Qt has a translation for it, else in
// Chinese like every other text of the client. Call once, after the
// application object exists.
void InstallQtTranslations();

// Message boxes over QMessageBox, titled exactly: the notices "提示", the
// plain message and the standard error box the application's title.
class QtNotifier final : public Notifier {
public:
    explicit QtNotifier(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }
    void showMessage(const QString& text) override;
    void warn(const QString& text) override;
    void showError(const QString& text) override;

private:
    QWidget* owner_;
};

} // namespace korvan
