/*
 * Serves one JSON line of state to each connection of the same user over a local socket, then
 * takes at most one request line from it. Listen claims the socket, the constructor's handler
 * sends the report, and TakeRequest passes the line to the installed handler, answering with an
 * acceptance and later an outcome. QueryKeepOnline is the asking side, which escapes the texts
 * received before callers print them.
 */
#include "cli/StatusChannel.h"

#include "core/Text.h"
#include "platform/linux/KeepOnlineChannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvan::cli {

namespace {

// How long a connection that got its report may take to send a request.
constexpr int kRequestWaitMs = 5000;
constexpr qsizetype kRequestCap = 256;

// Walks nested arrays and objects by recursion and escapes keys as well as string values; numbers,
// booleans and null pass through unchanged.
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

StatusServer::StatusServer() : report_([] { return QJsonObject{{"pid", qint64(::getpid())}}; }) {
    // Has to be set before listen(), which applies it when it creates the socket.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Another user's process learns nothing, not even the number.
            if (SocketPeerUid(static_cast<int>(socket->socketDescriptor())) !=
                qint64(::geteuid())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            socket->write(QJsonDocument(report_()).toJson(QJsonDocument::Compact) + '\n');
            // A status query closes now; a request comes soon or not at all.
            QTimer::singleShot(kRequestWaitMs, socket, [socket] {
                if (!socket->property("asked").toBool())
                    socket->disconnectFromServer();
            });
            QObject::connect(socket, &QLocalSocket::readyRead, socket,
                             [this, socket] { TakeRequest(socket); });
        }
    });
}

void StatusServer::TakeRequest(QLocalSocket* socket) {
    if (socket->property("asked").toBool())
        return; // one request per connection
    // Without a line end yet, up to 256 bytes may wait for the next readyRead; a 257th aborts the
    // connection.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kRequestCap)
            socket->abort();
        return;
    }
    // Set before the handler runs: it keeps the five-second timer from closing a connection whose
    // request is still being worked on.
    socket->setProperty("asked", true);
    const QByteArray request = socket->readLine(kRequestCap).trimmed();
    const auto send = [](QLocalSocket* s, const QJsonObject& o) {
        s->write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    };
    Acceptance a{false, QStringLiteral("keep-online takes no requests")};
    // The outcome goes after the acceptance, even when it is known at once.
    struct Pending {
        bool acceptanceSent = false;
        std::optional<QJsonObject> outcome;
    };
    const auto pending = std::make_shared<Pending>();
    // The outcome may come minutes later, when the asker has hung up and its socket is deleted;
    // the pointer is then null and the outcome is dropped.
    QPointer<QLocalSocket> asker(socket);
    Done done = [asker, send, pending](bool ok, const QString& said) {
        const QJsonObject outcome{{"ok", ok}, {"said", said}};
        // A "resume" while already signed on calls done inside requests_: the outcome is parked
        // here, the acceptance goes out first, and the parked outcome follows it.
        if (!pending->acceptanceSent) {
            pending->outcome = outcome;
            return;
        }
        if (!asker)
            return;
        send(asker, outcome);
        asker->disconnectFromServer();
    };
    if (requests_)
        a = requests_(request, done);
    send(socket, QJsonObject{{"accepted", a.accepted}, {"said", a.said}});
    pending->acceptanceSent = true;
    if (pending->outcome) {
        send(socket, *pending->outcome);
        socket->disconnectFromServer();
    } else if (!a.accepted) {
        // A refusal ends the exchange, after the pending bytes are written; an accepted request
        // without an outcome keeps the connection open until done runs.
        socket->disconnectFromServer();
    }
}

bool StatusServer::Listen(QString* error) {
    const QString path = KeepOnlineSocketPath(true, error);
    if (path.isEmpty())
        return false;
    bool running = false;
    QString problem;
    // Asked before removeServer, which would otherwise take the socket file from a keep-online
    // that still runs.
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

std::optional<QJsonObject> QueryKeepOnline(int limitMs, bool* running, QString* problem) {
    const KeepOnlineAnswer a = AskKeepOnline({}, limitMs);
    *running = a.running;
    if (problem)
        *problem = a.problem;
    // *running is set by now, so a caller can tell a silent keep-online from none.
    if (!a.report)
        return std::nullopt;
    return printable(*a.report).toObject();
}

} // namespace korvan::cli
