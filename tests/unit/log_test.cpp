#include "core/AnsiCodec.h"
#include "core/LogManagement.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvan;

namespace {

const QDateTime kMoment(QDate(2013, 4, 18), QTime(9, 5, 7));

struct LogFixture : ::testing::Test {
    test::ScopedWorkingDir cwd;
    LogSettings settings;

    void SetUp() override {
        settings.enabled = true;
        settings.now = [] { return kMoment; };
        InstallLogSettings(settings);
    }
    void TearDown() override { InstallLogSettings(LogSettings{}); }

    QByteArray fileBytes(const QString& name = QStringLiteral("log2013418.txt")) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

} // namespace

TEST_F(LogFixture, WritesOneCrLfLinePerCallAndAppendsAcrossRuns) {
    WriteLog(QStringLiteral("=== 程序启动 ==="));
    WriteLog(QString());
    // A second run of the same day extends the file, it does not replace it.
    InstallLogSettings(settings);
    WriteLog(QStringLiteral("abc"));
    const QByteArray expected = QByteArray("9:05:07,") +
                                AnsiCodec::fromUnicode(QStringLiteral("=== 程序启动 ===")) +
                                "\r\n9:05:07,\r\n9:05:07,abc\r\n";
    EXPECT_EQ(fileBytes(), expected);
    // Made for the user alone, whatever the umask lets through.
    struct stat st {};
    ASSERT_EQ(::stat("log2013418.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Code page 936 bytes, no byte-order mark.
    EXPECT_EQ(AnsiCodec::fromUnicode(QStringLiteral("程序启动")),
              QByteArray("\xB3\xCC\xD0\xF2\xC6\xF4\xB6\xAF"));
}

TEST_F(LogFixture, WritesNothingWithoutCommandLineArguments) {
    settings.enabled = false;
    InstallLogSettings(settings);
    WriteLog(QStringLiteral("anything"));
    EXPECT_TRUE(
        QDir(cwd.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST(LogFileName, KeepsEverySeparatorButSlash) {
    struct Case {
        const char* format;
        const char* name;
    } cases[] = {
        {"yyyy/M/d", "log2013418.txt"},
        {"yyyy-M-d", "log2013-4-18.txt"},
        {"d.M.yyyy", "log18.4.2013.txt"},
        {"yyyy/MM/dd", "log20130418.txt"},
    };
    for (const Case& c : cases) {
        LogSettings s;
        s.shortDateFormat = QString::fromLatin1(c.format);
        EXPECT_EQ(LogFileName(s, kMoment), QString::fromLatin1(c.name)) << c.format;
    }
}

TEST(LogLineBytes, CutsTimeAndMessageAtTheirByteLimits) {
    LogSettings s;
    const QByteArray head = "9:05:07,";
    const QString zhong(QChar(0x4E2D)); // 中
    struct Case {
        QString message;
        QByteArray messageBytes;
    } cases[] = {
        // 300 Latin characters: the first 255.
        {QString(300, QLatin1Char('a')), QByteArray(255, 'a')},
        // 200 Chinese characters are 400 bytes: 127 whole characters fit in
        // 255 bytes; the half character at the cut is dropped.
        {zhong.repeated(200), AnsiCodec::fromUnicode(zhong.repeated(127))},
        // One Latin byte first: 1 + 127 * 2 = 255, nothing dropped.
        {QStringLiteral("x") + zhong.repeated(200),
         "x" + AnsiCodec::fromUnicode(zhong.repeated(127))},
        // Unmappable characters become "?" (one byte each); separators stay.
        {QStringLiteral("a,b:\u263A\U0001F600|"), QByteArray("a,b:??|")},
        // Cut to 255 UTF-16 units before conversion: the second 中 is unit 256.
        {QString(254, QLatin1Char('b')) + zhong.repeated(2), QByteArray(254, 'b')},
        // A server's status line with line breaks, terminal escapes and a
        // direction override: escaped, one line still.
        {QStringLiteral("HTTP/1.1 200 \x1B]0;t\a\x1B[2J\r\n\u202EX\tY\x7F\u0085"),
         "HTTP/1.1 200 \\x1B]0;t\\x07\\x1B[2J\\x0D\\x0A\\u202EX\\x09Y\\x7F\\x85"},
        // Escaped first, then cut: never more than 255 bytes.
        {QString(300, QChar(0x1B)), QByteArray("\\x1B").repeated(63) + "\\x1"},
    };
    for (const Case& c : cases) {
        const QByteArray line = LogLineBytes(s, kMoment, c.message);
        EXPECT_EQ(line, head + c.messageBytes + "\r\n") << c.message.left(20).toStdString();
        EXPECT_LE(line.size(), 20 + 1 + 255 + 2);
    }
    // The time text is cut to 20 bytes, whatever the format yields.
    s.longTimeFormat = QStringLiteral("'at the time of' H:mm:ss");
    EXPECT_EQ(LogLineBytes(s, kMoment, QStringLiteral("m")),
              QByteArray("at the time of 9:05:,m\r\n"));
}

TEST_F(LogFixture, UnwritableDirectoryIsSilentAndLeavesNoFile) {
    // root ignores directory permissions, so use a path that cannot be a
    // directory at all: a regular file stands where the folder should be.
    QFile blocker(QStringLiteral("not-a-dir"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings.directory = QStringLiteral("not-a-dir");
    InstallLogSettings(settings);
    WriteLog(QStringLiteral("lost")); // must return normally
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("not-a-dir/log2013418.txt")));
}

TEST_F(LogFixture, FullDiskLosesTheLineQuietly) {
    // A file size limit of 0 fails every write as a full disk does: the line
    // and its retry are lost, and the caller sees nothing.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    WriteLog(QStringLiteral("disk full"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(fileBytes(), QByteArray());
}

TEST_F(LogFixture, OnlyARegularFileTakesTheLines) {
    // Whatever stands under the day's name, WriteLog returns at once; what is
    // not a regular file gets no line, and the retry, a moment later on the
    // next day, says why. A link is never followed, even to a regular file:
    // in a folder someone else could write to, it would lead the lines into
    // any file the user may write.
    struct Case {
        const char* name;
        std::function<void()> make;
        bool written;
    } cases[] = {
        {"a FIFO without a reader", [] { ASSERT_EQ(::mkfifo("log2013418.txt", 0600), 0); }, false},
        {"a link to /dev/zero", [] { ASSERT_EQ(::symlink("/dev/zero", "log2013418.txt"), 0); },
         false},
        {"a link to a regular file",
         [] {
             QFile(QStringLiteral("target.txt")).open(QIODevice::WriteOnly);
             ASSERT_EQ(::symlink("target.txt", "log2013418.txt"), 0);
         },
         false},
        {"a dangling link", [] { ASSERT_EQ(::symlink("nowhere.txt", "log2013418.txt"), 0); },
         false},
    };
    ::alarm(60); // an open that waits on the FIFO would hang the test
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedWorkingDir wd;
        int calls = 0;
        settings.now = [&calls] { return ++calls == 1 ? kMoment : kMoment.addDays(1); };
        InstallLogSettings(settings);
        c.make();
        WriteLog(QStringLiteral("line"));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("nowhere.txt")));
        if (QFileInfo::exists(QStringLiteral("target.txt"))) {
            EXPECT_EQ(fileBytes(QStringLiteral("target.txt")), QByteArray());
        }
        if (c.written) {
            EXPECT_EQ(fileBytes(), QByteArray("9:05:07,line\r\n"));
        } else {
            EXPECT_EQ(
                fileBytes(QStringLiteral("log2013419.txt")),
                QByteArray("9:05:07,") +
                    AnsiCodec::fromUnicode(QStringLiteral("操作日志,exception:不是普通文件")) +
                    "\r\n");
        }
    }
    ::alarm(0);
}

TEST_F(LogFixture, FailedWriteIsReportedOnceThroughTheLog) {
    // The day's file cannot be opened (a folder has its name). The retry is
    // taken a moment later; with the date having moved on by then, its line
    // lands in the next day's file, and it is the only line there.
    int calls = 0;
    settings.now = [&calls] { return ++calls == 1 ? kMoment : kMoment.addDays(1); };
    InstallLogSettings(settings);
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("log2013418.txt")));
    WriteLog(QStringLiteral("first"));
    const QByteArray retry = fileBytes(QStringLiteral("log2013419.txt"));
    EXPECT_TRUE(retry.startsWith(QByteArray("9:05:07,") +
                                 AnsiCodec::fromUnicode(QStringLiteral("操作日志,exception:"))))
        << retry.toStdString();
    EXPECT_EQ(retry.count("\r\n"), 1);
    EXPECT_TRUE(retry.endsWith("\r\n"));
    EXPECT_EQ(calls, 2); // one retry, no third attempt
}
