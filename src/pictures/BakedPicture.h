#pragma once

#include <QByteArray>
#include <QImage>

namespace korvan {

// The window design's pictures are compiled in already decoded, in the
// pixel format the screen takes (premultiplied ARGB, or RGB where nothing
// is transparent), and uncompressed: decoding the PNGs and converting their
// pixels was the largest single cost of building the window, and
// decompressing was most of what remained. The pixmaps then draw straight
// from the program's read-only pages.
//
// The file: "KORVANPX", then width, height and QImage::Format as 32-bit
// little-endian numbers, then the rows, 4 bytes per pixel, without padding
// (so the rows stay 4-byte aligned wherever the file is).
QByteArray BakePicture(const QImage& picture);
// The picture in `size` bytes at `data`; null when they are not a whole
// baked picture. The image reads the pixels where they are (they must then
// outlive it and every copy of it: compiled-in data does), or a copy when
// they are not 4-byte aligned.
QImage BakedPicture(const uchar* data, qsizetype size);

} // namespace korvan
