#pragma once

// Asking a message bus whether it answers, without GLib's headers, for code
// that runs before the application object exists.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

namespace korvan {

// Whether a message bus answers at the address within the deadline:
// connecting, authenticating and its Hello. *error says why not.
bool BusAnswers(const QByteArray& address, const QDeadlineTimer& deadline, QString* error);

// The same for the session bus (SessionBusAddress), whose connection is
// then kept as the process's (SharedBus::Session): the start asks once
// and its later calls need not connect again.
bool SessionBusAnswers(const QDeadlineTimer& deadline, QString* error);

// The session bus the process would use: DBUS_SESSION_BUS_ADDRESS, else the
// per-user socket in XDG_RUNTIME_DIR when it exists; empty when there is
// neither (libraries would then try to launch one, which we leave to them).
QByteArray SessionBusAddress();

} // namespace korvan
