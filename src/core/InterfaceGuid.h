#pragma once

#include <QString>
#include <QUuid>

namespace korvan {

// Linux has no interface GUIDs; the wireless link and the traffic counters
// both derive one from the device, by the same rule, so that the adapter
// NetworkManager reports is the one whose counter is watched.
//
// The GUID is a name-based (v5) UUID of the interface name, preceded by the
// device's permanent MAC address (lower-case colon form) when it has one.
// The name makes it unique: a VLAN, bond or bridge on the WiFi device, or a
// second interface of the same radio, has a name of its own even where it
// shows the same address. The permanent MAC tells apart two adapters that
// take the same name in different runs. Both stay the same across runs.
// An address of all zeros or all ones counts as none; a current address
// never stands in for a permanent one, as it may change at any time.
QUuid interfaceGuidFor(const QString& permanentMac, const QString& interfaceName);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
QString guidText(const QUuid& guid);

} // namespace korvan
