#pragma once

namespace korvan {

// The steps the main window runs while it is being created, in their fixed
// order. The window implements them; tests record them.
class StartupSteps {
public:
    virtual ~StartupSteps() = default;
    virtual void SetWindowWidth(int width) = 0;
    virtual void ResetButtonStatus() = 0;
    // True when the update check handed over to the updater: the program then
    // ends without any of the later steps.
    virtual bool UpdateAtStartup() = 0;
    virtual void LogStart() = 0;
    virtual void RecordWlanInterfaceName() = 0;
    virtual void RecordWlanInterfaceGuid() = 0;
    virtual void ShowTrayIcon() = 0;
    virtual void LoadUserData() = 0;
    virtual void SelectNetTab() = 0;
    virtual void UpdateSignal() = 0;
};

// Window width for the command line: 336 in normal use, 785 with two or more
// arguments, which uncovers the portal browser on the right.
constexpr int WindowWidthFor(int argumentCount) { return argumentCount >= 2 ? 785 : 336; }
constexpr int kWindowHeight = 562;

// Runs the creation sequence; returns false when the update check handed over
// and the program must end without showing its window.
bool RunStartupSequence(StartupSteps& steps, int argumentCount);

} // namespace korvan
