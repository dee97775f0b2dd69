#include "core/Startup.h"

namespace korvan {

bool RunStartupSequence(StartupSteps& steps, int argumentCount) {
    steps.SetWindowWidth(WindowWidthFor(argumentCount));
    steps.ResetButtonStatus();
    if (steps.UpdateAtStartup())
        return false;
    steps.LogStart();
    steps.RecordWlanInterfaceName();
    steps.RecordWlanInterfaceGuid();
    steps.ShowTrayIcon();
    steps.LoadUserData();
    steps.SelectNetTab();
    steps.UpdateSignal();
    return true;
}

} // namespace korvan
