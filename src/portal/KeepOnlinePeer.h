#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvan {

// A running `korvan-cli keep-online` of the same user, as the window sees it:
// one session with two faces. While it runs, the window's 下线 asks it to log
// off and pause, and 登录 asks it to sign on again, instead of a logoff it
// would undo at its next round or a second logon beside its own. Each call
// has a short time limit; another user's keep-online is never asked.
class KeepOnlinePeer {
public:
    struct Report {
        bool running = false; // one of ours answered
        bool paused = false;  // by the user's logoff
        // Seconds since its sign-on; nothing while it is not online.
        std::optional<qint64> onlineS;
    };
    virtual ~KeepOnlinePeer() = default;
    virtual Report Look() = 0;
    // Sends "logoff" or "resume"; true when keep-online took it. *said is
    // its answer, or why none came.
    virtual bool Ask(const QByteArray& request, QString* said) = 0;
};

} // namespace korvan
