#pragma once

#include "core/Clock.h"
#include "core/OnlineState.h"

#include <QString>
#include <array>

namespace korvan {

class PortalView;

// Records the moment the subscriber came online: the wall-clock time for
// OnlineSince and the same moment on the monotonic clock, which is what the
// display counts from (setting the system clock must not move it).
void StartOnlineClock(OnlineState& state, const Clock& clock);

// The six digit captions for a span online: hours (0..23, whole days are
// dropped), minutes, seconds, two digits each.
std::array<QString, 6> OnlineTimeCaptions(qint64 elapsedMs);

// One tick of the one-second timer: six "0" captions while logged off, else
// the time since the clock started. Every label is set on every tick.
void TimerDuruingTimer(const OnlineState& state, const Clock& clock, PortalView& view);

} // namespace korvan
