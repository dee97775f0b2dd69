#include "ui/SpeedGaugeSurface.h"

#include "ui/Accessibility.h"
#include "ui/Controls.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QTransform>
#include <QWidget>

namespace korvan {

namespace {

// "宋体" 8 pt as designed; where that face is not installed, the platform's
// sans-serif face at the same size.
QFont gaugeFont() {
    static const QString kSongTi = QStringLiteral("宋体");
    QFont font;
    if (QFontDatabase::hasFamily(kSongTi)) {
        font.setFamily(kSongTi);
    } else {
        font.setFamily(QStringLiteral("Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    return font;
}

} // namespace

namespace {

// The 2x twin of the picture read from `path` on a screen of more than one
// device pixel per pixel, from the same folder; null at 1x, or when there is
// none of exactly twice the size.
QImage TwinFor(const QWidget& panel, const QString& path, const QImage& picture) {
    if (panel.devicePixelRatioF() <= 1.0 || picture.isNull())
        return {};
    const QString twin = TwinPath(path);
    if (!QFileInfo::exists(twin))
        return {};
    QImage image(twin);
    return image.size() == picture.size() * 2 ? image : QImage();
}

// `picture` at `origin`, or its twin drawn into the picture's place.
void DrawPicture(QPainter& painter, QPointF origin, const QImage& picture, const QImage& twin) {
    if (twin.isNull())
        painter.drawImage(origin, picture);
    else
        painter.drawImage(QRectF(origin, QSizeF(picture.size())), twin);
}

} // namespace

bool QtGaugeSurface::LoadPictures() {
    const QString needle = SkinFilePath(QString::fromLatin1(kNeedlePicture));
    const QString dial = SkinFilePath(QString::fromLatin1(kDialPicture));
    needle_ = QImage(needle);
    dial_ = QImage(dial);
    needle2x_ = TwinFor(panel_, needle, needle_);
    dial2x_ = TwinFor(panel_, dial, dial_);
    return !needle_.isNull() && !dial_.isNull();
}

void QtGaugeSurface::ReleasePictures() {
    dial_ = QImage();
    needle_ = QImage();
    dial2x_ = QImage();
    needle2x_ = QImage();
}

void QtGaugeSurface::DrawFrame(int angle, int currentSpeed) {
    shown_ = Shown{dial_, needle_, dial2x_, needle2x_, angle, currentSpeed};
    hasFrame_ = true;
    // A screen reader reads the gauge as the speed it shows.
    SetAccessibleNameIfChanged(&panel_, QStringLiteral("当前网速 %1 KB/S").arg(currentSpeed));
    drawingFrame_ = true;
    panel_.repaint();
    drawingFrame_ = false;
}

void QtGaugeSurface::Paint(QPainter& painter) const {
    if (hasFrame_)
        PaintFrame(painter, panel_.width(), shown_.dial, shown_.needle, shown_.angle, shown_.speed,
                   shown_.dial2x, shown_.needle2x);
}

void QtGaugeSurface::PaintFrame(QPainter& painter, int panelWidth, const QImage& dial,
                                const QImage& needle, int angle, int currentSpeed,
                                const QImage& dial2x, const QImage& needle2x) {
    const GaugeLayout layout(panelWidth, dial.width(), dial.height(), needle.width(),
                             needle.height());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QTransform base = painter.worldTransform();
    DrawPicture(painter, layout.dialOrigin, dial, dial2x);

    painter.setFont(gaugeFont());
    painter.setPen(QColor(0, 0, 0));
    painter.drawText(QRectF(layout.textOrigin, QSizeF(0, 0)),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                     QString::number(currentSpeed) + QStringLiteral(" KB/S"));

    // QTransform prepends: the last operation named acts first on a point.
    // So a needle point is turned about the pivot, then shifted into place.
    QTransform t;
    t.translate(layout.needleShift.x(), layout.needleShift.y());
    t.translate(layout.needlePivot.x(), layout.needlePivot.y());
    t.rotate(angle);
    t.translate(-layout.needlePivot.x(), -layout.needlePivot.y());
    painter.setWorldTransform(t * base);
    DrawPicture(painter, QPointF(0, 0), needle, needle2x);
    painter.restore();
}

} // namespace korvan
