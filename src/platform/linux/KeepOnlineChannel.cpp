#include "platform/linux/KeepOnlineChannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvan {

namespace {

// A report is a few hundred bytes; anything much longer is not one.
constexpr qsizetype kLineCap = 64 * 1024;

QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The fallback folder, made when asked; empty with *error unless it is this
// user's, 0700 and a real folder.
QString privateFolder(bool create, QString* error) {
    const QString dir =
        QDir(QDir::tempPath()).filePath(QStringLiteral("korvan-%1").arg(::geteuid()));
    const QByteArray name = QFile::encodeName(dir);
    if (create && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot make the folder %1 for keep-online's socket: %2")
                     .arg(dir, errnoText());
        return {};
    }
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        if (errno == ENOENT && !create)
            return dir; // none made yet: nothing listens there
        *error = QStringLiteral("cannot look at %1: %2").arg(dir, errnoText());
        return {};
    }
    const auto refuse = [&](const QString& why) {
        *error = QStringLiteral("%1 %2, so keep-online's socket is not trusted there; remove it, "
                                "or set XDG_RUNTIME_DIR")
                     .arg(dir, why);
        return QString();
    };
    if (S_ISLNK(st.st_mode))
        return refuse(QStringLiteral("is a symbolic link"));
    if (!S_ISDIR(st.st_mode))
        return refuse(QStringLiteral("is not a folder"));
    if (st.st_uid != ::geteuid())
        return refuse(QStringLiteral("belongs to another user (uid %1)").arg(st.st_uid));
    if ((st.st_mode & 07777) != 0700)
        return refuse(QStringLiteral("has mode %1, not 0700")
                          .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return dir;
}

// One connection, closed with the object.
class Connection {
public:
    explicit Connection(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path))
            return;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // A local connect completes at once, or fails (EAGAIN: its queue is
        // full, which a keep-online that answers never lets happen).
        if (fd_ >= 0 &&
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int fd() const { return fd_; }

    // The next line (without its newline), or nothing by the deadline, at
    // the end of the stream, or past the cap.
    std::optional<QByteArray> ReadLine(const QDeadlineTimer& deadline) {
        for (;;) {
            if (const qsizetype n = buffer_.indexOf('\n'); n >= 0) {
                const QByteArray line = buffer_.left(n);
                buffer_.remove(0, n + 1);
                return line;
            }
            if (buffer_.size() > kLineCap)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            const qint64 left = deadline.remainingTime();
            if (left == 0)
                return std::nullopt;
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<qint64>(left, 60000)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                return std::nullopt;
            buffer_.append(chunk, got);
        }
    }
    bool Write(const QByteArray& bytes) {
        // A line this short fits the socket's buffer: one send.
        return ::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) ==
               bytes.size();
    }

private:
    int fd_ = -1;
    QByteArray buffer_;
};

std::optional<QJsonObject> objectIn(const std::optional<QByteArray>& line) {
    if (!line)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*line);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

QString KeepOnlineSocketPath(bool create, QString* error) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("korvan-keep-online"));
    const QString dir = privateFolder(create, error);
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("keep-online"));
}

qint64 SocketPeerUid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return -1;
    return cred.uid;
}

KeepOnlineAnswer AskKeepOnline(const QByteArray& request, int limitMs, bool waitForDone,
                               int doneLimitMs) {
    KeepOnlineAnswer a;
    QString why;
    const QString path = KeepOnlineSocketPath(false, &why);
    if (path.isEmpty()) {
        a.problem = why;
        return a;
    }
    Connection c(path);
    if (c.fd() < 0)
        return a;
    if (const qint64 uid = SocketPeerUid(c.fd()); uid != qint64(::geteuid())) {
        a.problem = QStringLiteral("%1 is held by another user (uid %2), not by a keep-online "
                                   "of yours; it is not read")
                        .arg(path)
                        .arg(uid);
        return a;
    }
    a.running = true;
    a.report = objectIn(c.ReadLine(QDeadlineTimer(limitMs)));
    if (!a.report || request.isEmpty() || !c.Write(request + '\n'))
        return a;
    a.accepted = objectIn(c.ReadLine(QDeadlineTimer(limitMs)));
    if (waitForDone && a.accepted && a.accepted->value(QStringLiteral("accepted")).toBool())
        a.done = objectIn(c.ReadLine(QDeadlineTimer(doneLimitMs)));
    return a;
}

KeepOnlinePeer::Report SocketKeepOnlinePeer::Look() {
    const KeepOnlineAnswer a = AskKeepOnline({}, kLimitMs);
    Report r;
    if (!a.report)
        return r;
    r.running = true;
    r.paused = a.report->value(QStringLiteral("paused")).toBool();
    const QJsonValue online = a.report->value(QStringLiteral("online_s"));
    if (online.isDouble())
        r.onlineS = std::max<qint64>(0, online.toInteger());
    return r;
}

bool SocketKeepOnlinePeer::Ask(const QByteArray& request, QString* said) {
    const KeepOnlineAnswer a = AskKeepOnline(request, kLimitMs);
    if (!a.accepted) {
        *said = QStringLiteral("keep-online did not answer");
        return false;
    }
    *said = a.accepted->value(QStringLiteral("said")).toString();
    return a.accepted->value(QStringLiteral("accepted")).toBool();
}

} // namespace korvan
