#pragma once

#include "platform/WlanApi.h"

#include <QString>

namespace korvan {

// The WLAN code for a D-Bus error that NetworkManager (or the bus) answered
// with. The same name always gives the same non-zero code; the table in
// NmErrors.cpp lists the names we know. Any other name gets an
// application-defined code (bit 29 set, as Windows reserves for
// applications) derived from the name, so two different unknown errors still
// read differently in the log.
WlanCode wlanCodeForDBusError(const QString& errorName);

} // namespace korvan
