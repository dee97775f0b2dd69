#pragma once

#include "traffic/SpeedGauge.h"

#include <QImage>

class QPainter;
class QWidget;

namespace korvan {

// The gauge drawn with QPainter on the Net panel. A frame is kept as the
// state the panel's paint event draws from: DrawFrame stores it and repaints
// the panel at once, so each frame of a sweep reaches the screen before the
// pause that follows it, and a later repaint of the panel (an expose, a tab
// switch) shows the last frame again instead of wiping the gauge.
class QtGaugeSurface final : public GaugeSurface {
public:
    // The pictures, relative to the working directory like all the window's
    // artwork.
    static constexpr const char* kDialPicture = "images/watch.png";
    static constexpr const char* kNeedlePicture = "images/pointer.png";

    explicit QtGaugeSurface(QWidget& panel) : panel_(panel) {}

    bool LoadPictures() override;
    void DrawFrame(int angle, int currentSpeed) override;
    void ReleasePictures() override;

    // Draws the last frame onto the panel; nothing before the first frame.
    void Paint(QPainter& painter) const;
    // Draws a frame onto any painter for a panel of the given width: the
    // dial, the speed text and the needle. The pictures' 2x twins, where
    // given, are drawn in their place (HiDPI screens); the 1x pictures set
    // the layout either way.
    static void PaintFrame(QPainter& painter, int panelWidth, const QImage& dial,
                           const QImage& needle, int angle, int currentSpeed,
                           const QImage& dial2x = {}, const QImage& needle2x = {});

    // True while DrawFrame repaints the panel: a paint of the window caused by
    // the gauge's own frame must not ask for yet another frame.
    bool DrawingFrame() const { return drawingFrame_; }

private:
    struct Shown {
        QImage dial;
        QImage needle;
        QImage dial2x;
        QImage needle2x;
        int angle = 0;
        int speed = 0;
    };

    QWidget& panel_;
    QImage dial_;
    QImage needle_;
    QImage dial2x_;
    QImage needle2x_;
    Shown shown_;
    bool hasFrame_ = false;
    bool drawingFrame_ = false;
};

} // namespace korvan
