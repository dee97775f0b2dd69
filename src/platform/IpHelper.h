#pragma once

namespace korvan {

// Per-adapter receive counters (the IP Helper's adapter list and interface rows). Linux: /sys/class/net.
class IpHelper {
public:
    virtual ~IpHelper() = default;
};

} // namespace korvan
