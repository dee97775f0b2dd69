#pragma once

#include "platform/IpHelper.h"

namespace korvan {

// The adapter list and interface rows from the kernel's network class
// directory: one adapter per interface, ComboIndex = the kernel's ifindex,
// dwInOctets = the low 32 bits of rx_bytes (so it wraps as the Windows
// counter does), wszName = "\DEVICE\TCPIP_" + the braced interface GUID,
// derived by the same rule as the wireless interface's GUID so that the
// adapter NetworkManager reports is the one whose counter is watched.
//
// sysfs shows the interfaces of the network namespace it was mounted in;
// whoever runs the client in a namespace of its own mounts a sysfs there.
class SysfsIpHelper final : public IpHelper {
public:
    explicit SysfsIpHelper(QString netClassDir = QStringLiteral("/sys/class/net"))
        : dir_(std::move(netClassDir)) {}

    std::uint32_t GetAdaptersInfo(std::vector<IpAdapterInfo>& buffer,
                                  std::uint32_t& sizeBytes) override;
    std::uint32_t GetIfEntry(MibIfRow& row) override;

    // The device's permanent address as the kernel keeps it, which is what
    // NetworkManager reports as PermHwAddress: lower-case colon form, or
    // empty when the device has none (a VLAN, bond, bridge or veth; all
    // zeros or all ones count as none). The current address never stands
    // in for it: it is shared by a VLAN and its device, and may change.
    QString PermanentAddress(const QString& interfaceName) const;

    // "\DEVICE\TCPIP_{GUID}" of an interface.
    QString InterfaceRowName(const QString& interfaceName) const;

private:
    QString dir_;
};

} // namespace korvan
