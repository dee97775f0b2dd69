#pragma once

#include "portal/KeepOnlinePeer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace korvan {

// The private channel of a running `korvan-cli keep-online`: a local socket
// of the user's, on which it answers every connection with one line, a JSON
// object that reports its state, and then takes at most one request line
// ("logoff", "resume") that it acknowledges at once and answers when done.
// Both the window and korvan-cli use it, so it lives here, with nothing
// but POSIX sockets under it.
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
QString KeepOnlineSocketPath(bool create, QString* error);

// The user at the other end of a connected local socket, or -1.
qint64 SocketPeerUid(int fd);

struct KeepOnlineAnswer {
    // Whether a keep-online of this user holds the socket at all.
    bool running = false;
    // Its report; nothing when it did not answer in time.
    std::optional<QJsonObject> report;
    // The request's acknowledgement ({"accepted": bool, "said": text}) and,
    // when waited for, its outcome ({"ok": bool, "said": text}).
    std::optional<QJsonObject> accepted, done;
    // A socket or folder of another user: not read, and this says so.
    QString problem;
};

// Asks the running keep-online of this user: its report, and with a
// `request` also its acknowledgement, and with `waitForDone` its outcome.
// Every step within `limitMs` (the outcome within `doneLimitMs`); nothing
// waits longer.
KeepOnlineAnswer AskKeepOnline(const QByteArray& request, int limitMs, bool waitForDone = false,
                               int doneLimitMs = 0);

// The window's view of keep-online, over the channel above.
class SocketKeepOnlinePeer final : public KeepOnlinePeer {
public:
    static constexpr int kLimitMs = 2000;
    Report Look() override;
    bool Ask(const QByteArray& request, QString* said) override;
};

} // namespace korvan
