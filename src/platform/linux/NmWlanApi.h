#pragma once

#include "platform/WlanApi.h"

#include <QDeadlineTimer>
#include <chrono>
#include <map>
#include <optional>

namespace korvan {

// The WLAN service over NetworkManager on the system bus (which
// DBUS_SYSTEM_BUS_ADDRESS may point elsewhere), through the process's one
// connection to it (SharedBus):
// - a client handle is one operation: it opens only when NetworkManager owns
//   its name on the bus (else 1062; 1460 when the bus does not answer in
//   time), and every call made on it shares the time limit that started
//   when it was opened;
// - interfaces are NetworkManager's WiFi devices, in its order; the GUID
//   follows interfaceGuidFor (PermHwAddress and the interface name), the
//   description is the device's product text, else its driver, else its
//   interface name;
// - available networks are the device's cached access points
//   (GetAllAccessPoints: no scan), one entry per access point;
// - a profile becomes the NetworkManager connection of the same id, bound to
//   the device's interface: added, or replaced with Update when it exists;
// - connect activates that connection on the device; disconnect is the
//   device's Disconnect.
// So an operation of the link (GetSignal, ConnectKaru ...: open, calls,
// close) blocks at most the limit given at construction however many D-Bus
// calls it needs, connecting included; past it the calls answer 1460.
// D-Bus errors become codes by NmErrors.
class NmWlanApi final : public WlanApi {
public:
    static constexpr std::chrono::milliseconds kOperationLimit{2000};

    explicit NmWlanApi(std::chrono::milliseconds operationLimit = kOperationLimit);
    ~NmWlanApi() override;
    NmWlanApi(const NmWlanApi&) = delete;
    NmWlanApi& operator=(const NmWlanApi&) = delete;

    WlanCode WlanOpenHandle(std::uint32_t clientVersion, std::uint32_t* negotiatedVersion,
                            WlanHandle* clientHandle) override;
    WlanCode WlanEnumInterfaces(WlanHandle clientHandle, WLAN_INTERFACE_INFO_LIST** list) override;
    WlanCode WlanGetAvailableNetworkList(WlanHandle clientHandle, const QUuid& interfaceGuid,
                                         std::uint32_t flags,
                                         WLAN_AVAILABLE_NETWORK_LIST** list) override;
    WlanCode WlanSetProfile(WlanHandle clientHandle, const QUuid& interfaceGuid,
                            std::uint32_t flags, const QString& profileXml, bool overwrite,
                            std::uint32_t* reasonCode) override;
    WlanCode WlanConnect(WlanHandle clientHandle, const QUuid& interfaceGuid,
                         const WLAN_CONNECTION_PARAMETERS& parameters) override;
    WlanCode WlanDisconnect(WlanHandle clientHandle, const QUuid& interfaceGuid) override;
    WlanCode WlanCloseHandle(WlanHandle clientHandle) override;
    void WlanFreeMemory(WlanMemory* memory) override;

private:
    // The deadline of an open handle's operation; nothing for a handle that
    // is not open.
    std::optional<QDeadlineTimer> deadlineOf(WlanHandle handle) const;

    std::chrono::milliseconds operationLimit_;
    std::map<WlanHandle, QDeadlineTimer> handles_;
};

} // namespace korvan
