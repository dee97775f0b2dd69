#include "portal/UserData.h"

#include "core/Errors.h"
#include "core/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace korvan::UserData {

namespace {

void putField(QByteArray& out, int offset, const QByteArray& text) {
    const int n = static_cast<int>(std::min<qsizetype>(text.size(), kFieldSize));
    out[offset] = static_cast<char>(n);
    for (int i = 0; i < n; ++i)
        out[offset + 1 + i] = text[i];
}

KorvanError cannotCreate(const QString& path, const QString& why) {
    return KorvanError(QStringLiteral("无法创建%1：%2").arg(path, why));
}

KorvanError writeFailed(const QString& path) {
    return KorvanError(QStringLiteral("写入%1失败：%2").arg(path, SystemErrorText(errno)));
}

KorvanError incompleteRecord(qint64 fileSize) {
    return KorvanError(
        QStringLiteral("User.dat的最后一条记录不完整（文件长%1字节）").arg(fileSize));
}

QByteArray getField(const char* record, int offset) {
    const int n = std::min<int>(static_cast<unsigned char>(record[offset]), kFieldSize);
    return QByteArray(record + offset + 1, n);
}

void writeAll(int fd, const QByteArray& bytes, const QString& path) {
    if (::pwrite(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0) != bytes.size())
        throw writeFailed(path);
}

// Writes into the existing file itself, for a folder where no new file can
// be made. Never through a link, and never into anything but a regular file.
void writeInPlace(const QString& path, const QByteArray& bytes, const QString& whyNotReplaced) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw cannotCreate(path, whyNotReplaced);
    if (!S_ISREG(st.st_mode))
        throw cannotCreate(path, NotRegularFileText());
    QString why;
    const int raw = OpenRegularFile(path, O_WRONLY | O_NOFOLLOW, &why);
    if (raw < 0)
        throw cannotCreate(path, why);
    FileDescriptor fd(raw);
    // Someone else's file stays theirs: only its owner can change the mode.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0 && errno != EPERM)
        throw writeFailed(path);
    // The record first, then the cut: a failed write leaves the old record.
    writeAll(fd.get(), bytes, path);
    if (::ftruncate(fd.get(), bytes.size()) != 0 || ::fsync(fd.get()) != 0 || !fd.close())
        throw writeFailed(path);
}

} // namespace

QByteArray Encode(const Record& record) {
    QByteArray out(kRecordSize, '\0');
    putField(out, 0, record.number);
    putField(out, 21, record.password);
    out[42] = record.keepPassword ? 1 : 0;
    return out;
}

std::optional<Record> Decode(const QByteArray& content) {
    if (content.size() % kRecordSize != 0)
        throw incompleteRecord(content.size());
    if (content.isEmpty())
        return std::nullopt;
    const char* last = content.constData() + content.size() - kRecordSize;
    Record r;
    r.number = getField(last, 0);
    r.password = getField(last, 21);
    r.keepPassword = last[42] != 0;
    return r;
}

void WriteFile(const QString& path, const Record& record) {
    const QByteArray bytes = Encode(record);
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw cannotCreate(path, QStringLiteral("这是一个文件夹"));
        // A file made read-only is left alone, as creating it anew would fail.
        if (::access(name.constData(), W_OK) != 0 && (errno == EACCES || errno == EROFS))
            throw cannotCreate(path, SystemErrorText(errno));
    }

    // The new record goes into a file of its own beside the old one (mode
    // 0600: it names the subscriber) and is renamed over it, so a failed
    // write leaves the old file as it was, and the name never leads the
    // write into a link's target, a FIFO or a device.
    const QFileInfo info(path);
    QByteArray temp = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                        info.fileName() + QStringLiteral(".XXXXXX"));
    const int raw = ::mkstemp(temp.data());
    if (raw < 0) {
        const int why = errno;
        if (why == EACCES || why == EPERM || why == EROFS) {
            writeInPlace(path, bytes, SystemErrorText(why));
            return;
        }
        throw cannotCreate(path, SystemErrorText(why));
    }
    FileDescriptor fd(raw);
    try {
        if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
            throw cannotCreate(path, SystemErrorText(errno));
        writeAll(fd.get(), bytes, path);
        if (::fsync(fd.get()) != 0 || !fd.close())
            throw writeFailed(path);
        if (::rename(temp.constData(), name.constData()) != 0)
            throw writeFailed(path);
    } catch (...) {
        ::unlink(temp.constData());
        throw;
    }
}

std::optional<Record> ReadFile(const QString& path) {
    QString why;
    const int raw = OpenRegularFile(path, O_RDONLY, &why);
    if (raw < 0)
        throw KorvanError(QStringLiteral("无法打开%1：%2").arg(path, why));
    FileDescriptor fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw KorvanError(QStringLiteral("读取%1失败：%2").arg(path, SystemErrorText(errno)));
    // Only the last record counts, so only it is read, whatever the size.
    const qint64 size = st.st_size;
    if (size % kRecordSize != 0)
        throw incompleteRecord(size);
    if (size == 0)
        return std::nullopt;
    QByteArray last(kRecordSize, '\0');
    const ssize_t n = ::pread(fd.get(), last.data(), kRecordSize, size - kRecordSize);
    if (n < 0)
        throw KorvanError(QStringLiteral("读取%1失败：%2").arg(path, SystemErrorText(errno)));
    if (n != kRecordSize) // cut short meanwhile
        throw incompleteRecord(size - kRecordSize + n);
    return Decode(last);
}

} // namespace korvan::UserData
