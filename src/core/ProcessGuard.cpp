#include "core/ProcessGuard.h"

#include "core/Errors.h"
#include "core/InstallLayout.h"
#include "core/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvan {

QString RunningLockFile(const QString& perUserFolder) {
    return QDir(perUserFolder).filePath(QStringLiteral("korvan.lock"));
}

int TryTakeRunningLock(const QString& lockFile, QString* error) {
    try {
        CreatePrivateFolder(QFileInfo(lockFile).absolutePath());
    } catch (const std::exception& e) {
        *error = errorText(e);
        return -1;
    }
    const int fd = ::open(QFile::encodeName(lockFile).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        *error = SystemErrorText(errno);
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error =
            errno == EWOULDBLOCK ? QStringLiteral("held by another copy") : SystemErrorText(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

QString RunningLockProblem(const QString& lockFile) {
    if (lockFile.isEmpty())
        return QStringLiteral("运行锁未设定");
    const QByteArray name = QFile::encodeName(lockFile);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return QStringLiteral("运行锁 %1 无法查看：%2").arg(lockFile, SystemErrorText(errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return QStringLiteral("运行锁 %1 不是本用户独有的文件").arg(lockFile);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0)
        return QStringLiteral("运行锁 %1 无法打开：%2").arg(lockFile, SystemErrorText(errno));
    // A second open of our own conflicts with the lock this process holds.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held ? QString() : QStringLiteral("运行锁 %1 没有被本程序持有").arg(lockFile);
}

void PrepareProcess() {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        std::fprintf(stderr, "%s: cannot turn core dumps off: %s\n", program_invocation_short_name,
                     SystemErrorText(errno).toLocal8Bit().constData());
}

} // namespace korvan
