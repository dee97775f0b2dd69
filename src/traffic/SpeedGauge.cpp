#include "traffic/SpeedGauge.h"

#include "core/EventPump.h"
#include "core/OnlineState.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvan {

int GaugeAngle(int bandwidthClass) {
    static constexpr int kAngles[] = {-60, -30, 0, 30, 50, 65, 75, 85, 95, 110};
    if (bandwidthClass < 0 || bandwidthClass >= static_cast<int>(std::size(kAngles)))
        return 125;
    return kAngles[bandwidthClass];
}

GaugeLayout::GaugeLayout(int panelWidth, int dialWidth, int dialHeight, int needleWidth,
                         int needleHeight)
    : dialOrigin((panelWidth - dialWidth) / 2.0, 15), textOrigin(145, 128),
      needleShift((panelWidth - needleWidth) / 2.0, dialHeight / 2.0 - needleHeight + 13),
      needlePivot(needleWidth / 2.0, needleHeight - 9) {}

QPointF GaugeLayout::needlePointOnPanel(QPointF p, double angle) const {
    // y grows downwards, so this rotation turns clockwise on the screen.
    const double rad = angle * std::numbers::pi / 180.0;
    const QPointF d = p - needlePivot;
    const QPointF rotated(d.x() * std::cos(rad) - d.y() * std::sin(rad),
                          d.x() * std::sin(rad) + d.y() * std::cos(rad));
    return rotated + needlePivot + needleShift;
}

namespace {
// Clears the busy flag however the call ends.
struct BusyGuard {
    explicit BusyGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyGuard() { flag_ = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    bool& flag_;
};

// Releases the pictures however the call ends.
struct PictureGuard {
    explicit PictureGuard(GaugeSurface& s) : surface(s) {}
    ~PictureGuard() { surface.ReleasePictures(); }
    PictureGuard(const PictureGuard&) = delete;
    PictureGuard& operator=(const PictureGuard&) = delete;
    GaugeSurface& surface;
};
} // namespace

void SpeedGauge::DrawSpeedGauge() {
    // A sweep nested inside a logon or logoff would hold it up to 8 s; the
    // next call, at most 2 s later, draws instead.
    if (!state_.LoggedOn || gaugeBusy_ || pump_.UserWaiting())
        return;
    BusyGuard busy(gaugeBusy_);
    state_.Bandwidth = std::clamp(state_.Bandwidth, 1, 10);
    needleTarget_ = GaugeAngle(state_.Bandwidth);
    try {
        if (!surface_.LoadPictures())
            return; // the next call tries again from the same angle
        PictureGuard pictures(surface_);
        // Moving down draws nothing now: the needle stays where it is shown
        // until the next call draws it at the new angle.
        for (int k = needleAngle_; k <= needleTarget_; ++k) {
            // Read anew each frame: a sample taken during the sweep shows up
            // in the following frames.
            surface_.DrawFrame(k, state_.CurrentSpeed);
            // The frame reaches the screen first, then the pause serves
            // events as they come: a click waits for a frame at most.
            pump_.processEvents();
            pump_.waitHandlingEvents(kFramePauseMs);
        }
        needleAngle_ = needleTarget_;
    } catch (const std::exception&) {
        // A gauge that cannot be drawn is not worth a word to the user; the
        // next call retries the same sweep.
    }
}

} // namespace korvan
