#pragma once

#include "wlan/WirelessLink.h"

namespace korvan {

class WlanApi;

// The wireless link over the platform's WLAN service. Each operation opens
// its own client handle, does its work, releases every list it was handed
// and closes the handle; only ConnectInterfaceGuid survives between calls.
class NetworkManagement final : public WirelessLink {
public:
    explicit NetworkManagement(WlanApi& api) : api_(api) {}

    QString GetWlanInterfaceName() override;
    QUuid GetWlanInterfaceGuid() override;
    int GetSignal(const QString& ssid) override;
    bool ConnectKaru() override;
    bool DisConnect() override;
    bool ServiceMissing() const override { return serviceMissing_; }

    // The interface on which ConnectKaru last adopted a KARU network; all
    // zero until then, never cleared.
    const QUuid& ConnectInterfaceGuid() const { return connectInterfaceGuid_; }
    // A process that takes over a link an earlier one connected (the
    // headless logoff) names the interface that DisConnect acts on.
    void SetConnectInterfaceGuid(const QUuid& guid) { connectInterfaceGuid_ = guid; }

private:
    WlanApi& api_;
    QUuid connectInterfaceGuid_;
    bool serviceMissing_ = false;
};

} // namespace korvan
