#pragma once

#include <QJsonObject>
#include <QLocalServer>
#include <QString>
#include <functional>
#include <optional>

namespace korvan::cli {

// How `korvan-cli status` learns what a running keep-online knows: keep-online
// listens on a local socket of the user's ($XDG_RUNTIME_DIR, else the
// temporary folder with the user id in the name) and answers every
// connection with one JSON object, then closes it. Only the user's own
// processes may connect.
QString StatusSocketPath();

class StatusServer {
public:
    using Report = std::function<QJsonObject()>;
    StatusServer();

    // False, with the reason, when another keep-online answers on the socket
    // or it cannot be set up.
    bool Listen(QString* error);
    // What a connection is answered with; until set, the process id alone.
    void SetReport(Report report) { report_ = std::move(report); }

private:
    Report report_;
    QLocalServer server_;
};

// What the running keep-online reports; nothing when none answers within
// `limitMs`. *running tells whether one holds the socket at all.
std::optional<QJsonObject> QueryKeepOnline(int limitMs, bool* running);

} // namespace korvan::cli
