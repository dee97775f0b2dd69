// What both programs do for the password and for the terminal: core dumps
// off, the running lock the update hand-over waits for, password buffers
// wiped without touching a copy another string still uses, and text from
// outside shown without its control characters.

#include "core/ProcessGuard.h"
#include "core/SecretWipe.h"
#include "core/Text.h"

#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvan;

TEST(PrepareProcess, TurnsCoreDumpsOff) {
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    PrepareProcess();
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

TEST(RunningLock, OnlyTheOwnerCanOpenItOneHoldsItAndTheHandOverSeesItHeld) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("share/Korvan"));
    const QString lock = RunningLockFile(folder);
    // Not there yet, so held by no one.
    EXPECT_FALSE(RunningLockProblem(lock).isEmpty());
    QString why;
    const int held = TryTakeRunningLock(lock, &why);
    ASSERT_GE(held, 0) << why.toStdString();
    EXPECT_TRUE(::fcntl(held, F_GETFD) & FD_CLOEXEC) << "a child would hold it on";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(lock).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A second copy does not get it, and the hand-over sees it held.
    EXPECT_EQ(TryTakeRunningLock(lock, &why), -1);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(RunningLockProblem(lock), QString());
    // What update.sh asks for: refused while one runs.
    const int handOver = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(::flock(handOver, LOCK_EX | LOCK_NB), 0);
    // A lock file that others may open is no sign of anything.
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0644), 0);
    EXPECT_FALSE(RunningLockProblem(lock).isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0600), 0);
    ::close(held);
    EXPECT_EQ(::flock(handOver, LOCK_EX | LOCK_NB), 0);
    ::close(handOver);
    // Held by no one: the hand-over could not tell when this process ends.
    EXPECT_FALSE(RunningLockProblem(lock).isEmpty());
    EXPECT_FALSE(RunningLockProblem(QString()).isEmpty());
}

TEST(WipeSecret, EmptiesTheBufferButNeverAnotherStringsCopy) {
    QString password = QStringLiteral("Kv7f3a Q9c'pw");
    password.detach();
    QString shared = password; // one block, two owners
    WipeSecret(password);
    EXPECT_TRUE(password.isEmpty());
    EXPECT_EQ(shared, QStringLiteral("Kv7f3a Q9c'pw"));

    // Its own block: emptied (what it held cannot be looked at afterwards).
    WipeSecret(shared);
    EXPECT_TRUE(shared.isEmpty());

    // A literal's read-only bytes are left alone rather than written.
    QString literal = QStringLiteral("literal");
    WipeSecret(literal);
    EXPECT_TRUE(literal.isEmpty());
    QByteArray raw = QByteArray::fromRawData("raw", 3);
    WipeSecret(raw);
    EXPECT_TRUE(raw.isEmpty());
    QByteArray none;
    WipeSecret(none);

    // A block whose start was cut off is wiped within its bounds.
    QByteArray line(64, 'x');
    line.remove(0, 10);
    line.chop(5);
    WipeSecret(line);
    EXPECT_TRUE(line.isEmpty());
}

TEST(PrintableText, ControlCharactersAreShownAsEscapes) {
    const struct {
        QString text;
        const char* shown;
    } cases[] = {
        {QStringLiteral("signed on again"), "signed on again"},
        {QStringLiteral("\x1b[2Jclear"), "\\x1B[2Jclear"},
        {QStringLiteral("bell\a tab\t nl\n cr\r del\x7f"),
         "bell\\x07 tab\\x09 nl\\x0A cr\\x0D del\\x7F"},
        {QString(QChar(0x9b)) + QStringLiteral("31m"), "\\x9B31m"},
        {QString(QChar(0x202e)) + QStringLiteral("txt.exe") + QChar(0x2066),
         "\\u202Etxt.exe\\u2066"},
        {QStringLiteral("在线 00:01:02"), "在线 00:01:02"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrintableText(c.text), QString::fromUtf8(c.shown));
}
