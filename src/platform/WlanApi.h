#pragma once

namespace korvan {

// The Native WiFi operations the wireless link relies on; every call returns
// a 32-bit code, 0 on success. Linux: NetworkManager over D-Bus.
class WlanApi {
public:
    virtual ~WlanApi() = default;
};

} // namespace korvan
