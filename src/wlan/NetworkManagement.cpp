#include "wlan/NetworkManagement.h"

#include "platform/WlanApi.h"

namespace korvan {

// Placeholder until the WLAN service lands: every operation reports failure.
QString NetworkManagement::GetWlanInterfaceName() { return {}; }
QUuid NetworkManagement::GetWlanInterfaceGuid() { return {}; }
int NetworkManagement::GetSignal(const QString&) { return 0; }
bool NetworkManagement::ConnectKaru() { return false; }
bool NetworkManagement::DisConnect() { return false; }

} // namespace korvan
