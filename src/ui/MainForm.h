#pragma once

#include "core/OnlineState.h"
#include "core/Startup.h"

#include <QWidget>

#include <memory>

namespace korvan {

struct Platform;
class Notifier;
class WirelessLink;

// The client's one window ("Tessaly"): borderless, picture-skinned, 336 wide
// in normal use and 785 wide with the portal browser uncovered. Handlers keep
// the names of the design so a behaviour can be found by its name; the logic
// they call lives in the subsystem folders.
class TMainForm final : public QWidget, private StartupSteps {
    Q_OBJECT
public:
    TMainForm(Platform& platform, Notifier& notifier, int argumentCount,
              QWidget* parent = nullptr);
    ~TMainForm() override;

    // Runs the creation sequence; false when the program must end at once
    // (the update check handed over).
    bool FormCreate();

    OnlineState& state() { return state_; }
    // Null when the platform has no WLAN service.
    WirelessLink* wireless() { return wireless_.get(); }

private:
    // StartupSteps
    void SetWindowWidth(int width) override;
    void ResetButtonStatus() override;
    bool UpdateAtStartup() override;
    void LogStart() override;
    void RecordWlanInterfaceName() override;
    void RecordWlanInterfaceGuid() override;
    void ShowTrayIcon() override;
    void LoadUserData() override;
    void SelectNetTab() override;
    void UpdateSignal() override;

    Platform& platform_;
    Notifier& notifier_;
    int argumentCount_;
    OnlineState state_;
    std::unique_ptr<WirelessLink> wireless_;
};

} // namespace korvan
