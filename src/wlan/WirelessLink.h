#pragma once

#include <QString>
#include <QUuid>

namespace korvan {

// The client's five operations on the wireless adapter, as the rest of the
// client sees them. The real one (NetworkManagement) runs each call as a
// complete open/work/close cycle over WlanApi; window and logon tests use a
// scripted fake.
class WirelessLink {
public:
    virtual ~WirelessLink() = default;
    // Description of the first listed interface; empty when none or on failure.
    virtual QString GetWlanInterfaceName() = 0;
    // GUID of the first listed interface; all zero when none or on failure.
    virtual QUuid GetWlanInterfaceGuid() = 0;
    // Best signal quality (0..100) of networks named `ssid`; 0 when none.
    virtual int GetSignal(const QString& ssid) = 0;
    // True when the service accepted the "KARU" profile and the connect request.
    virtual bool ConnectKaru() = 0;
    // True when the service accepted the disconnect request.
    virtual bool DisConnect() = 0;
    // Whether the last operation found no wireless service to ask at all
    // (no system bus, or the network manager not on it), as opposed to a
    // service that answered with no network or a refusal.
    virtual bool ServiceMissing() const { return false; }
};

} // namespace korvan
