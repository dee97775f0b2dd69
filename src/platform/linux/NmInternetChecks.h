#pragma once

#include "platform/InternetChecks.h"

#include <chrono>

namespace korvan {

// Connected state from NetworkManager's global State (connected from 50,
// NM_STATE_CONNECTED_LOCAL, up) on the system bus, through the process's one
// connection to it; the forced check looks the URL's host up and opens a TCP
// connection to its port. Each check has one time limit for all of it
// (connecting to the bus, or the name lookup and every address tried); past
// it the check fails, as the design's "not connected".
class NmInternetChecks final : public InternetChecks {
public:
    static constexpr std::chrono::milliseconds kStateLimit{2000};
    static constexpr std::chrono::milliseconds kCheckLimit{3000};

    explicit NmInternetChecks(std::chrono::milliseconds checkLimit = kCheckLimit,
                              std::chrono::milliseconds stateLimit = kStateLimit)
        : checkLimit_(checkLimit), stateLimit_(stateLimit) {}
    bool QueryConnectedState(std::uint32_t* state) override;
    bool CheckConnection(const QString& url) override;

private:
    std::chrono::milliseconds checkLimit_;
    std::chrono::milliseconds stateLimit_;
};

// A TCP connection to host:port, name lookup included, can be opened within
// the limit.
bool TcpReachable(const QString& host, int port, std::chrono::milliseconds limit);

} // namespace korvan
