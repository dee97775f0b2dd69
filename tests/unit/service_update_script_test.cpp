// The hand-over script, run for real by /bin/sh in a folder of dummy
// programs that leave a marker when started. The old program's running lock
// is held by the test with the function the window uses.

#include "core/Errors.h"
#include "core/ProcessGuard.h"
#include "service/Update.h"
#include "service/UpdateStaging.h"
#include "service/UpdateStatement.h"
#include "support/OtherUser.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvan;
using namespace korvan::test;

namespace {

// A program that writes which one it is, how many arguments it got and
// where it runs, into marker beside itself.
QByteArray dummyProgram(const QByteArray& name) {
    return "#!/bin/sh\nprintf '%s\\n' \"" + name + " $# $PWD\" > \"$(dirname -- \"$0\")/marker\"\n";
}

// A working folder whose name is shell code if anything ever evaluated it.
const QString kOddFolder = QStringLiteral("work $(touch pwned) `touch pwned2`; ' \" x");

struct ScriptFolder {
    QTemporaryDir dir;
    QTemporaryDir user; // the per-user folder holding the running lock
    QString work = dir.filePath(kOddFolder);

    ScriptFolder() { QDir().mkpath(work); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QString lock() const { return RunningLockFile(user.filePath(QStringLiteral("Korvan"))); }
    void put(const QString& name, const QByteArray& bytes, QFileDevice::Permissions mode) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        ASSERT_TRUE(f.setPermissions(mode));
    }
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Runs update.sh from another working directory, as the desktop would,
    // with the arguments the window gives it.
    void start(QProcess& script, int argumentCount) const {
        script.setWorkingDirectory(QDir::rootPath());
        script.start(QStringLiteral("/bin/sh"),
                     QStringList{path(QStringLiteral("update.sh"))} +
                         UpdateScriptArguments(lock(), work, argumentCount));
        ASSERT_TRUE(script.waitForStarted());
    }
    // The old program in place with a verified set staged beside it, and
    // running: the descriptor that holds its lock.
    int oldProgramRunning() const;
    // The program is started in the background; give it time to write.
    QByteArray marker() const {
        QDeadlineTimer deadline(30000);
        while (!QFile::exists(path(QStringLiteral("marker"))) && !deadline.hasExpired())
            QThread::msleep(20);
        QThread::msleep(50); // let the printf finish its line
        return read(QStringLiteral("marker"));
    }
    QByteArray startedIn(const QByteArray& which, int count) const {
        return which + ' ' + QByteArray::number(count) + ' ' + QFile::encodeName(work) + '\n';
    }
};

const auto kExecutable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                         QFileDevice::ExeOther;

int ScriptFolder::oldProgramRunning() const {
    put(QStringLiteral("Korvan"), dummyProgram("old"), kExecutable);
    PrepareStagingFolder(dir.path());
    for (const QString& name : UpdateSetNames())
        put(QStringLiteral("Korvan.update/") + name, name.toUtf8(), kExecutable);
    MarkStagedSetComplete(dir.path());
    QString why;
    const int held = TryTakeRunningLock(lock(), &why);
    EXPECT_GE(held, 0) << why.toStdString();
    return held;
}

} // namespace

TEST(UpdateScript, WaitsForTheRunningLockThenStartsTheProgramAsTheOldOneWasStarted) {
    for (const int count : {0, 1, 2, 3}) {
        SCOPED_TRACE(count);
        ScriptFolder f;
        const int lock = f.oldProgramRunning();
        // Its process id is taken by a process that never ends (as a reused
        // id would be): only the lock counts.
        QProcess other;
        other.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        ASSERT_TRUE(other.waitForStarted());
        WriteUpdateScript(f.dir.path(), other.processId());

        QProcess script;
        f.start(script, count);
        // While the old program runs, the script only waits.
        EXPECT_FALSE(script.waitForFinished(1000));
        EXPECT_FALSE(QFile::exists(f.path(QStringLiteral("marker"))));

        // The old program ends.
        ::close(lock);
        ASSERT_TRUE(script.waitForFinished(10000));
        EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();

        // The program of the folder, started where the old one worked, with
        // as many arguments; the staged set is its to put in place.
        EXPECT_EQ(f.marker(), f.startedIn("old", count));
        EXPECT_TRUE(QFile::exists(f.path(QStringLiteral("Korvan.update/complete"))));
        EXPECT_FALSE(QFile::exists(f.path(QStringLiteral("update.sh"))));
        EXPECT_FALSE(QFile::exists(f.path(QStringLiteral("update-failed"))));
        // Nothing of the folder's name ran as code.
        QDirIterator all(f.dir.path(), QDirIterator::Subdirectories);
        while (all.hasNext())
            EXPECT_FALSE(all.next().endsWith(QStringLiteral("/pwned")));
        EXPECT_FALSE(QFile::exists(QDir::root().filePath(QStringLiteral("pwned"))));
        other.kill();
        other.waitForFinished();
    }
}

