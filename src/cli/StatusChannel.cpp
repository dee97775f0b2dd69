/*
 * Passes one JSON report from a running keep-online to another process of the same user over a
 * local socket, and holds both ends of that exchange. Server and client take the path from the
 * same function, so they meet without any setting; the server asks for a missing fallback folder
 * to be made, the client does not. Listen first acts as a client to learn whether somebody already
 * holds the socket, and only then removes a leftover and binds. Each end compares the peer's uid
 * with its own effective uid before the report passes.
 */
#include "cli/StatusChannel.h"

#include "core/Text.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvan::cli {

namespace {

// A report is a few hundred bytes; anything much longer is not one.
constexpr qsizetype kAnswerCap = 64 * 1024;

// Reads errno at the moment of the call, so call it right after the system call that failed;
// another call in between may overwrite the value.
QString errnoText() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The fallback folder, made when asked; empty with *error unless it is this
// user's, 0700 and a real folder.
QString privateFolder(bool create, QString* error) {
    const QString dir =
        QDir(QDir::tempPath()).filePath(QStringLiteral("korvan-%1").arg(::geteuid()));
    const QByteArray name = QFile::encodeName(dir);
    // EEXIST is no failure here: the folder may stem from an earlier run or from somebody else,
    // and the checks below tell which.
    if (create && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot make the folder %1 for keep-online's socket: %2")
                     .arg(dir, errnoText());
        return {};
    }
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link and report its target, and the link
    // check below could never match.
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
    // The mask keeps the setuid, setgid and sticky bits too, so 01700 is refused like 0755. The
    // message shows four octal digits.
    if ((st.st_mode & 07777) != 0700)
        return refuse(QStringLiteral("has mode %1, not 0700")
                          .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    return dir;
}

// The user at the other end of a connected local socket, or -1.
qint64 peerUid(const QLocalSocket& socket) {
    ucred cred{};
    socklen_t length = sizeof cred;
    // The kernel supplies these credentials, not the peer's messages. A failed lookup gives -1,
    // which no uid widened to qint64 can equal, so both callers treat it as another user.
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                     &length) != 0)
        return -1;
    return cred.uid;
}

// Walks the value recursively and escapes strings and object keys at any depth; numbers, booleans
// and null pass unchanged. Two keys that become equal by escaping leave one entry, the later one.
QJsonValue printable(const QJsonValue& v) {
    if (v.isString())
        return PrintableText(v.toString());
    if (v.isArray()) {
        QJsonArray out;
        for (const QJsonValue& e : v.toArray())
            out.append(printable(e));
        return out;
    }
    if (v.isObject()) {
        QJsonObject out;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            out.insert(PrintableText(it.key()), printable(it.value()));
        return out;
    }
    return v;
}

} // namespace

// For uid 1000 this gives /run/user/1000/korvan-keep-online when XDG_RUNTIME_DIR names the
// existing folder /run/user/1000, else /tmp/korvan-1000/keep-online with /tmp as the temporary
// folder. *error is written only on the second way.
QString StatusSocketPath(bool create, QString* error) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("korvan-keep-online"));
    const QString dir = privateFolder(create, error);
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("keep-online"));
}

StatusServer::StatusServer() : report_([] { return QJsonObject{{"pid", qint64(::getpid())}}; }) {
    // Has to be set before listen, which applies it to the socket it makes.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied. report_
        // is called anew for each, so a report set later serves the connections that follow.
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Another user's process learns nothing, not even the number.
            if (peerUid(*socket) != qint64(::geteuid())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            socket->write(QJsonDocument(report_()).toJson(QJsonDocument::Compact) + '\n');
            // Closes only after the pending bytes are written, which takes a running event loop;
            // abort above drops the connection at once.
            socket->disconnectFromServer();
        }
    });
}

bool StatusServer::Listen(QString* error) {
    const QString path = StatusSocketPath(true, error);
    if (path.isEmpty())
        return false;
    bool running = false;
    QString problem;
    // The report itself is not needed. A process that accepts the connection but stays silent
    // still counts as running, so its socket is not removed from under it.
    QueryKeepOnline(1000, &running, &problem);
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    if (running) {
        *error = QStringLiteral("another keep-online already runs (its socket is %1)").arg(path);
        return false;
    }
    // Left behind by one that was killed.
    QLocalServer::removeServer(path);
    if (!server_.listen(path)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(path, server_.errorString());
        return false;
    }
    return true;
}

// The limit applies to connecting and again to the answer, so a call can take about twice limitMs.
std::optional<QJsonObject> QueryKeepOnline(int limitMs, bool* running, QString* problem) {
    *running = false;
    QString why;
    const QString path = StatusSocketPath(false, &why);
    const auto refuse = [&](const QString& text) {
        if (problem)
            *problem = text;
        return std::nullopt;
    };
    if (path.isEmpty())
        return refuse(why);
    QLocalSocket socket;
    socket.connectToServer(path);
    // Nobody listening is the ordinary case of no keep-online: *running stays false and no problem
    // is told.
    if (!socket.waitForConnected(limitMs))
        return std::nullopt;
    if (const qint64 uid = peerUid(socket); uid != qint64(::geteuid()))
        return refuse(QStringLiteral("%1 is held by another user (uid %2), not by a keep-online "
                                     "of yours; it is not read")
                          .arg(path)
                          .arg(uid));
    *running = true;
    const QDeadlineTimer deadline(limitMs);
    QByteArray answer;
    // Ends at the line end, the cap, the deadline or a closed connection. Asking for one byte
    // beyond the cap makes an oversized answer visible: 65536 bytes pass the check below, 65537 do
    // not.
    while (!answer.endsWith('\n') && answer.size() <= kAnswerCap && !deadline.hasExpired() &&
           socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        answer += socket.read(kAnswerCap + 1 - answer.size());
    if (answer.size() > kAnswerCap)
        return std::nullopt;
    // An answer cut off by the deadline does not parse as an object and gives nothing, while
    // *running stays true.
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    if (!doc.isObject())
        return std::nullopt;
    return printable(doc.object()).toObject();
}

} // namespace korvan::cli
