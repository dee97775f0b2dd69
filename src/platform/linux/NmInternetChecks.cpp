// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include "platform/linux/SharedBus.h"
// clang-format on

#include "platform/linux/NmInternetChecks.h"

#include <QUrl>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace korvan {

namespace {
constexpr std::uint32_t kNmStateConnectedLocal = 50;

// One non-blocking connect attempt to one address; true once established.
bool connectOne(const sockaddr_storage& address, socklen_t length, int timeoutMs) {
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, timeoutMs) == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    ::close(fd);
    return ok;
}

// The host's addresses with the port, looked up within the deadline (the
// system resolver waits far longer than that for a server that never answers).
std::vector<std::pair<sockaddr_storage, socklen_t>> lookUp(const QString& host, int port,
                                                           const QDeadlineTimer& deadline) {
    std::vector<std::pair<sockaddr_storage, socklen_t>> out;
    GResolver* resolver = g_resolver_get_default();
    GList* addresses = nullptr;
    {
        GioWait op(deadline);
        g_resolver_lookup_by_name_async(resolver, host.toUtf8().constData(), op.cancellable(),
                                        GioWait::ready, op.data());
        if (GAsyncResult* result = op.wait())
            addresses = g_resolver_lookup_by_name_finish(resolver, result, nullptr);
    }
    for (GList* a = addresses; a; a = a->next) {
        GSocketAddress* socketAddress =
            g_inet_socket_address_new(G_INET_ADDRESS(a->data), static_cast<guint16>(port));
        sockaddr_storage native{};
        const gssize size = g_socket_address_get_native_size(socketAddress);
        if (size > 0 && g_socket_address_to_native(socketAddress, &native, sizeof native, nullptr))
            out.emplace_back(native, static_cast<socklen_t>(size));
        g_object_unref(socketAddress);
    }
    g_resolver_free_addresses(addresses);
    g_object_unref(resolver);
    return out;
}

} // namespace

bool NmInternetChecks::QueryConnectedState(std::uint32_t* state) {
    GError* error = nullptr;
    GVariant* reply = SharedBus::System().Call(
        QStringLiteral("org.freedesktop.NetworkManager"),
        QStringLiteral("/org/freedesktop/NetworkManager"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        g_variant_new("(ss)", "org.freedesktop.NetworkManager", "State"),
        QDeadlineTimer(stateLimit_), &error);
    g_clear_error(&error);
    if (!reply)
        return false;
    bool ok = false;
    uint nmState = 0;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
            nmState = g_variant_get_uint32(value);
            ok = true;
        }
        g_variant_unref(value);
    }
    g_variant_unref(reply);
    if (!ok)
        return false;
    *state = nmState >= kNmStateConnectedLocal ? kStateConnected : kStateDisconnected;
    return true;
}

bool NmInternetChecks::CheckConnection(const QString& url) {
    const QUrl u(url);
    if (!u.isValid() || u.host().isEmpty())
        return false;
    const int port = u.port(u.scheme() == QLatin1String("https") ? 443 : 80);
    return TcpReachable(u.host(), port, checkLimit_);
}

bool TcpReachable(const QString& host, int port, std::chrono::milliseconds limit) {
    // One limit for the look-up and all addresses together, as the user
    // waits for the total.
    const QDeadlineTimer deadline(limit);
    for (const auto& [address, length] : lookUp(host, port, deadline)) {
        const int left = RemainingMs(deadline);
        if (left == 0)
            break;
        if (connectOne(address, length, left))
            return true;
    }
    return false;
}

} // namespace korvan