TEST(UpdateScript, GivingUpStartsTheOldProgramAgainAndLeavesTheReason) {
    ScriptFolder f;
    const int lock = f.oldProgramRunning();
    WriteUpdateScript(f.dir.path(), ::getpid(), 1);

    QProcess script;
    f.start(script, 2);
    // Its limit, and a generous margin for a loaded machine.
    ASSERT_TRUE(script.waitForFinished(1000 + 5000));
    EXPECT_EQ(QString::fromUtf8(script.readAllStandardError()),
              QStringLiteral("update.sh: Korvan (process %1) still runs after 1 s; the update "
                             "is not applied\n")
                  .arg(::getpid()));
    // The old program runs again, as it was started; the staged set is gone
    // and the reason waits for the program.
    EXPECT_EQ(f.marker(), f.startedIn("old", 2));
    EXPECT_EQ(f.read(QStringLiteral("Korvan")), dummyProgram("old"));
    EXPECT_FALSE(QFileInfo::exists(f.path(QStringLiteral("Korvan.update"))));
    EXPECT_EQ(f.read(QStringLiteral("update-failed")),
              QByteArray("timeout ") + QByteArray::number(::getpid()) + " 1\n");
    EXPECT_FALSE(QFile::exists(f.path(QStringLiteral("update.sh"))));
    // What the restarted program tells the user, once.
    EXPECT_EQ(TakeHandOverFailure(f.dir.path()),
              QStringLiteral("自动升级没有完成：旧的程序（进程 %1）在1秒内没有结束，"
                             "已重新启动原来的程序")
                  .arg(::getpid()));
    EXPECT_EQ(TakeHandOverFailure(f.dir.path()), QString());
    ::close(lock);
}

// Another user of the machine can read every file of the program's folder
// and lock it shared, as they could the program file the hand-over used to
// wait for; the running lock they cannot even open.
TEST(UpdateScript, AnotherUsersLocksOnTheProgramsFilesDoNotHoldItUp) {
    OtherUser other;
    if (!other.ok())
        GTEST_SKIP() << other.why().toStdString();
    ScriptFolder f;
    const int lock = f.oldProgramRunning();
    WriteUpdateScript(f.dir.path(), ::getpid());
    ASSERT_EQ(::chmod(QFile::encodeName(f.dir.path()).constData(), 0755), 0);

    // As the other user: a shared lock on every file of the program's
    // folder it can open, and on the lock file if it could.
    QStringList files = QDir(f.dir.path()).entryList(QDir::Files);
    for (QString& name : files)
        name = f.path(name);
    files << f.lock();
    const auto holder = other.holdSharedLocks(files);
    ASSERT_TRUE(holder->held());
    const QStringList& locked = holder->files();
    EXPECT_TRUE(locked.contains(f.path(QStringLiteral("Korvan"))))
        << locked.join(' ').toStdString();
    EXPECT_TRUE(locked.contains(f.path(QStringLiteral("update.sh"))));
    EXPECT_FALSE(locked.contains(f.lock()));

    QProcess script;
    f.start(script, 1);
    QThread::msleep(300);
    ::close(lock); // the old program ends
    ASSERT_TRUE(script.waitForFinished(10000));
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    EXPECT_EQ(f.marker(), f.startedIn("old", 1));
    EXPECT_TRUE(QFile::exists(f.path(QStringLiteral("Korvan.update/complete"))));
}

TEST(UpdateScript, WithoutAStagedSetItOnlyRemovesItself) {
    ScriptFolder f;
    f.put(QStringLiteral("Korvan"), dummyProgram("old"), kExecutable);
    WriteUpdateScript(f.dir.path(), ::getpid());

    QProcess script;
    f.start(script, 1);
    ASSERT_TRUE(script.waitForFinished(60000));
    EXPECT_FALSE(QFile::exists(f.path(QStringLiteral("update.sh"))));
    EXPECT_EQ(f.read(QStringLiteral("Korvan")), dummyProgram("old"));
    EXPECT_FALSE(QFile::exists(f.path(QStringLiteral("marker"))));
}

TEST(UpdateScript, RefusesWhatIsNotAProcessIdOrATimeLimit) {
    for (const qint64 pid : {qint64{0}, qint64{-1}})
        EXPECT_THROW(BuildUpdateScript(pid), KorvanError) << pid;
    for (const int limit : {0, -30})
        EXPECT_THROW(BuildUpdateScript(4242, limit), KorvanError) << limit;
}
