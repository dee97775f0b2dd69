#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QString>
#include <QVersionNumber>

namespace korvan {

class UpdateVerifier;

// The maker's statement about an offered program file, fetched from the
// update's URL + ".sig" before the file itself: exactly five ASCII lines,
// each ending in LF,
//   korvan-update-statement 2
//   version <digits and dots>
//   size <bytes of the file: decimal, no leading zero, 1 to kMaxUpdateBytes>
//   sha256 <64 lower-case hex digits of the file>
//   signature <base64 of the Ed25519 signature over the four lines above>
// The signature covers every line before it, LFs included. The first
// version of the format carried no size and is no longer accepted.
struct UpdateStatement {
    QByteArray signedPart;
    QVersionNumber version;
    quint64 size = 0;
    QByteArray sha256; // 32 raw bytes
    QByteArray signature;
};

// The most a statement's answer may hold (ours are about 250 bytes), and the
// largest program file a statement may state.
inline constexpr qsizetype kUpdateStatementCap = 4 * 1024;
inline constexpr quint64 kMaxUpdateBytes = quint64{1} << 30;

// A statement signed by the maker that offers this version or an older one:
// there is nothing to update to.
class UpdateNotNewer : public KorvanError {
public:
    using KorvanError::KorvanError;
};

// Parses a statement strictly; anything else raises KorvanError.
UpdateStatement ParseUpdateStatement(const QByteArray& bytes);

// Accepts a statement only when it is signed by the maker and offers a
// version newer than current (a signed older build is refused: no
// roll-back). Raises KorvanError naming what failed, UpdateNotNewer for a
// signed offer of a version that is not newer.
UpdateStatement VerifyUpdateStatement(const QByteArray& bytes, const UpdateVerifier& verifier,
                                      const QVersionNumber& current);

// Accepts the downloaded file at path only when it has exactly the stated
// size and SHA-256. Raises KorvanError naming what failed.
void VerifyUpdateFile(const UpdateStatement& statement, const QString& path);

} // namespace korvan
