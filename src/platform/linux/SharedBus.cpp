#include "platform/linux/SharedBus.h"

#include "platform/linux/BusProbe.h"

#include <QFileInfo>

namespace korvan {

namespace {

const char* const kSystemBusSocket = "unix:path=/run/dbus/system_bus_socket";

// A new connection to the bus at the address: connected, authenticated and
// past its Hello within the deadline, or null with *error set.
GDBusConnection* ConnectWithin(const QByteArray& address, const QDeadlineTimer& deadline,
                               GError** error) {
    GioWait op(deadline);
    g_dbus_connection_new_for_address(
        address.constData(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, op.cancellable(), GioWait::ready, op.data());
    GAsyncResult* result = op.wait();
    if (!result) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                            "the bus did not answer within the time limit");
        return nullptr;
    }
    return g_dbus_connection_new_for_address_finish(result, error);
}

} // namespace

SharedBus& SharedBus::System() {
    // Never destroyed: the connection lives as long as the process.
    static SharedBus* const bus = new SharedBus(Kind::System);
    return *bus;
}

SharedBus& SharedBus::Session() {
    static SharedBus* const bus = new SharedBus(Kind::Session);
    return *bus;
}

QByteArray SharedBus::Address() const {
    if (kind_ == Kind::Session)
        return SessionBusAddress();
    const QByteArray address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QByteArray(kSystemBusSocket) : address;
}

GDBusConnection* SharedBus::Connection(const QDeadlineTimer& deadline, GError** error) {
    const QByteArray address = Address();
    if (address.isEmpty()) {
        // GIO would start a bus of its own (dbus-launch) and wait for it.
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "there is no session bus");
        return nullptr;
    }
    if (connection_ && (g_dbus_connection_is_closed(connection_) || connectedTo_ != address)) {
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    if (connection_)
        return connection_;

    connection_ = ConnectWithin(address, deadline, error);
    if (connection_)
        connectedTo_ = address;
    return connection_;
}

GVariant* SharedBus::Call(const QString& service, const QString& path, const QString& iface,
                          const QString& method, GVariant* parameters,
                          const QDeadlineTimer& deadline, GError** error) {
    if (parameters)
        g_variant_ref_sink(parameters);
    GVariant* reply = nullptr;
    if (GDBusConnection* bus = Connection(deadline, error)) {
        const int left = RemainingMs(deadline);
        if (left == 0)
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                                "no time left for the call");
        else
            reply = g_dbus_connection_call_sync(
                bus, service.toUtf8().constData(), path.toUtf8().constData(),
                iface.toUtf8().constData(), method.toUtf8().constData(), parameters, nullptr,
                G_DBUS_CALL_FLAGS_NO_AUTO_START, left, nullptr, error);
    }
    if (parameters)
        g_variant_unref(parameters);
    return reply;
}

bool BusAnswers(const QByteArray& address, const QDeadlineTimer& deadline, QString* error) {
    GError* failure = nullptr;
    GDBusConnection* connection = ConnectWithin(address, deadline, &failure);
    if (!connection) {
        *error = GErrorText(failure);
        g_error_free(failure);
        return false;
    }
    g_object_unref(connection);
    return true;
}

bool SessionBusAnswers(const QDeadlineTimer& deadline, QString* error) {
    GError* failure = nullptr;
    if (SharedBus::Session().Connection(deadline, &failure))
        return true;
    *error = GErrorText(failure);
    g_error_free(failure);
    return false;
}

QByteArray SessionBusAddress() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString socket = runtime + QStringLiteral("/bus");
    if (!runtime.isEmpty() && QFileInfo(socket).exists())
        return "unix:path=" + socket.toUtf8();
    return {};
}

QString DBusErrorName(const GError* error) {
    if (!error)
        return {};
    gchar* name = g_dbus_error_get_remote_error(error);
    const QString out = QString::fromUtf8(name);
    g_free(name);
    return out;
}

bool IsTimeout(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

} // namespace korvan
