#pragma once

#include "platform/InternetChecks.h"

namespace korvan {

// Connected state from NetworkManager's global State (connected from 50,
// NM_STATE_CONNECTED_LOCAL, up) on the system bus; the forced check opens a
// TCP connection to the URL's host and port within a time limit.
class NmInternetChecks final : public InternetChecks {
public:
    explicit NmInternetChecks(int connectTimeoutMs = 3000) : timeoutMs_(connectTimeoutMs) {}
    bool QueryConnectedState(std::uint32_t* state) override;
    bool CheckConnection(const QString& url) override;

private:
    int timeoutMs_;
};

// A TCP connection to host:port can be opened within timeoutMs.
bool TcpReachable(const QString& host, int port, int timeoutMs);

} // namespace korvan
