#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVersionNumber>
#include <vector>

namespace korvan {

class UpdateVerifier;

// The files an update replaces together, in the order the statement names
// them: the program, its two modules and the headless client, which loads
// the same modules. A program swapped without its modules would find
// modules of another interface beside it and refuse them; a headless client
// left as it was would refuse the new ones.
QStringList UpdateSetNames();

// One file of the set as the statement states it.
struct UpdateFile {
    QString name; // one of UpdateSetNames(): a plain file name, never a path
    quint64 size = 0;
    QByteArray sha256; // 32 raw bytes
};

// The maker's statement about an offered update, fetched from the offer's
// URL + ".sig" before any file: exactly seven ASCII lines, each ending in LF,
//   korvan-update-statement 3
//   version <digits and dots>
//   file Korvan <size> <sha256>
//   file korvan-webengine.so <size> <sha256>
//   file korvan-services.so <size> <sha256>
//   file korvan-cli <size> <sha256>
//   signature <base64 of the Ed25519 signature over the six lines above>
// with size in decimal (no leading zero, 1 to kMaxUpdateBytes) and sha256 as
// 64 lower-case hex digits. The signature covers every line before it, LFs
// included. The offer's URL is the program's; each module lies beside it
// (the URL with its last segment replaced by the module's name). Formats 1
// and 2 named the program file alone and are refused.
struct UpdateStatement {
    QByteArray signedPart;
    QVersionNumber version;
    std::vector<UpdateFile> files; // in UpdateSetNames() order
    QByteArray signature;
};

// The most a statement's answer may hold (ours are about 400 bytes), and the
// largest file a statement may state.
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
// size and SHA-256. Raises KorvanError naming the file and what failed.
void VerifyUpdateFile(const UpdateFile& stated, const QString& path);

} // namespace korvan
