#pragma once

#include "platform/linux/GioWait.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

namespace korvan {

// A message bus as the whole process uses it: one connection, made on first
// use and again after it dropped or the bus moved, each time within the
// caller's deadline (connecting, authenticating and the bus's Hello). Not
// GIO's shared singleton, whose making blocks without a limit and which ends
// the process when the bus goes away.
class SharedBus {
public:
    // The system bus: DBUS_SYSTEM_BUS_ADDRESS, read at every use so that a
    // bus that moved is found again, else the well-known socket.
    static SharedBus& System();
    // The session bus: DBUS_SESSION_BUS_ADDRESS, else the per-user socket in
    // XDG_RUNTIME_DIR (SessionBusAddress), read at every use.
    static SharedBus& Session();

    // The connection, or null with *error set when there is no bus at the
    // address or it did not answer in time (G_IO_ERROR_TIMED_OUT).
    GDBusConnection* Connection(const QDeadlineTimer& deadline, GError** error);

    // One method call within the deadline: the reply (to g_variant_unref), or
    // null with *error set. `parameters` may be floating; it is consumed.
    GVariant* Call(const QString& service, const QString& path, const QString& iface,
                   const QString& method, GVariant* parameters, const QDeadlineTimer& deadline,
                   GError** error);

private:
    enum class Kind { System, Session };
    explicit SharedBus(Kind kind) : kind_(kind) {}
    ~SharedBus() = default;
    QByteArray Address() const;

    Kind kind_;

    GDBusConnection* connection_ = nullptr;
    QByteArray connectedTo_;
};

// The D-Bus error name of a failed call (remote or local), or empty.
QString DBusErrorName(const GError* error);
// Whether the error is the call running out of its time limit.
bool IsTimeout(const GError* error);

} // namespace korvan
