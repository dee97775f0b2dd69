#pragma once

#include <cstdint>

namespace korvan {

class Clock;
class IpHelper;
struct OnlineState;

// Measures how fast data arrives on the wireless adapter from its received-
// octet counter, keeps the peak and derives the bandwidth class the gauge's
// needle shows. One Sample() per TimerSpeed tick, whether or not the user is
// logged on.
class ThroughputSampler {
public:
    ThroughputSampler(IpHelper& ipHelper, const Clock& clock, OnlineState& state)
        : ipHelper_(ipHelper), clock_(clock), state_(state) {}

    // Reads the adapter list, finds the adapter whose name carries the
    // wireless interface's GUID and updates CurrentSpeed, PeakSpeed and
    // Bandwidth from the counter's growth since the previous sample. Never
    // throws: failures go to the log.
    void Sample();

    // The bandwidth class (1..10 Mbit/s) of a peak speed in KB/s.
    static int BandwidthClass(int peakSpeed);

private:
    void SampleOnce();

    IpHelper& ipHelper_;
    const Clock& clock_;
    OnlineState& state_;
    // 0: no previous reading yet, the next match only records.
    std::uint32_t lastInOctets_ = 0;
    // Monotonic milliseconds of the previous reading: the interval must
    // survive a change of the system clock and keep its fraction of a second.
    std::int64_t lastSampleMs_ = 0;
};

} // namespace korvan
