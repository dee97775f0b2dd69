#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvan::UserData {

// User.dat: fixed 43-byte records, no header. Each text field is a length
// byte and 20 bytes of GBK text padded with zeros; the last byte is the
// "keep password" flag.
inline constexpr int kRecordSize = 43;
inline constexpr int kFieldSize = 20;
inline const QString kFileName = QStringLiteral("User.dat");

struct Record {
    QByteArray number;   // GBK bytes, at most 20
    QByteArray password; // GBK bytes, at most 20; left empty by this client
    bool keepPassword = false;
};

// Exactly one record; fields longer than 20 bytes are cut.
QByteArray Encode(const Record& record);

// The last complete record of a file's content, or nothing when it holds
// none (empty file). Raises KorvanError when the content ends in a partial
// record, as reading that record fails. A length byte above 20 (a foreign or
// damaged file) is read as 20.
std::optional<Record> Decode(const QByteArray& content);

// Replaces the file with one record, mode 0600 (it names the subscriber):
// the new content is written beside it and renamed over it, so a failed
// write leaves the old file as it was and a link, FIFO or device under the
// name is replaced, never written through. In a folder where no file can be
// made, a writable regular file is written in place instead. Raises
// KorvanError with the reason on failure, and when the file is read-only.
void WriteFile(const QString& path, const Record& record);

// Reads the last record of the file; raises KorvanError when it is not a
// regular file (a FIFO or device is refused without waiting on it), cannot
// be read or ends in a partial record. Reads no more than that record,
// whatever the file's size.
std::optional<Record> ReadFile(const QString& path);

} // namespace korvan::UserData
