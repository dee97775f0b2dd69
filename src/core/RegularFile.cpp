#include "core/RegularFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace korvan {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileDescriptor::close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) == 0;
}

QString NotRegularFileText() {
    return QStringLiteral("不是普通文件");
}

QString SystemErrorText(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

int OpenRegularFile(const QString& path, int flags, QString* error, int mode) {
    const QByteArray name = QFile::encodeName(path);
    // Looked at first so that a FIFO gets a clear reason rather than the
    // "no such device" of a non-blocking open without a reader.
    // With O_NOFOLLOW a link is what stands there, and is refused as such.
    const bool noFollow = (flags & O_NOFOLLOW) != 0;
    struct stat st {};
    if ((noFollow ? ::lstat(name.constData(), &st) : ::stat(name.constData(), &st)) == 0 &&
        !S_ISREG(st.st_mode)) {
        *error = NotRegularFileText();
        return -1;
    }
    // The name may have changed since; the descriptor is what counts.
    const int fd = ::open(name.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        *error = noFollow && errno == ELOOP ? NotRegularFileText() : SystemErrorText(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = NotRegularFileText();
        return -1;
    }
    return fd;
}

} // namespace korvan
