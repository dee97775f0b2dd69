#include "ui/SpeedGaugeSurface.h"

#include "ui/Accessibility.h"
#include "ui/Controls.h"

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

bool QtGaugeSurface::LoadPictures() {
    needle_ = QImage(SkinFilePath(QString::fromLatin1(kNeedlePicture)));
    dial_ = QImage(SkinFilePath(QString::fromLatin1(kDialPicture)));
    return !needle_.isNull() && !dial_.isNull();
}

void QtGaugeSurface::ReleasePictures() {
    dial_ = QImage();
    needle_ = QImage();
}

void QtGaugeSurface::DrawFrame(int angle, int currentSpeed) {
    shown_ = Shown{dial_, needle_, angle, currentSpeed};
    hasFrame_ = true;
    // A screen reader reads the gauge as the speed it shows.
    SetAccessibleNameIfChanged(&panel_, QStringLiteral("当前网速 %1 KB/S").arg(currentSpeed));
    drawingFrame_ = true;
    panel_.repaint();
    drawingFrame_ = false;
}

void QtGaugeSurface::Paint(QPainter& painter) const {
    if (hasFrame_)
        PaintFrame(painter, panel_.width(), shown_.dial, shown_.needle, shown_.angle, shown_.speed);
}

void QtGaugeSurface::PaintFrame(QPainter& painter, int panelWidth, const QImage& dial,
                                const QImage& needle, int angle, int currentSpeed) {
    const GaugeLayout layout(panelWidth, dial.width(), dial.height(), needle.width(),
                             needle.height());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QTransform base = painter.worldTransform();
    painter.drawImage(layout.dialOrigin, dial);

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
    painter.drawImage(QPointF(0, 0), needle);
    painter.restore();
}

} // namespace korvan
