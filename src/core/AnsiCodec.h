#pragma once

#include <QByteArray>
#include <QString>

namespace korvan {

// The client's 8-bit text encoding: the Chinese ANSI code page 936, which the
// log and User.dat are written in. GBK (its superset as iconv knows it) stands
// in for it; a character it cannot represent becomes "?".
namespace AnsiCodec {

QByteArray fromUnicode(const QString& text);

// Converts as fromUnicode, keeping only whole characters that fit in maxBytes:
// a double-byte character that would straddle the limit is dropped rather
// than cut in half, so the result always decodes cleanly.
QByteArray fromUnicodeBounded(const QString& text, int maxBytes);

// Decodes GBK bytes; a byte sequence that is not GBK becomes "?".
QString toUnicode(const QByteArray& bytes);

} // namespace AnsiCodec
} // namespace korvan
