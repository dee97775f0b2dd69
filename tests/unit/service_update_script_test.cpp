// The hand-over script, run for real by /bin/sh in a folder of dummy
// programs that leave a marker when started. The old program's lock on its
// file is held by the test with the function the programs use.

#include "core/Errors.h"
#include "core/ProcessGuard.h"
#include "service/Update.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace korvan;

namespace {

// A program that writes which one it is and how many arguments it got.
QByteArray dummyProgram(const QByteArray& name) {
    return "#!/bin/sh\necho \"" + name + " $#\" > marker\n";
}

struct ScriptFolder {
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }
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
    // Runs update.sh from another working directory, as the desktop would.
    void start(QProcess& script) const {
        script.setWorkingDirectory(QDir::rootPath());
        script.start(QStringLiteral("/bin/sh"), {path(QStringLiteral("update.sh"))});
        ASSERT_TRUE(script.waitForStarted());
    }
    // The old program and the verified download in place (downloads arrive
    // without the execute bit), the old program running: the descriptor that
    // holds its lock on its file.
    int oldProgramRunning() const;
    // The new program is started in the background; give it time to write.
    QByteArray marker() const {
        QDeadlineTimer deadline(30000);
        while (!QFile::exists(path(QStringLiteral("marker"))) && !deadline.hasExpired())
            QThread::msleep(20);
        QThread::msleep(50); // let the echo finish its line
        return read(QStringLiteral("marker"));
    }
};

const auto kExecutable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                         QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                         QFileDevice::ExeOther;
const auto kPlain = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;

int ScriptFolder::oldProgramRunning() const {
    put(QStringLiteral("Korvan"), dummyProgram("old"), kExecutable);
    put(QStringLiteral("Korvan.tmp"), dummyProgram("new"), kPlain);
    QString why;
    const int lock = LockProgramFile(path(QStringLiteral("Korvan")), &why);
    EXPECT_GE(lock, 0) << why.toStdString();
    return lock;
}

} // namespace

TEST(UpdateScript, WaitsForTheOldProgramsLockThenSwapsAndStartsTheNewProgram) {
    ScriptFolder f;
    const int lock = f.oldProgramRunning();
    // Its process id is taken by a process that never ends (as a reused id
    // would be): only the lock counts.
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("300")});
    ASSERT_TRUE(other.waitForStarted());
    WriteUpdateScript(f.dir.path(), other.processId());

    QProcess script;
    f.start(script);
    // While the old program runs, the script only waits.
    EXPECT_FALSE(script.waitForFinished(1500));
    EXPECT_EQ(f.read(QStringLiteral("Korvan")), dummyProgram("old"));
    EXPECT_TRUE(QFile::exists(f.path(QStringLiteral("Korvan.tmp"))));

    // The old program ends.
    ::close(lock);
    ASSERT_TRUE(script.waitForFinished(10000));
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();

    // The execute bit set, the new program in place and started.
    EXPECT_EQ(f.marker(), "new 0\n");
    EXPECT_EQ(f.read(QStringLiteral("Korvan")), dummyProgram("new"));
    EXPECT_TRUE(QFileInfo(f.path(QStringLiteral("Korvan"))).isExecutable());
    EXPECT_FALSE(QFile::exists(f.path(QStringLiteral("Korvan.tmp"))));
    EXPECT_FALSE(QFile::exists(f.path(QStringLiteral("update.sh"))));
    other.kill();
    other.waitForFinished();
}

TEST(UpdateScript, GivesUpWhenTheOldProgramOutlastsTheLimit) {
    ScriptFolder f;
    const int lock = f.oldProgramRunning();
    WriteUpdateScript(f.dir.path(), ::getpid(), 1);

    QProcess script;
    f.start(script);
    // Its limit, and a generous margin for a loaded machine.
    ASSERT_TRUE(script.waitForFinished(1000 + 5000));
    ::close(lock);
    EXPECT_NE(script.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(script.readAllStandardError()),
              QStringLiteral("update.sh: Korvan (process %1) still runs after 1 s; the update "
                             "is not applied\n")
                  .arg(::getpid()));
    // The old program stays, nothing was started, and nothing of the
    // update is left.
    EXPECT_EQ(f.read(QStringLiteral("Korvan")), dummyProgram("old"));
    EXPECT_FALSE(QFile::exists(f.path(QStringLiteral("marker"))));
    EXPECT_EQ(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Korvan")});
}

TEST(UpdateScript, WithoutADownloadItOnlyRemovesItself) {
    ScriptFolder f;
    f.put(QStringLiteral("Korvan"), dummyProgram("old"), kExecutable);
    WriteUpdateScript(f.dir.path(), ::getpid());

    QProcess script;
    f.start(script);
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
