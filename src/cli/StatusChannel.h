#pragma once

#include <QJsonObject>
#include <QLocalServer>
#include <QString>
#include <functional>
#include <optional>

namespace korvan::cli {

// How `korvan-cli status` learns what a running keep-online knows: keep-online
// listens on a local socket of the user's and answers every connection with
// one JSON object, then closes it.
//
// The socket is $XDG_RUNTIME_DIR/korvan-keep-online, else keep-online in a
// folder of the user's own in the temporary folder (korvan-<uid>, made
// 0700). That folder is used only while it is the user's, mode 0700 and not
// a link: another user could have made it first, to take the name. Both
// ends look at who is at the other end (SO_PEERCRED) and deal with the same
// user only.
//
// The path, or empty with *error saying why the folder cannot be trusted.
// With `create`, a missing fallback folder is made.
QString StatusSocketPath(bool create, QString* error);

class StatusServer {
public:
    using Report = std::function<QJsonObject()>;
    StatusServer();

    // False, with the reason, when another keep-online answers on the socket,
    // another user holds it, or it cannot be set up.
    bool Listen(QString* error);
    // What a connection is answered with; until set, the process id alone.
    void SetReport(Report report) { report_ = std::move(report); }

private:
    Report report_;
    QLocalServer server_;
};

// What the running keep-online reports, its texts made printable (control
// characters shown as escapes, PrintableText); nothing when none answers within `limitMs`.
// *running tells whether one of ours holds the socket at all. A socket or
// folder of another user is not read: *problem (when given) says so.
std::optional<QJsonObject> QueryKeepOnline(int limitMs, bool* running, QString* problem = nullptr);

} // namespace korvan::cli
