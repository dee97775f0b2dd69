#pragma once

#include <QString>
#include <QUuid>

namespace korvan {

// Linux has no interface GUIDs; the wireless link and the traffic counters
// both derive one from the device, by the same rule, so that the adapter
// NetworkManager reports is the one whose counter is watched.
//
// The GUID is a name-based (v5) UUID of the permanent MAC address in
// lower-case colon form, or of the interface name when the device reports no
// permanent address.
QUuid interfaceGuidFor(const QString& permanentMac, const QString& interfaceName);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
QString guidText(const QUuid& guid);

} // namespace korvan
