#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <functional>
#include <optional>

namespace korvan::cli {

// keep-online's end of its private channel (platform/linux/KeepOnlineChannel.h
// says what goes over it and where the socket lies): every connection of the
// same user gets the report, and may then send one request.
class StatusServer {
public:
    using Report = std::function<QJsonObject()>;
    // The outcome of a request, once, when it is done.
    using Done = std::function<void(bool ok, const QString& said)>;
    struct Acceptance {
        bool accepted = false;
        QString said;
    };
    // Takes a request line; when it accepts, `done` is called later.
    using Requests = std::function<Acceptance(const QByteArray& request, Done done)>;
    StatusServer();

    // False, with the reason, when another keep-online answers on the socket,
    // another user holds it, or it cannot be set up.
    bool Listen(QString* error);
    // What a connection is answered with; until set, the process id alone.
    void SetReport(Report report) { report_ = std::move(report); }
    // What handles requests; until set, every request is refused.
    void SetRequests(Requests requests) { requests_ = std::move(requests); }

private:
    void TakeRequest(QLocalSocket* socket);

    Report report_;
    Requests requests_;
    QLocalServer server_;
};

// What the running keep-online reports, its texts made printable (control
// characters shown as escapes, PrintableText); nothing when none answers within `limitMs`.
// *running tells whether one of ours holds the socket at all. A socket or
// folder of another user is not read: *problem (when given) says so.
std::optional<QJsonObject> QueryKeepOnline(int limitMs, bool* running, QString* problem = nullptr);

} // namespace korvan::cli
