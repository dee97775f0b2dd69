#include "ui/MainForm.h"

#include "core/LogManagement.h"
#include "core/Notifier.h"
#include "platform/Platform.h"
#include "wlan/NetworkManagement.h"

#include <QGuiApplication>
#include <QScreen>

namespace korvan {

TMainForm::TMainForm(Platform& platform, Notifier& notifier, int argumentCount, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), platform_(platform),
      notifier_(notifier), argumentCount_(argumentCount) {
    setWindowTitle(QStringLiteral("Tessaly"));
    setAttribute(Qt::WA_QuitOnClose, true);
    resize(785, kWindowHeight);
    if (platform_.wlan)
        wireless_ = std::make_unique<NetworkManagement>(*platform_.wlan);
}

TMainForm::~TMainForm() = default;

bool TMainForm::FormCreate() {
    if (!RunStartupSequence(*this, argumentCount_))
        return false;
    // Centred on the screen when first shown, at the width chosen above.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.center() - rect().center());
    }
    return true;
}

void TMainForm::SetWindowWidth(int width) { setFixedSize(width, kWindowHeight); }

void TMainForm::LogStart() { WriteLog(QStringLiteral("=== 程序启动 ===")); }

void TMainForm::RecordWlanInterfaceName() {
    if (wireless_)
        state_.WlanInterfaceName = wireless_->GetWlanInterfaceName();
}

void TMainForm::RecordWlanInterfaceGuid() {
    if (wireless_)
        state_.WlanInterfaceGuid = wireless_->GetWlanInterfaceGuid();
}

// Empty hooks: each is filled in when its subsystem lands in the window.
void TMainForm::ResetButtonStatus() {}
bool TMainForm::UpdateAtStartup() { return false; }
void TMainForm::ShowTrayIcon() {}
void TMainForm::LoadUserData() {}
void TMainForm::SelectNetTab() {}
void TMainForm::UpdateSignal() {}

} // namespace korvan
