#include "cli/StatusChannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QLocalSocket>
#include <unistd.h>

namespace korvan::cli {

QString StatusSocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return QDir(runtime).filePath(QStringLiteral("korvan-keep-online"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("korvan-keep-online-%1").arg(::getuid()));
}

StatusServer::StatusServer() : report_([] { return QJsonObject{{"pid", qint64(::getpid())}}; }) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(QJsonDocument(report_()).toJson(QJsonDocument::Compact) + '\n');
            socket->disconnectFromServer();
        }
    });
}

bool StatusServer::Listen(QString* error) {
    const QString path = StatusSocketPath();
    bool running = false;
    QueryKeepOnline(1000, &running);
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

std::optional<QJsonObject> QueryKeepOnline(int limitMs, bool* running) {
    *running = false;
    QLocalSocket socket;
    socket.connectToServer(StatusSocketPath());
    if (!socket.waitForConnected(limitMs))
        return std::nullopt;
    *running = true;
    const QDeadlineTimer deadline(limitMs);
    QByteArray answer;
    while (!answer.endsWith('\n') && !deadline.hasExpired() &&
           socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
        answer += socket.readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(answer);
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace korvan::cli
