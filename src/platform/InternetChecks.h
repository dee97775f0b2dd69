#pragma once

#include <QString>
#include <cstdint>

namespace korvan {

// The system's connected state and a forced reachability check of a URL's
// host. Linux: NetworkManager's State and a TCP connect with a time limit.
class InternetChecks {
public:
    // Bits of the state word, as the connected-state query reports them.
    static constexpr std::uint32_t kStateConnected = 0x1;
    static constexpr std::uint32_t kStateDisconnected = 0x2;

    virtual ~InternetChecks() = default;
    // False when the state could not be read; otherwise *state holds the
    // state word (kStateDisconnected set means not connected).
    virtual bool QueryConnectedState(std::uint32_t* state) = 0;
    // True when a connection to the URL's host and port can be established.
    virtual bool CheckConnection(const QString& url) = 0;
};

} // namespace korvan
