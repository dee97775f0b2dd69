#include "platform/linux/NmInternetChecks.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvan {

namespace {
constexpr std::uint32_t kNmStateConnectedLocal = 50;
constexpr int kDbusTimeoutMs = 2000;

// One non-blocking connect attempt to one address; true once established.
bool connectOne(const addrinfo* ai, int timeoutMs) {
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0)
        return false;
    bool ok = false;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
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
} // namespace

bool NmInternetChecks::QueryConnectedState(std::uint32_t* state) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.NetworkManager"),
        QStringLiteral("/org/freedesktop/NetworkManager"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.freedesktop.NetworkManager") << QStringLiteral("State");
    const QDBusMessage reply =
        QDBusConnection::systemBus().call(call, QDBus::Block, kDbusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    bool ok = false;
    const uint nmState =
        qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toUInt(&ok);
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
    return TcpReachable(u.host(), port, timeoutMs_);
}

bool TcpReachable(const QString& host, int port, int timeoutMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints,
                      &list) != 0)
        return false;
    // The limit covers all addresses together, as the user waits for the total.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ok = false;
    for (const addrinfo* ai = list; ai && !ok; ai = ai->ai_next) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        ok = connectOne(ai, static_cast<int>(left));
    }
    ::freeaddrinfo(list);
    return ok;
}

} // namespace korvan
