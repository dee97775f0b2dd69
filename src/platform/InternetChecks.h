#pragma once

namespace korvan {

// The system's connected state and a forced reachability check of a URL's host. Linux: NetworkManager State and a TCP connect.
class InternetChecks {
public:
    virtual ~InternetChecks() = default;
};

} // namespace korvan
