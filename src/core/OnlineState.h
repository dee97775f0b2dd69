#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace korvan {

// The window's shared variables. Each member is written by the subsystem
// named beside it and read by others.
struct OnlineState {
    bool LoggedOn = false;       // set by AfterLogon, cleared by logoff
    bool PageLoaded = false;     // set by the portal browser's document-complete
    QDateTime OnlineSince;       // wall-clock start of the online clock
    qint64 OnlineSinceMono = 0;  // the same moment on the monotonic clock (ms)
    QUuid WlanInterfaceGuid;     // first wireless interface, read at start-up
    QString WlanInterfaceName;   // its description
    int CurrentSpeed = 0;        // KB/s (1 KB = 1024 bytes)
    int PeakSpeed = 0;           // KB/s, reset by logoff
    int Bandwidth = 0;           // class 1..10
    QString AdTargetUrl;         // banner click-through target
    QString WeiboUrl;            // microblog link
};

} // namespace korvan
