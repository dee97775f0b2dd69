#include "core/Errors.h"
#include "platform/AutoStart.h"
#include "platform/Platform.h"
#include "portal/Portal.h"
#include "ui/Accessibility.h"
#include "ui/MainForm.h"
#include "ui/QtTrayIcon.h"

#include <QCoreApplication>
#include <QScopeGuard>

namespace korvan {

// ---------------------------------------------------------------------------
// Tray, window buttons, start at login

void TMainForm::ShowTrayIcon() {
    tray_ = std::make_unique<QtTrayIcon>(ProgramIcon, PopupMenu1);
    tray_->onLeftButtonUp = [this] { TrayLeftClick(); };
    tray_->Add(QStringLiteral("Tessaly"));
}

void TMainForm::TrayLeftClick() {
    // A minimised window counts as not shown: the click brings it back
    // rather than hiding it from its taskbar entry too.
    if (isVisible() && !isMinimized()) {
        hide();
    } else {
        showNormal();
        raise();
        activateWindow();
    }
}

void TMainForm::menuShowClick() {
    showNormal();
    raise();
    activateWindow();
}

void TMainForm::menuExitClick() {
    QCoreApplication::quit();
}

void TMainForm::ImageCloseClick(TImage*) {
    // Without a tray host a hidden window could never come back: minimise
    // it instead, so its taskbar entry brings it back.
    if (tray_ && tray_->Visible())
        hide();
    else
        showMinimized();
}

void TMainForm::ImageCloseMouseEnter(TImage* Sender) {
    Quietly([&] { Sender->LoadFromFile(QStringLiteral("closeup.png")); });
}

void TMainForm::ImageCloseMouseLeave(TImage* Sender) {
    Quietly([&] { Sender->LoadFromFile(QStringLiteral("close.png")); });
}

void TMainForm::ImageMinClick(TImage*) {
    showMinimized();
}

void TMainForm::ImageAutoRunClick(TImage* Sender) {
    // Once the click is handled the box shows whether the entry exists,
    // whatever went wrong on the way (an entry that could not be written or
    // removed, a missing check picture): it must not claim a start at login
    // that will not happen.
    const auto showEntry = qScopeGuard([this, Sender, tag = Sender->Tag] {
        Quietly([this] { portal_->ShowAutoStartEntry(); });
        if (Sender->Tag != tag)
            NotifyCheckedChanged(Sender);
    });
    // The box changes first, whatever the entry does after.
    if (Sender->Tag == 0) {
        Sender->Tag = 1;
        Sender->LoadFromFile(QStringLiteral("checked.png"));
        if (platform_.autoStart)
            platform_.autoStart->Write(QCoreApplication::applicationFilePath());
    } else {
        Sender->Tag = 0;
        Sender->LoadFromFile(QStringLiteral("checknull.png"));
        if (platform_.autoStart)
            platform_.autoStart->Delete();
    }
}

} // namespace korvan
