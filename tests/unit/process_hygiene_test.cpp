// What both programs do for the password and for the terminal: core dumps
// off, the program file's lock for the update hand-over, password buffers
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
#include <unistd.h>

using namespace korvan;

TEST(PrepareProcess, TurnsCoreDumpsOff) {
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    PrepareProcess(ProgramLock::None);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

TEST(ProgramLock, SharedByRunningProgramsRefusedDuringAHandOverNeverInherited) {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("Korvan"));
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QString why;
    const int first = LockProgramFile(program, &why);
    const int second = LockProgramFile(program, &why);
    ASSERT_GE(first, 0) << why.toStdString();
    ASSERT_GE(second, 0) << "two copies of a program may run at once: " << why.toStdString();
    EXPECT_TRUE(::fcntl(first, F_GETFD) & FD_CLOEXEC) << "a child would hold it on";
    // What update.sh asks for: refused while one runs.
    const int handOver = ::open(QFile::encodeName(program).constData(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(::flock(handOver, LOCK_EX | LOCK_NB), 0);
    ::close(first);
    ::close(second);
    EXPECT_EQ(::flock(handOver, LOCK_EX | LOCK_NB), 0);
    // A program starting during the hand-over does not wait for it.
    EXPECT_EQ(LockProgramFile(program, &why), -1);
    EXPECT_FALSE(why.isEmpty());
    ::close(handOver);
    EXPECT_EQ(LockProgramFile(dir.filePath(QStringLiteral("missing")), &why), -1);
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
