#include "pictures/BakedPicture.h"

#include <QtEndian>
#include <cstring>

namespace korvan {

namespace {

constexpr char kMagic[] = "KORVANPX";
constexpr qsizetype kMagicSize = 8;
constexpr qsizetype kHeaderSize = kMagicSize + 3 * 4;

bool Opaque(const QImage& image) {
    if (!image.hasAlphaChannel())
        return true;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return false;
    }
    return true;
}

} // namespace

QByteArray BakePicture(const QImage& picture) {
    const QImage image = picture.convertToFormat(
        Opaque(picture) ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    QByteArray out(kHeaderSize + rowBytes * image.height(), Qt::Uninitialized);
    char* p = out.data();
    std::memcpy(p, kMagic, kMagicSize);
    qToLittleEndian<quint32>(quint32(image.width()), p + kMagicSize);
    qToLittleEndian<quint32>(quint32(image.height()), p + kMagicSize + 4);
    qToLittleEndian<quint32>(quint32(image.format()), p + kMagicSize + 8);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(p + kHeaderSize + rowBytes * y, image.constScanLine(y), size_t(rowBytes));
    return out;
}

QImage BakedPicture(const uchar* data, qsizetype size) {
    if (!data || size < kHeaderSize || std::memcmp(data, kMagic, kMagicSize) != 0)
        return {};
    const quint32 width = qFromLittleEndian<quint32>(data + kMagicSize);
    const quint32 height = qFromLittleEndian<quint32>(data + kMagicSize + 4);
    const auto format = QImage::Format(qFromLittleEndian<quint32>(data + kMagicSize + 8));
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) ||
        width == 0 || height == 0 || width > 8192 || height > 8192 ||
        size != kHeaderSize + qsizetype(width) * height * 4)
        return {};
    const uchar* pixels = data + kHeaderSize;
    const qsizetype rowBytes = qsizetype(width) * 4;
    const QImage view(pixels, int(width), int(height), rowBytes, format);
    // QImage wants its rows 32-bit aligned.
    return reinterpret_cast<quintptr>(pixels) % 4 == 0 ? view : view.copy();
}

} // namespace korvan
