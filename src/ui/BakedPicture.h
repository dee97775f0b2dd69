#pragma once

#include <QByteArray>
#include <QImage>

namespace korvan {

// The window design's pictures are compiled in already decoded, in the
// pixel format the screen takes (premultiplied ARGB, or RGB where nothing
// is transparent): decoding the PNGs and converting their pixels was the
// largest single cost of building the window. rcc compresses the result.
//
// The file: "KORVANPX", then width, height and QImage::Format as 32-bit
// little-endian numbers, then the rows, 4 bytes per pixel, without padding.
QByteArray BakePicture(const QImage& picture);
// The picture back; null when `data` is not a whole baked picture.
QImage UnbakePicture(const QByteArray& data);

} // namespace korvan
