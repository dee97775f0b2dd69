#include "service/UpdateStaging.h"

#include "core/Errors.h"
#include "core/ModuleLoader.h"
#include "core/ProcessGuard.h"
#include "core/RegularFile.h"
#include "service/UpdateStatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvan {

namespace {

const QString kFolderName = QStringLiteral("Korvan.update");
const QString kMarkName = QStringLiteral("complete");

QString markFile(const QString& programDir) {
    return QDir(StagingFolder(programDir)).filePath(kMarkName);
}

bool present(const QString& path, struct stat* st) {
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// Puts what the folder lists (its renames, its new entries) on disk.
void syncFolder(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw KorvanError(
            QStringLiteral("无法写入升级文件 %1：%2").arg(path, SystemErrorText(error)));
    }
    ::close(fd);
}

} // namespace

QString StagingFolder(const QString& programDir) {
    return QDir(programDir).filePath(kFolderName);
}

QString StagedFile(const QString& programDir, const QString& name) {
    return QDir(StagingFolder(programDir)).filePath(name);
}

void DiscardStagedSet(const QString& programDir) {
    const QString folder = StagingFolder(programDir);
    struct stat st {};
    if (!present(folder, &st))
        return;
    // A link is removed as a link; what it leads to stays.
    if (!S_ISDIR(st.st_mode)) {
        QFile::remove(folder);
        return;
    }
    QDir(folder).removeRecursively();
    syncFolder(programDir);
}

void PrepareStagingFolder(const QString& programDir) {
    DiscardStagedSet(programDir);
    const QString folder = StagingFolder(programDir);
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw KorvanError(
            QStringLiteral("无法建立文件夹 %1：%2").arg(folder, SystemErrorText(errno)));
}

void MarkStagedSetComplete(const QString& programDir) {
    for (const QString& name : UpdateSetNames()) {
        const QString path = StagedFile(programDir, name);
        // The programs run, the modules are only read.
        const mode_t mode = name.endsWith(QLatin1String(".so")) ? 0644 : 0755;
        if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
            throw KorvanError(
                QStringLiteral("无法设置 %1 的权限：%2").arg(path, SystemErrorText(errno)));
        syncFile(path);
    }
    syncFolder(StagingFolder(programDir));
    // Written whole (QSaveFile syncs it before its rename) and only now: a
    // mark on disk means every file before it is there in full.
    QSaveFile mark(markFile(programDir));
    if (!mark.open(QIODevice::WriteOnly) || mark.write("complete\n") != 9 || !mark.commit())
        throw KorvanError(
            QStringLiteral("无法写入 %1：%2").arg(markFile(programDir), mark.errorString()));
    syncFolder(StagingFolder(programDir));
}

RollForwardResult RollForwardStagedSet(const QString& programDir) {
    RollForwardResult result;
    const QString folder = StagingFolder(programDir);
    struct stat st {};
    if (!present(folder, &st))
        return result;
    // Only what this user (or root) staged is ever moved over the program.
    QString why = UntrustedReason(markFile(programDir), programDir);
    if (why.isEmpty() && (!S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0))
        why = QStringLiteral("不是本用户独有的文件夹");
    if (!why.isEmpty()) {
        result.error =
            QStringLiteral("暂存的升级文件夹不可信，不予使用：%1（%2）").arg(folder, why);
        return result;
    }
    if (!present(markFile(programDir), &st)) {
        // Never marked complete: the set that runs stays as it is.
        DiscardStagedSet(programDir);
        return result;
    }
    for (const QString& name : UpdateSetNames()) {
        const QString from = StagedFile(programDir, name);
        if (!present(from, &st))
            continue; // moved already, before an interruption
        const QString to = QDir(programDir).filePath(name);
        if (!S_ISREG(st.st_mode) ||
            ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            result.error = QStringLiteral("无法把 %1 放到 %2：%3")
                               .arg(from, to,
                                    S_ISREG(st.st_mode) ? SystemErrorText(errno)
                                                        : QStringLiteral("不是普通文件"));
            syncFolder(programDir);
            return result;
        }
        if (name == UpdateSetNames().constFirst())
            result.programReplaced = true;
    }
    syncFolder(programDir);
    DiscardStagedSet(programDir);
    return result;
}

RollForwardResult RollForwardAtStart(const QString& programDir, const QString& runningLock) {
    struct stat st {};
    if (!present(StagingFolder(programDir), &st))
        return {};
    QString why;
    const int lock = TryTakeRunningLock(runningLock, &why);
    // A copy that runs (or hands over) is the one whose set this is.
    if (lock < 0)
        return {};
    RollForwardResult result = RollForwardStagedSet(programDir);
    ::close(lock);
    return result;
}

} // namespace korvan
