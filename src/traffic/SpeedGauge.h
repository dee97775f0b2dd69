#pragma once

#include <QPointF>

namespace korvan {

class EventPump;
struct OnlineState;

// The needle's angle in degrees (clockwise, 0 = the needle picture upright)
// for a bandwidth class. The marks are uneven and not interpolated; classes
// of 10 and above, and negative ones, point at the end of the scale.
int GaugeAngle(int bandwidthClass);

// Where the gauge's parts go on the Net panel, from the panel's width and the
// pixel sizes of the dial and needle pictures. Halves stay fractional, so
// parts may sit on half pixels.
struct GaugeLayout {
    GaugeLayout(int panelWidth, int dialWidth, int dialHeight, int needleWidth, int needleHeight);

    QPointF dialOrigin;  // top-left corner of the dial
    QPointF textOrigin;  // top-left corner of the "N KB/S" text
    QPointF needleShift; // translation applied after the rotation
    QPointF needlePivot; // pivot inside the needle picture

    // Where point p of the needle picture lands on the panel at angle degrees:
    // rotated about the pivot, then shifted.
    QPointF needlePointOnPanel(QPointF p, double angle) const;
};

// What the gauge draws on. Frames are shown one at a time; the pictures are
// read afresh for every DrawSpeedGauge call so that replaced artwork shows at
// once and a missing file is retried on the next call.
class GaugeSurface {
public:
    virtual ~GaugeSurface() = default;
    // Loads the needle and dial pictures; false when either cannot be read.
    virtual bool LoadPictures() = 0;
    // Shows the dial, the text of currentSpeed + " KB/S" and the needle at
    // angle degrees. May throw when a frame cannot be drawn.
    virtual void DrawFrame(int angle, int currentSpeed) = 0;
    // Drops what LoadPictures loaded.
    virtual void ReleasePictures() = 0;
};

// The needle gauge on the Net panel. While the user is logged on it shows the
// current speed and turns the needle up to the bandwidth class one degree per
// frame, a frame every 50 ms, handling events during the pause between
// frames so the window answers within a frame. Calls that arrive while a sweep runs (a timer
// tick, a paint, a click) return at once, and so do calls made while the
// user waits on a logon or logoff (EventPump::UserWaiting): a sweep never
// runs nested inside one.
class SpeedGauge {
public:
    static constexpr int kFramePauseMs = 50;

    SpeedGauge(OnlineState& state, GaugeSurface& surface, EventPump& pump)
        : state_(state), surface_(surface), pump_(pump) {}

    void DrawSpeedGauge();

    bool GaugeBusy() const { return gaugeBusy_; }
    int NeedleAngle() const { return needleAngle_; }
    int NeedleTarget() const { return needleTarget_; }

private:
    OnlineState& state_;
    GaugeSurface& surface_;
    EventPump& pump_;
    bool gaugeBusy_ = false;
    int needleAngle_ = 0;  // where the needle was last left
    int needleTarget_ = 0; // GaugeAngle(Bandwidth) of the latest call
};

} // namespace korvan
