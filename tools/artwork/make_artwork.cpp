// Draws the client's skin: every picture the window loads, at its exact
// size, in one palette. Run through scripts/make-artwork, which writes into
// resources/images/; the PNGs are committed so a build needs no drawing.
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// Palette.
const QColor kBrand(0x1f, 0x6f, 0xd8);     // title blue
const QColor kBrandDark(0x15, 0x4f, 0xa6); //
const QColor kBrandLight(0x4b, 0x9c, 0xf5);
const QColor kStrip(0x1e, 0x2a, 0x38);     // toolbar and tab row
const QColor kStripLight(0x2c, 0x3b, 0x4d);
const QColor kAccent(0xff, 0x9f, 0x1c);    // selected state
const QColor kPage(0xf4, 0xf7, 0xfb);      // panel background
const QColor kPageEdge(0xe3, 0xeb, 0xf5);
const QColor kInk(0x2b, 0x34, 0x40);
const QColor kMuted(0xc8, 0xd2, 0xdd);
const QColor kGood(0x2e, 0xc2, 0x6a);

QString g_out;
int g_count = 0;

QFont Cjk(int px, bool bold = false) {
    QFont f;
    f.setFamilies({QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
    f.setPixelSize(px);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

QFont Latin(int px, bool bold = false) {
    QFont f;
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Zen Hei")});
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// The picture at `scale` device pixels per pixel, drawn from the same
// description: at 2 every edge and every caption is drawn at twice the
// resolution, not enlarged.
void SaveAt(const QString& name, int w, int h, int scale,
            const std::function<void(QPainter&)>& draw) {
    QImage img(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(scale, scale);
        draw(p);
    }
    const QString path = g_out + QLatin1Char('/') + name;
    if (!img.convertToFormat(QImage::Format_ARGB32).save(path, "PNG", 9)) {
        std::fprintf(stderr, "make_artwork: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    ++g_count;
}

// "x.png" -> "x@2x.png": the name Qt and the client look for a picture's
// twin for screens of two device pixels per pixel under.
QString TwinName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return name.left(dot) + QStringLiteral("@2x") + name.mid(dot);
}

// Every picture of the window comes at 1x and at 2x (HiDPI screens: the
// client picks the 2x one above one device pixel per pixel, and Qt scales it
// down for 1.25 to 1.75).
void Save(const QString& name, int w, int h, const std::function<void(QPainter&)>& draw) {
    SaveAt(name, w, h, 1, draw);
    SaveAt(TwinName(name), w, h, 2, draw);
}

QLinearGradient Vertical(qreal y0, qreal y1, const QColor& a, const QColor& b) {
    QLinearGradient g(0, y0, 0, y1);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

// ---- Glyphs, drawn in a 24-unit box centred on the painter's origin ----

void WifiGlyph(QPainter& p, const QColor& c, qreal s, int bars = 3) {
    p.save();
    p.scale(s / 24.0, s / 24.0);
    QPen pen(c, 2.6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < bars; ++i) {
        const qreal r = 4.5 + 4.5 * i;
        p.drawArc(QRectF(-r, 7 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(0, 7), 2.2, 2.2);
    p.restore();
}

void GearGlyph(QPainter& p, const QColor& c, qreal s) {
    p.save();
    p.scale(s / 24.0, s / 24.0);
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a0 = (i * M_PI) / teeth - M_PI / (teeth * 2.4);
        const qreal a1 = (i * M_PI) / teeth + M_PI / (teeth * 2.4);
        const qreal r = (i % 2 == 0) ? 10.5 : 8.0;
        const QPointF p0(r * std::cos(a0), r * std::sin(a0));
        const QPointF p1(r * std::cos(a1), r * std::sin(a1));
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(0, 0), 3.6, 3.6);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(gear.subtracted(hole));
    p.restore();
}

void PhoneGlyph(QPainter& p, const QColor& c, qreal s) {
    p.save();
    p.scale(s / 24.0, s / 24.0);
    QPainterPath body;
    body.addRoundedRect(QRectF(-6.5, -10.5, 13, 21), 2.5, 2.5);
    QPainterPath screen;
    screen.addRect(QRectF(-4.5, -7.5, 9, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(body.subtracted(screen));
    p.drawEllipse(QPointF(0, 8), 1.1, 1.1);
    p.restore();
}

void BubbleGlyph(QPainter& p, const QColor& c, qreal s) {
    p.save();
    p.scale(s / 24.0, s / 24.0);
    QPainterPath b;
    b.addRoundedRect(QRectF(-10.5, -9, 21, 15), 4, 4);
    QPainterPath tail;
    tail.moveTo(-5, 5);
    tail.lineTo(-7, 10.5);
    tail.lineTo(0, 5);
    tail.closeSubpath();
    b = b.united(tail);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(b);
    p.setBrush(QColor(0, 0, 0, 0));
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    for (int i = -1; i <= 1; ++i)
        p.drawEllipse(QPointF(i * 5.0, -1.5), 1.5, 1.5);
    p.restore();
}

void CircleTextGlyph(QPainter& p, const QColor& c, qreal s, const QString& text) {
    p.save();
    p.scale(s / 24.0, s / 24.0);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(0, 0), 10.5, 10.5);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    QFont f = Latin(16, true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRectF(-10.5, -11, 21, 21), Qt::AlignCenter, text);
    p.restore();
}

void PersonGlyph(QPainter& p, const QColor& c, qreal s) {
    p.save();
    p.scale(s / 24.0, s / 24.0);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(0, -5), 5, 5);
    QPainterPath body;
    body.moveTo(-9.5, 11);
    body.cubicTo(-9.5, 1.5, 9.5, 1.5, 9.5, 11);
    body.closeSubpath();
    p.drawPath(body);
    p.restore();
}

void StarGlyph(QPainter& p, const QColor& c, qreal s) {
    p.save();
    p.scale(s / 24.0, s / 24.0);
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2 == 0) ? 11 : 4.8;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(r * std::cos(a), r * std::sin(a) + 1);
        if (i == 0)
            star.moveTo(pt);
        else
            star.lineTo(pt);
    }
    star.closeSubpath();
    p.setPen(QPen(c, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(c);
    p.drawPath(star);
    p.restore();
}

void GlobeGlyph(QPainter& p, const QColor& c, qreal s) {
    p.save();
    p.scale(s / 24.0, s / 24.0);
    p.setPen(QPen(c, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0, 0), 10, 10);
    p.drawEllipse(QRectF(-4.5, -10, 9, 20));
    p.drawLine(QPointF(-10, 0), QPointF(10, 0));
    p.drawLine(QPointF(0, -10), QPointF(0, 10));
    p.drawLine(QPointF(-8.5, -5), QPointF(8.5, -5));
    p.drawLine(QPointF(-8.5, 5), QPointF(8.5, 5));
    p.restore();
}

void WeiboGlyph(QPainter& p, const QColor& c, qreal s) {
    p.save();
    p.scale(s / 24.0, s / 24.0);
    p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // An eye-shaped outline with a pupil, and two signal arcs: "talk to us".
    p.drawEllipse(QRectF(-10, -4, 16, 13));
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(-2.5, 3), 2.6, 2.6);
    p.setPen(QPen(c, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(1, -11, 12, 12), 0, 90 * 16);
    p.drawArc(QRectF(4, -8, 6, 6), 0, 90 * 16);
    p.restore();
}

using Glyph = std::function<void(QPainter&, const QColor&, qreal)>;

// ---- Pieces of the window ----

void TitleArea(QPainter& p, int w) {
    p.fillRect(QRect(0, 0, w, 40), Vertical(0, 40, kBrandLight, kBrand));
    // A soft highlight across the top.
    p.fillRect(QRect(0, 0, w, 1), QColor(255, 255, 255, 90));
    p.save();
    p.translate(20, 20);
    WifiGlyph(p, Qt::white, 22);
    p.restore();
    p.setPen(Qt::white);
    p.setFont(Latin(15, true));
    p.drawText(QRect(36, 6, 120, 28), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tessaly"));
    p.setFont(Cjk(11));
    p.setPen(QColor(255, 255, 255, 200));
    p.drawText(QRect(104, 9, 90, 26), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("KARU无线宽带"));
}

void ToolbarStrip(QPainter& p, int w) {
    p.fillRect(QRect(0, 40, w, 32), Vertical(40, 72, kStripLight, kStrip));
    p.fillRect(QRect(0, 40, w, 1), QColor(0, 0, 0, 60));
}

void TabFace(QPainter& p, const QString& caption, const Glyph& glyph, bool selected) {
    const QRectF r(0, 0, 67, 63);
    if (selected) {
        p.fillRect(r, Vertical(0, 63, QColor(0xff, 0xff, 0xff), QColor(0xe8, 0xef, 0xf8)));
        p.fillRect(QRectF(0, 60, 67, 3), kAccent);
    } else {
        p.fillRect(r, Vertical(0, 63, kStripLight, kStrip));
        p.fillRect(QRectF(66, 8, 1, 47), QColor(255, 255, 255, 22));
        p.fillRect(QRectF(0, 8, 1, 47), QColor(0, 0, 0, 60));
    }
    const QColor ink = selected ? kBrand : kMuted;
    p.save();
    p.translate(33.5, 24);
    glyph(p, ink, 24);
    p.restore();
    p.setFont(Cjk(12, selected));
    p.setPen(selected ? kInk : QColor(0xe4, 0xea, 0xf1));
    p.drawText(QRectF(0, 40, 67, 18), Qt::AlignHCenter | Qt::AlignVCenter, caption);
}

void IconFace(QPainter& p, const Glyph& glyph, bool selected) {
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawRoundedRect(QRectF(0, 0, 22, 22), 5, 5);
    }
    p.translate(11, 11);
    glyph(p, selected ? kAccent : kMuted, 17);
}

void PageBackground(QPainter& p, int w, int h, bool wave) {
    p.fillRect(QRect(0, 0, w, h), Vertical(0, h, kPage, kPageEdge));
    if (wave) {
        QPainterPath path;
        path.moveTo(0, h - 46);
        path.cubicTo(w * 0.3, h - 72, w * 0.6, h - 18, w, h - 50);
        path.lineTo(w, h);
        path.lineTo(0, h);
        path.closeSubpath();
        p.fillPath(path, QColor(kBrand.red(), kBrand.green(), kBrand.blue(), 22));
        QPainterPath path2;
        path2.moveTo(0, h - 26);
        path2.cubicTo(w * 0.35, h - 8, w * 0.7, h - 48, w, h - 24);
        path2.lineTo(w, h);
        path2.lineTo(0, h);
        path2.closeSubpath();
        p.fillPath(path2, QColor(kBrand.red(), kBrand.green(), kBrand.blue(), 30));
    }
}

void Button(QPainter& p, int w, int h, const QString& caption, bool busy, bool secondary = false) {
    const QRectF r(0.5, 0.5, w - 1, h - 1);
    QColor top = secondary ? QColor(0xff, 0xb3, 0x47) : kBrandLight;
    QColor bottom = secondary ? QColor(0xf0, 0x8a, 0x12) : kBrand;
    if (busy) {
        top = QColor(0xb7, 0xc2, 0xcf);
        bottom = QColor(0x97, 0xa4, 0xb3);
    }
    p.setPen(QPen(busy ? QColor(0x86, 0x93, 0xa3) : bottom.darker(125), 1));
    p.setBrush(Vertical(0, h, top, bottom));
    p.drawRoundedRect(r, 5, 5);
    p.setPen(QColor(255, 255, 255, 70));
    p.drawLine(QPointF(5, 1.5), QPointF(w - 5, 1.5));
    p.setFont(Cjk(14, true));
    p.setPen(QColor(0, 0, 0, 50));
    p.drawText(QRectF(0, 1, w, h), Qt::AlignCenter, caption);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, w, h), Qt::AlignCenter, caption);
}

void SignalBars(QPainter& p, int level) {
    // Four rising bars; a reading of none is drawn as empty bars with a cross.
    for (int i = 0; i < 4; ++i) {
        const qreal bw = 5, gap = 2.5;
        const qreal x = 4 + i * (bw + gap);
        const qreal bh = 7 + i * 5;
        const QRectF bar(x, 24 - bh, bw, bh);
        const bool lit = i < level;
        p.setPen(Qt::NoPen);
        p.setBrush(lit ? kGood : QColor(0x8b, 0x98, 0xa8, 150));
        p.drawRoundedRect(bar, 1.2, 1.2);
    }
    if (level == 0) {
        p.setPen(QPen(QColor(0xe5, 0x48, 0x4d), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(26, 3), QPointF(32, 9));
        p.drawLine(QPointF(32, 3), QPointF(26, 9));
    }
}

void Check(QPainter& p, bool on) {
    const QRectF r(1, 1, 16, 16);
    p.setPen(QPen(on ? kBrand : QColor(0x9a, 0xa8, 0xb8), 1.2));
    p.setBrush(on ? QBrush(Vertical(0, 18, kBrandLight, kBrand)) : QBrush(Qt::white));
    p.drawRoundedRect(r, 3, 3);
    if (on) {
        QPainterPath tick;
        tick.moveTo(4.5, 9.5);
        tick.lineTo(7.8, 12.8);
        tick.lineTo(13.8, 5.6);
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
}

void Dial(QPainter& p) {
    // Opaque: every frame of the gauge paints the dial again over the last
    // needle, so it must cover everything the needle and the number touch.
    const int w = 220, h = 176;
    p.fillRect(QRect(0, 0, w, h), kPage);
    const QPointF hub(w / 2.0, h / 2.0 - 11);
    const qreal r = 64;
    auto at = [&](qreal deg, qreal radius) {
        const qreal a = qDegreesToRadians(deg);
        return QPointF(hub.x() + radius * std::sin(a), hub.y() - radius * std::cos(a));
    };
    // Face.
    QRadialGradient face(hub, r + 14);
    face.setColorAt(0, Qt::white);
    face.setColorAt(0.85, QColor(0xee, 0xf3, 0xfa));
    face.setColorAt(1, QColor(0xdc, 0xe6, 0xf2));
    p.setPen(QPen(QColor(0xc9, 0xd6, 0xe6), 1));
    p.setBrush(face);
    p.drawEllipse(hub, r + 11, r + 11);
    // The coloured band from class 1 to class 10 (-30 to 125 degrees).
    const int classes[] = {-30, 0, 30, 50, 65, 75, 85, 95, 110, 125};
    for (int deg = -30; deg < 125; ++deg) {
        const qreal t = (deg + 30) / 155.0;
        QColor c = QColor::fromHsvF(0.33 - 0.33 * t, 0.75, 0.85);
        p.setPen(QPen(c, 7, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(at(deg, r - 2), at(deg + 1.2, r - 2));
    }
    // Marks and their numbers.
    p.setFont(Latin(9, true));
    for (int i = 0; i < 10; ++i) {
        p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(classes[i], r - 8), at(classes[i], r - 15));
        // Classes 5 to 9 lie 10 to 15 degrees apart: number every other one.
        if (i == 4 || i == 6 || i == 8)
            continue;
        const QPointF c = at(classes[i], r - 24);
        p.setPen(kInk);
        p.drawText(QRectF(c.x() - 12, c.y() - 7, 24, 14), Qt::AlignCenter,
                   QString::number(i + 1));
    }
    p.setFont(Latin(9));
    p.setPen(QColor(0x6a, 0x78, 0x8a));
    // Below the hub, where the needle never turns (-30 to 125 degrees) and
    // its short tail does not reach.
    p.drawText(QRectF(hub.x() - 40, hub.y() + 12, 80, 14), Qt::AlignCenter,
               QStringLiteral("Mbit/s"));
    // Hub.
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(hub, 6, 6);
    p.setBrush(kAccent);
    p.drawEllipse(hub, 2.5, 2.5);
}

void Needle(QPainter& p) {
    // 12 x 70, pointing up, turning about (6, 61).
    QPainterPath needle;
    needle.moveTo(6, 8);
    needle.lineTo(9, 58);
    needle.lineTo(6, 68);
    needle.lineTo(3, 58);
    needle.closeSubpath();
    p.setPen(QPen(QColor(0xb3, 0x26, 0x2b), 0.8));
    p.setBrush(Vertical(0, 70, QColor(0xff, 0x5a, 0x4f), QColor(0xc8, 0x2a, 0x2f)));
    p.drawPath(needle);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc8, 0x2a, 0x2f));
    p.drawEllipse(QPointF(6, 61), 3.5, 3.5);
}

void DigitFrame(QPainter& p) {
    // Six cells for the labels at 5, 39 | 93, 126 | 181, 214 (27 x 53, top 4).
    const QRectF outer(0.5, 0.5, 246, 61);
    p.setPen(QPen(kBrandDark, 1));
    p.setBrush(Vertical(0, 62, kBrand, kBrandDark));
    p.drawRoundedRect(outer, 7, 7);
    const int cells[] = {5, 39, 93, 126, 181, 214};
    for (int x : cells) {
        const QRectF cell(x - 1.5, 2.5, 30, 57);
        p.setPen(Qt::NoPen);
        p.setBrush(Vertical(2, 60, Qt::white, QColor(0xe3, 0xea, 0xf3)));
        p.drawRoundedRect(cell, 4, 4);
        p.setPen(QPen(QColor(0, 0, 0, 30), 1));
        p.drawLine(QPointF(cell.left() + 2, 31), QPointF(cell.right() - 2, 31));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (qreal cx : {79.5, 166.5}) {
        p.drawEllipse(QPointF(cx, 22), 2.6, 2.6);
        p.drawEllipse(QPointF(cx, 40), 2.6, 2.6);
    }
}

void Banner(QPainter& p) {
    const int w = 335, h = 70;
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, QColor(0xff, 0x8a, 0x00));
    g.setColorAt(1, QColor(0xff, 0x5e, 0x62));
    p.fillRect(QRect(0, 0, w, h), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 35));
    p.drawEllipse(QPointF(300, 10), 48, 48);
    p.drawEllipse(QPointF(262, 74), 30, 30);
    p.save();
    p.translate(36, 36);
    WifiGlyph(p, Qt::white, 40);
    p.restore();
    p.setPen(Qt::white);
    p.setFont(Cjk(19, true));
    p.drawText(QRect(68, 10, 260, 28), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("KARU 免费无线 随时在线"));
    p.setFont(Cjk(12));
    p.setPen(QColor(255, 255, 255, 230));
    p.drawText(QRect(68, 38, 260, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("登录即享高速上网 · 点击了解更多"));
}

void AppIcon(QPainter& p, int s) {
    const qreal k = s / 64.0;
    p.scale(k, k);
    QRectF r(2, 2, 60, 60);
    p.setPen(Qt::NoPen);
    p.setBrush(Vertical(0, 64, kBrandLight, kBrandDark));
    p.drawRoundedRect(r, 14, 14);
    p.translate(32, 30);
    WifiGlyph(p, Qt::white, 44);
    p.setBrush(kAccent);
    p.drawEllipse(QPointF(0, 12.8), 4.2, 4.2);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_artwork OUTPUT_DIR\n");
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);

    const int W = 335, H = 561;
    Save(QStringLiteral("background.png"), W, H, [&](QPainter& p) {
        p.fillRect(QRect(0, 0, W, H), kPage);
        TitleArea(p, W);
        ToolbarStrip(p, W);
        p.fillRect(QRect(0, 402, W, 63), kStrip);
        // Below the banner: the footer strip, also a drag handle.
        p.fillRect(QRect(0, 535, W, H - 535), Vertical(535, H, kStripLight, kStrip));
        p.setFont(Cjk(11));
        p.setPen(QColor(0xa9, 0xb6, 0xc5));
        p.drawText(QRect(10, 535, W - 20, H - 535), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("KARU 无线宽带客户端"));
        p.setFont(Latin(10));
        p.drawText(QRect(10, 535, W - 20, H - 535), Qt::AlignVCenter | Qt::AlignRight,
                   QStringLiteral("Tessaly 1.0"));
    });

    struct Tab {
        const char* normal;
        const char* selected;
        const char16_t* caption;
        Glyph glyph;
    };
    const Glyph wifi = [](QPainter& p, const QColor& c, qreal s) { WifiGlyph(p, c, s); };
    const Tab tabs[] = {
        {"Net.png", "Netup.png", u"网络", wifi},
        {"self.png", "Selfup.png", u"自助", PersonGlyph},
        {"fun.png", "Funup.png", u"娱乐", StarGlyph},
        {"online.png", "Onlineup.png", u"网址", GlobeGlyph},
        {"weibo.png", nullptr, u"微博", WeiboGlyph},
    };
    for (const Tab& t : tabs) {
        Save(QString::fromLatin1(t.normal), 67, 63,
             [&](QPainter& p) { TabFace(p, QString::fromUtf16(t.caption), t.glyph, false); });
        if (t.selected)
            Save(QString::fromLatin1(t.selected), 67, 63,
                 [&](QPainter& p) { TabFace(p, QString::fromUtf16(t.caption), t.glyph, true); });
    }

    struct Icon {
        const char* normal;
        const char* selected;
        Glyph glyph;
    };
    const Icon icons[] = {
        {"config.png", "Configup.png", GearGlyph},
        {"mobile.png", "mobileup.png", PhoneGlyph},
        {"feedback.png", "feedbackup.png", BubbleGlyph},
        {"help.png", "helpup.png",
         [](QPainter& p, const QColor& c, qreal s) { CircleTextGlyph(p, c, s, QStringLiteral("?")); }},
        {"about.png", "aboutup.png",
         [](QPainter& p, const QColor& c, qreal s) { CircleTextGlyph(p, c, s, QStringLiteral("i")); }},
    };
    for (const Icon& i : icons) {
        Save(QString::fromLatin1(i.normal), 22, 22, [&](QPainter& p) { IconFace(p, i.glyph, false); });
        Save(QString::fromLatin1(i.selected), 22, 22, [&](QPainter& p) { IconFace(p, i.glyph, true); });
    }

    Save(QStringLiteral("min.png"), 25, 25, [](QPainter& p) {
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7.5, 13.5), QPointF(17.5, 13.5));
    });
    auto cross = [](QPainter& p, bool hover) {
        if (hover) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xe5, 0x48, 0x4d));
            p.drawEllipse(QRectF(1.5, 1.5, 22, 22));
        }
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8.5, 8.5), QPointF(16.5, 16.5));
        p.drawLine(QPointF(16.5, 8.5), QPointF(8.5, 16.5));
    };
    Save(QStringLiteral("close.png"), 25, 25, [&](QPainter& p) { cross(p, false); });
    Save(QStringLiteral("closeup.png"), 25, 25, [&](QPainter& p) { cross(p, true); });

    for (int level = 0; level <= 4; ++level)
        Save(QStringLiteral("s%1.png").arg(level), 35, 27, [&](QPainter& p) { SignalBars(p, level); });

    Save(QStringLiteral("loginbg.png"), 335, 332, [](QPainter& p) {
        PageBackground(p, 335, 332, true);
        // A card behind the number, password and buttons.
        p.setPen(QPen(QColor(0xd6, 0xe0, 0xec), 1));
        p.setBrush(QColor(255, 255, 255, 200));
        p.drawRoundedRect(QRectF(18.5, 12.5, 298, 170), 10, 10);
    });
    // Flat where the gauge's dial sits, so the dial's square edges vanish.
    Save(QStringLiteral("netbg.png"), 335, 332, [](QPainter& p) {
        p.fillRect(QRect(0, 0, 335, 332), kPage);
        p.fillRect(QRect(0, 200, 335, 132), Vertical(200, 332, kPage, kPageEdge));
    });
    Save(QStringLiteral("mobilebg.png"), 335, 332, [](QPainter& p) {
        PageBackground(p, 335, 332, true);
        p.translate(167, 140);
        PhoneGlyph(p, QColor(kBrand.red(), kBrand.green(), kBrand.blue(), 60), 90);
    });
    Save(QStringLiteral("configbg.png"), 334, 333, [](QPainter& p) {
        PageBackground(p, 334, 333, true);
        p.setPen(QPen(QColor(0xd6, 0xe0, 0xec), 1));
        p.setBrush(QColor(255, 255, 255, 210));
        p.drawRoundedRect(QRectF(60.5, 66.5, 213, 140), 10, 10);
        p.setFont(Cjk(13, true));
        p.setPen(kInk);
        p.drawText(QRect(0, 24, 334, 26), Qt::AlignCenter, QStringLiteral("设置"));
    });
    Save(QStringLiteral("feedbackbg.png"), 335, 332, [](QPainter& p) { PageBackground(p, 335, 332, false); });
    Save(QStringLiteral("aboutbg.png"), 334, 333, [](QPainter& p) {
        PageBackground(p, 334, 333, true);
        p.setFont(Cjk(12));
        p.setPen(QColor(0x6a, 0x78, 0x8a));
        p.drawText(QRect(0, 236, 334, 20), Qt::AlignCenter, QStringLiteral("KARU 无线宽带客户端"));
        p.drawText(QRect(0, 256, 334, 20), Qt::AlignCenter,
                   QStringLiteral("找到网络、一键登录、显示在线时长与网速"));
    });
    Save(QStringLiteral("aboutlogo.png"), 219, 189, [](QPainter& p) {
        p.save();
        p.translate(109.5 - 48, 12);
        AppIcon(p, 96);
        p.restore();
        p.setPen(kInk);
        p.setFont(Latin(24, true));
        p.drawText(QRect(0, 114, 219, 34), Qt::AlignCenter, QStringLiteral("Tessaly"));
        p.setFont(Cjk(12));
        p.setPen(QColor(0x6a, 0x78, 0x8a));
        p.drawText(QRect(0, 150, 219, 22), Qt::AlignCenter, QStringLiteral("版本 1.0"));
    });
    Save(QStringLiteral("editframe.png"), 181, 27, [](QPainter& p) {
        p.setPen(QPen(QColor(0xb8, 0xc4, 0xd2), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(0.5, 0.5, 180, 26), 4, 4);
    });
    Save(QStringLiteral("checked.png"), 18, 18, [](QPainter& p) { Check(p, true); });
    Save(QStringLiteral("checknull.png"), 18, 18, [](QPainter& p) { Check(p, false); });
    Save(QStringLiteral("loginup.png"), 80, 31, [](QPainter& p) { Button(p, 80, 31, QStringLiteral("登 录"), false); });
    Save(QStringLiteral("logining.png"), 80, 31, [](QPainter& p) { Button(p, 80, 31, QStringLiteral("登录中…"), true); });
    Save(QStringLiteral("apply.png"), 79, 31, [](QPainter& p) { Button(p, 79, 31, QStringLiteral("申 请"), false, true); });
    Save(QStringLiteral("logoff.png"), 81, 31, [](QPainter& p) { Button(p, 81, 31, QStringLiteral("下 线"), false, true); });
    Save(QStringLiteral("logoffing.png"), 81, 31, [](QPainter& p) { Button(p, 81, 31, QStringLiteral("下线中…"), true); });
    Save(QStringLiteral("update.png"), 91, 31, [](QPainter& p) { Button(p, 91, 31, QStringLiteral("检查更新"), false); });
    Save(QStringLiteral("digits.png"), 247, 62, DigitFrame);
    Save(QStringLiteral("watch.png"), 220, 176, Dial);
    Save(QStringLiteral("pointer.png"), 12, 70, Needle);
    Save(QStringLiteral("ad.png"), 335, 70, Banner);
    Save(QStringLiteral("bullet.png"), 16, 16, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBrand);
        p.drawRoundedRect(QRectF(3, 3, 10, 10), 3, 3);
    });
    // The program's icon comes in two sizes already, from which Qt picks.
    SaveAt(QStringLiteral("app.png"), 64, 64, 1, [](QPainter& p) { AppIcon(p, 64); });
    SaveAt(QStringLiteral("app256.png"), 256, 256, 1, [](QPainter& p) { AppIcon(p, 256); });

    std::printf("make_artwork: %d pictures in %s\n", g_count, qPrintable(g_out));
    return 0;
}
