#include "core/ProcessGuard.h"

#include "core/RegularFile.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace korvan {

int LockProgramFile(const QString& programFile, QString* error) {
    const int fd = ::open(QFile::encodeName(programFile).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = SystemErrorText(errno);
        return -1;
    }
    // Never waits: an exclusive lock is a hand-over already under way.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        *error = SystemErrorText(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

void PrepareProcess(ProgramLock lock) {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        std::fprintf(stderr, "%s: cannot turn core dumps off: %s\n", program_invocation_short_name,
                     SystemErrorText(errno).toLocal8Bit().constData());
    if (lock == ProgramLock::Hold) {
        QString why;
        // Held open on purpose until the process ends.
        if (LockProgramFile(QString::fromLatin1(kRunningProgramFile), &why) < 0)
            std::fprintf(stderr, "%s: cannot lock the program file for updates: %s\n",
                         program_invocation_short_name, why.toLocal8Bit().constData());
    }
}

} // namespace korvan
