#include "core/Startup.h"

#include "core/StartupTrace.h"

namespace korvan {

bool RunStartupSequence(StartupSteps& steps, int argumentCount) {
    steps.SetWindowWidth(WindowWidthFor(argumentCount));
    TraceStartup("1 SetWindowWidth");
    steps.ResetButtonStatus();
    TraceStartup("2 ResetButtonStatus");
    const bool handedOver = steps.UpdateAtStartup();
    TraceStartup("3 UpdateAtStartup");
    if (handedOver)
        return false;
    steps.LogStart();
    TraceStartup("4 WriteLog");
    steps.RecordWlanInterfaceName();
    TraceStartup("5 GetWlanInterfaceName");
    steps.RecordWlanInterfaceGuid();
    TraceStartup("6 GetWlanInterfaceGuid");
    steps.ShowTrayIcon();
    TraceStartup("7 ShowTrayIcon");
    steps.LoadUserData();
    TraceStartup("8 LoadUserData");
    steps.SelectNetTab();
    TraceStartup("9 ImageNetClick");
    steps.UpdateSignal();
    TraceStartup("10 UpdateSignal");
    return true;
}

} // namespace korvan
