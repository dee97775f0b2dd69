// Stored credentials: User.dat records, damaged files, the password kept in
// the keyring (never in the file), and the keep box.

#include "portal/UserData.h"
#include "support/PortalWorld.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvan;
using namespace korvan::test;
using ::testing::ElementsAre;

namespace {

// Builds one 43-byte record by hand, apart from the code under test: byte 0 holds the number's
// length, bytes 1 to 20 the number, byte 21 the password's length, bytes 22 to 41 the password and
// byte 42 the keep flag. Each replace swaps as many bytes as it inserts, so the size stays 43.
// Both values must be at most 20 bytes, or they run into the next field. "111" gives 3, the
// digits, then 17 zeros.
QByteArray record(const QByteArray& number, const QByteArray& password, char keep) {
    QByteArray r(43, '\0');
    r[0] = static_cast<char>(number.size());
    r.replace(1, number.size(), number);
    r[21] = static_cast<char>(password.size());
    r.replace(22, password.size(), password);
    r[42] = keep;
    return r;
}

// The name is relative, so the bytes land in the current folder, and the test's world has to be
// set up before this is called. The ASSERT ends only this helper, not the calling test.
void writeFile(const QByteArray& bytes) {
    QFile f("User.dat");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that is missing or cannot be opened reads as empty bytes, the same as a file of length
// zero.
QByteArray readFile() {
    QFile f("User.dat");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a test puts under the name User.dat before the client looks at it.
enum class Standing { Nothing, OldFile, ReadOnlyFile, Fifo, LinkToDevZero, LinkToFile };

// Two records, 86 bytes, against the 43 of a single saved one. A save that wrote in place without
// cutting the file would leave a visible tail, and a load that took the first record would give
// 111 instead of 222.
const QByteArray kOldContent = record("111", "", 1) + record("222", "", 1);

// Sets up one starting state in `dir`. The paths are built from `dir` and do not depend on the
// current folder. A failed ASSERT leaves the helper or its lambda, while the test goes on.
void place(const QString& dir, Standing what) {
    const QByteArray name = QFile::encodeName(dir + "/User.dat");
    const QByteArray target = QFile::encodeName(dir + "/elsewhere.dat");
    auto writeTo = [](const QByteArray& path, int mode) {
        // The umask can take bits off the mode given to open, so fchmod sets it again exactly.
        // Creating with 0400 still allows this write, because the mode is only checked on later
        // opens.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, kOldContent.constData(), kOldContent.size()), kOldContent.size());
        ::fchmod(fd, static_cast<mode_t>(mode));
        ::close(fd);
    };
    switch (what) {
    case Standing::Nothing:
        break;
    case Standing::OldFile:
        writeTo(name, 0644);
        break;
    case Standing::ReadOnlyFile:
        writeTo(name, 0400);
        break;
    case Standing::Fifo:
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        break;
    case Standing::LinkToDevZero:
        ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0);
        break;
    case Standing::LinkToFile:
        writeTo(target, 0644);
        // The link's text is relative and is resolved from the folder that holds the link, so it
        // points at the target written just above.
        ASSERT_EQ(::symlink("elsewhere.dat", name.constData()), 0);
        break;
    }
}

// Runs `f` in a child process that cannot override file permissions (root
// loses the capabilities that would let it write into a read-only folder),
// and returns the text it returned.
QString withoutPermissionOverride(const std::function<QString()>& f) {
    // The pipe carries the result back, since the child's memory is a copy and nothing `f` changes
    // there is seen by the parent. For the same reason a failed EXPECT inside `f` would not count
    // in the parent: `f` has to report through its text.
    int out[2];
    if (::pipe(out) != 0)
        return QStringLiteral("<pipe failed>");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        // Version 3 of the capability interface passes 64 bits as two 32-bit halves, hence the
        // array of two. Pid 0 means the calling thread.
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (::syscall(SYS_capget, &head, caps) == 0) {
            for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                // Picks the half and the bit within it: CAP_DAC_OVERRIDE is 1, so it is bit 1 of
                // caps[0]. Clearing the permitted set as well stops the child from raising the
                // capability again.
                caps[cap / 32].effective &= ~(1u << (cap % 32));
                caps[cap / 32].permitted &= ~(1u << (cap % 32));
            }
            ::syscall(SYS_capset, &head, caps);
        }
        // `f` must not let an exception out, or the child would unwind into the copied test
        // runner. The child leaves through _exit so that it runs no destructors or exit handlers
        // belonging to the parent's state.
        const QByteArray text = f().toUtf8();
        (void)!::write(out[1], text.constData(), static_cast<size_t>(text.size()));
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray text;
    char buf[512];
    // The read ends when the last write end is closed, which is why the parent closes its own copy
    // first. Reading before waitpid keeps the child from blocking on a full pipe while the parent
    // waits for it.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return QString::fromUtf8(text);
}

} // namespace

// The number loses its outer spaces, but the password keeps its own, along with the quote and the
// non-ASCII text. The file's password field stays empty, and the keyring entry is filed under the
// path of User.dat.
TEST(UserData, SaveWithBoxCheckedKeepsNumberTrimmedAndPasswordInKeyring) {
    PortalWorld w;
    w.view.keepTag = 1;
    w.view.number = QStringLiteral(" 13800138000 ");
    w.view.password = QStringLiteral(" 密码\"x ");
    w.portal->SaveUserData();
    EXPECT_EQ(readFile(), record("13800138000", "", 1));
    EXPECT_EQ(w.secrets.items[Portal::UserDataPath()], QStringLiteral(" 密码\"x "));
    EXPECT_TRUE(QFileInfo(Portal::UserDataPath()).isAbsolute());

    // The next start restores all three.
    PortalWorld next;
    QFile::copy(w.wd.path() + "/User.dat", next.wd.path() + "/User.dat");
    // The secret is taken as the first world's only item and stored under the path as it reads
    // now, with the second world set up.
    next.secrets.items[Portal::UserDataPath()] = w.secrets.items.begin()->second;
    // Cleared first, so that the values checked below can only come from the load.
    next.view.number.clear();
    next.view.password.clear();
    next.portal->LoadUserData();
    EXPECT_EQ(next.view.number, "13800138000");
    EXPECT_EQ(next.view.password, QStringLiteral(" 密码\"x "));
    EXPECT_EQ(next.view.keepTag, 1);
    EXPECT_EQ(next.view.keepPicture, "images/checked.png");
}

// Unchecking the box does not remove the file: it is overwritten with one record of zeros, and the
// keyring item is deleted. Loading that record then restores nothing.
TEST(UserData, SaveWithBoxUncheckedWritesZerosAndForgetsThePassword) {
    PortalWorld w;
    w.secrets.items[Portal::UserDataPath()] = "old";
    w.view.keepTag = 0;
    w.portal->SaveUserData();
    EXPECT_EQ(readFile(), QByteArray(43, '\0'));
    EXPECT_TRUE(w.secrets.items.empty());

    w.view.number = w.view.password = QString();
    w.portal->LoadUserData();
    EXPECT_EQ(w.view.number, "");
    EXPECT_EQ(w.view.keepTag, 0);
}

TEST(UserData, LongNumberIsCutToWholeCharactersWithinTwentyBytes) {
    PortalWorld w;
    w.view.keepTag = 1;
    // 19 digits leave one byte of the 20, and the last character needs more than one. It is
    // dropped whole instead of being split, so the length byte is 19.
    w.view.number = QStringLiteral("1234567890123456789中");
    w.portal->SaveUserData();
    const QByteArray bytes = readFile();
    ASSERT_EQ(bytes.size(), 43);
    EXPECT_EQ(bytes[0], 19);
    EXPECT_EQ(bytes.mid(1, 19), "1234567890123456789");
}

TEST(UserData, LoadTableOfFiles) {
    const QByteArray gbkPw = AnsiCodec::fromUnicode(QStringLiteral("密码ab"));
    QByteArray overlong = record("13900000000", "", 1);
    // The length byte claims 200, far beyond the field. The number fills all 20 bytes, so a load
    // that limits the length to 20 gives back exactly these digits and does not run into the
    // password field.
    overlong[0] = static_cast<char>(200);
    overlong.replace(1, 20, "12345678901234567890");
    // The size decides first: 50 is 43 + 7 and 89 is 2 * 43 + 3, so both files are refused with
    // one log line, even though whole records come before the tail. An empty file has no partial
    // record and is not an error.
    struct Case {
        const char* name;
        QByteArray file;
        const char* number;
        QString password;
        int keepTag;
        int autoRunTag; // starts at 1; the autostart entry is absent, whatever the file
        bool logged;
    } cases[] = {
        {"empty file", "", "", "", 0, 0, false},
        {"one record", record("13800138000", "", 1), "13800138000", "secret", 1, 0, false},
        {"two records: the second wins", record("111", "", 1) + record("222", "", 1), "222",
         "secret", 1, 0, false},
        {"box unchecked: nothing restored", record("13800138000", "", 0), "", "", 0, 0, false},
        {"50 bytes: partial record", record("13800138000", "", 1) + QByteArray(7, 'x'), "", "", 0,
         0, true},
        {"86 bytes then 3 more", record("1", "", 1) + record("2", "", 1) + "abc", "", "", 0, 0,
         true},
        {"older file with the password in it", record("13800138000", gbkPw, 1), "13800138000",
         QStringLiteral("密码ab"), 1, 0, false},
        {"keep flag any non-zero", record("5", "", 7), "5", "secret", 1, 0, false},
        {"length byte above 20", overlong, "12345678901234567890", "secret", 1, 0, false},
    };
    for (const Case& c : cases) {
        PortalWorld w;
        LogCapture log;
        w.view.number = w.view.password = QString();
        writeFile(c.file);
        // The keyring has a password in every case. An empty result therefore shows that the load
        // chose not to restore it, and the older file's own password is seen to win over "secret".
        w.secrets.items[Portal::UserDataPath()] = "secret";
        w.portal->LoadUserData();
        EXPECT_EQ(w.view.number, QString::fromUtf8(c.number)) << c.name;
        EXPECT_EQ(w.view.password, c.password) << c.name;
        EXPECT_EQ(w.view.keepTag, c.keepTag) << c.name;
        EXPECT_EQ(w.view.autoRunTag, c.autoRunTag) << c.name;
        EXPECT_EQ(log.lines().size(), c.logged ? 1 : 0) << c.name;
        if (c.logged) {
            EXPECT_TRUE(log.lines()[0].startsWith("读取用户数据,exception:")) << c.name;
        }
    }
}

TEST(UserData, RandomBytesNeverCrashAndRestoreAtMostTwentyBytes) {
    // The fixed seed makes every run produce the same files, so a failing round can be repeated.
    std::mt19937 rng(42);
    for (int round = 0; round < 200; ++round) {
        PortalWorld w;
        LogCapture log;
        w.view.number.clear();
        // Lengths run from 0 to 199, so whole multiples of 43 (0, 43, 86, 129, 172) can occur
        // beside the many partial ones.
        QByteArray bytes(static_cast<int>(rng() % 200), '\0');
        for (char& b : bytes)
            b = static_cast<char>(rng());
        writeFile(bytes);
        w.portal->LoadUserData();
        EXPECT_LE(w.view.number.size(), 20);
        // Only partial sizes have a fixed log count. A whole record with a non-zero keep flag can
        // also ask the keyring, which is empty here, and log that instead.
        if (bytes.size() % 43 != 0) {
            EXPECT_EQ(log.lines().size(), 1);
        }
    }
}

// A missing file is a normal first start, so nothing is logged, unlike a damaged one.
TEST(UserData, NoFileLeavesTheLogonFieldsAsTheWindowStarts) {
    PortalWorld w;
    LogCapture log;
    w.view.number.clear();
    w.portal->LoadUserData();
    EXPECT_EQ(w.view.number, "");
    EXPECT_EQ(w.view.keepTag, 0);
    EXPECT_TRUE(log.lines().isEmpty());
}

// The start-at-login box shows whether the entry exists, with or without a
// readable User.dat (the design left it ticked on a first start, where no
// entry exists). The file itself is not involved: it has no field for it.
TEST(UserData, AutoStartBoxShowsTheEntryWhateverUserDat) {
    // nullopt means no file at all, while the empty QByteArray is a file of zero bytes. The last
    // entry is a partial record, so the box is also checked when reading the file fails.
    const std::optional<QByteArray> files[] = {std::nullopt, QByteArray(),
                                               record("13800138000", "", 1), QByteArray(50, 'x')};
    for (const std::optional<QByteArray>& file : files) {
        for (const bool exists : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << (file ? file->size() : -1) << " bytes, entry " << exists);
            PortalWorld w;
            LogCapture log;
            w.autoStartEntry = exists;
            // Starts at the opposite of the expected value, so a load that never touched the box
            // would fail the test.
            w.view.autoRunTag = exists ? 0 : 1;
            if (file)
                writeFile(*file);
            w.portal->LoadUserData();
            EXPECT_EQ(w.view.autoRunTag, exists ? 1 : 0);
            EXPECT_EQ(w.view.autoRunPicture,
                      exists ? "images/checked.png" : "images/checknull.png");
        }
    }
    // Where it cannot be told, the box stays as it is.
    PortalWorld w;
    // nullopt stands for an unknown answer, as distinct from false. The box keeps its starting
    // value of 1.
    w.autoStartEntry = std::nullopt;
    w.portal->LoadUserData();
    EXPECT_EQ(w.view.autoRunTag, 1);
}

// An unreadable password does not undo the rest: the number and the keep flag are still restored
// from the file, and one line gives the reason.
TEST(UserData, KeyringWithoutThePasswordLeavesItEmptyAndSaysWhy) {
    struct Case {
        // The text the keyring fails with. When it is empty the keyring works but holds no item,
        // which has a message of its own.
        const char* failure;
        const char* line;
    } cases[] = {
        {"keyring locked", "读取密码,exception:keyring locked"},
        {"", "读取密码,exception:密钥环中没有保存的密码"},
    };
    for (const Case& c : cases) {
        PortalWorld w;
        LogCapture log;
        w.view.number = w.view.password = QString();
        writeFile(record("13800138000", "", 1));
        w.secrets.failure = QString::fromUtf8(c.failure);
        w.portal->LoadUserData();
        EXPECT_EQ(w.view.number, "13800138000");
        EXPECT_EQ(w.view.password, "");
        EXPECT_EQ(w.view.keepTag, 1);
        EXPECT_THAT(log.lines(), ElementsAre(QString::fromUtf8(c.line)));
    }
}

// A keyring that cannot keep the password, or cannot drop it when the box
// was unchecked (locked), leaves things otherwise than the box says: the
// user is told in a box as well as the log, and nothing goes into the file.
TEST(UserData, KeyringFailureOnSaveIsLoggedAndShownAndNothingInClear) {
    // With the box checked, storing the password fails; with it unchecked, deleting the old one
    // fails. Both take the same route to the log and the warning.
    struct Case {
        int keepTag;
        const char* failure;
    } cases[] = {
        {1, "no Secret Service"},
        {0, "删除密码失败：密钥环已锁定，已保存的密码未能删除"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keepTag);
        PortalWorld w;
        LogCapture log;
        w.site(PortalWorld::Site::Probe);
        w.view.keepTag = c.keepTag;
        w.view.password = QStringLiteral("topsecret");
        w.secrets.failure = QString::fromUtf8(c.failure);
        // The save is reached through the logon click, to show that a keyring failure does not
        // stop the logon itself.
        w.portal->ImageLogonClick();
        EXPECT_TRUE(w.state.LoggedOn);
        // The filter keeps only the lines about saving, so other lines logged during the logon do
        // not matter.
        EXPECT_EQ(log.lines().filter("保存用户文件"),
                  QStringList{"保存用户文件,exception:" + w.secrets.failure});
        EXPECT_EQ(w.notifier.warnings, QStringList{w.secrets.failure});
        EXPECT_FALSE(readFile().contains("topsecret"));
    }
}

TEST(UserData, FailedWriteIsLoggedAndKeepsTheOldFile) {
    PortalWorld w;
    LogCapture log;
    // A folder where the file should be: the write cannot happen.
    QDir().mkdir("User.dat");
    // The logon has to succeed although its save fails. The folder must still be there afterwards,
    // neither removed nor replaced.
    w.site(PortalWorld::Site::Probe);
    w.portal->ImageLogonClick();
    EXPECT_TRUE(w.state.LoggedOn);
    ASSERT_EQ(log.lines().filter("保存用户文件,exception:").size(), 1);
    EXPECT_TRUE(QFileInfo("User.dat").isDir());
}

TEST(KeepBox, ClickTogglesAndAMissingPictureStillChangesTheState) {
    PortalWorld w;
    w.portal->ImageKeepPwdClick();
    EXPECT_EQ(w.view.keepTag, 1);
    EXPECT_EQ(w.view.keepPicture, "images/checked.png");
    w.portal->ImageKeepPwdClick();
    EXPECT_EQ(w.view.keepTag, 0);
    EXPECT_EQ(w.view.keepPicture, "images/checknull.png");

    // From here the picture cannot be loaded. The tag still goes from 0 to 1 while the old picture
    // stays, so the two differ, and the error is reported once.
    w.view.missingPictures = true;
    w.portal->ImageKeepPwdClick();
    EXPECT_EQ(w.view.keepTag, 1);
    EXPECT_EQ(w.view.keepPicture, "images/checknull.png");
    EXPECT_THAT(w.ev, ElementsAre("error:cannot load images/checked.png"));
}

TEST(UserData, OnlyARegularFileIsReadAndOnlyItsLastRecord) {
    struct Case {
        const char* name;
        Standing standing;
        const char* number;
        // Null means that the load must log nothing.
        const char* logLine;
    } cases[] = {
        // Opening these would wait for a writer or read without end.
        {"a FIFO", Standing::Fifo, "", "读取用户数据,exception:无法打开User.dat：不是普通文件"},
        {"a link to /dev/zero", Standing::LinkToDevZero, "",
         "读取用户数据,exception:无法打开User.dat：不是普通文件"},
        {"a link to a regular file", Standing::LinkToFile, "222", nullptr},
    };
    // A reader that waits on the FIFO would hang the test: end it instead.
    ::alarm(60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortalWorld w;
        LogCapture log;
        w.view.number.clear();
        // Without this item, the link to a regular file would log a missing password and break the
        // check for an empty log.
        w.secrets.items[Portal::UserDataPath()] = "secret";
        place(w.wd.path(), c.standing);
        w.portal->LoadUserData();
        EXPECT_EQ(w.view.number, QString::fromUtf8(c.number));
        EXPECT_EQ(log.lines(),
                  c.logLine ? QStringList{QString::fromUtf8(c.logLine)} : QStringList());
    }
    ::alarm(0);

    // A file of many gigabytes (sparse): its last record is read, nothing more.
    PortalWorld w;
    LogCapture log;
    w.secrets.items[Portal::UserDataPath()] = "secret";
    // 43 * 2^28 is 11,542,724,608 bytes, a whole number of records, so the size check passes. The
    // shift is done in qint64 because the result does not fit in 32 bits.
    const qint64 size = qint64(43) << 28;
    QFile big(QStringLiteral("User.dat"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(size));
    // resize leaves a hole that takes almost no disk space. Writing 43 bytes from here ends
    // exactly at the end of the file, so the size does not change.
    ASSERT_TRUE(big.seek(size - 43));
    big.write(record("13800138000", "", 1));
    big.close();
    w.portal->LoadUserData();
    EXPECT_EQ(w.view.number, "13800138000");
    EXPECT_TRUE(log.lines().isEmpty());
}

// A writable folder lets the save put a new file in place of what stood there, except a read-only
// file, which is refused. In a read-only folder only an existing regular file can be saved, by
// writing into it.
TEST(UserData, SaveWritesAFileOfItsOwnWithMode0600WhateverStoodThere) {
    const QByteArray saved = UserData::Encode({"13800138000", "", true});
    struct Case {
        const char* name;
        Standing before;
        bool folderWritable;
        const char* error; // part of the error text; null when it is saved
    } cases[] = {
        {"nothing there", Standing::Nothing, true, nullptr},
        {"an old file others could read", Standing::OldFile, true, nullptr},
        // Replaced, never written through.
        {"a FIFO", Standing::Fifo, true, nullptr},
        {"a link to /dev/zero", Standing::LinkToDevZero, true, nullptr},
        {"a link to another file", Standing::LinkToFile, true, nullptr},
        {"a read-only file", Standing::ReadOnlyFile, true, "无法创建"},
        // No new file can be made beside it: the old one is written in place.
        {"an old file in a read-only folder", Standing::OldFile, false, nullptr},
        {"nothing there, read-only folder", Standing::Nothing, false, "无法创建"},
        {"a FIFO in a read-only folder", Standing::Fifo, false, "不是普通文件"},
        {"a link in a read-only folder", Standing::LinkToFile, false, "不是普通文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedWorkingDir wd;
        // The folder whose mode changes is a subfolder, so the working folder around it stays
        // writable.
        ASSERT_TRUE(QDir().mkdir(QStringLiteral("data")));
        const QString dir = wd.path() + QStringLiteral("/data");
        place(dir, c.before);
        ::chmod(QFile::encodeName(dir).constData(), c.folderWritable ? 0700 : 0500);
        // The write runs in the child because root would otherwise ignore the 0500 mode and the
        // read-only cases would succeed. The exception is caught inside and turned into text; an
        // empty text means that it saved.
        const QString error = withoutPermissionOverride([&] {
            try {
                UserData::WriteFile(dir + QStringLiteral("/User.dat"), {"13800138000", "", true});
                return QString();
            } catch (const std::exception& e) {
                return errorText(e);
            }
        });
        ::chmod(QFile::encodeName(dir).constData(), 0700);

        struct stat st {};
        // lstat describes the name itself and does not follow a link, so the regular-file check
        // below fails if a link was left in place. When nothing is there, `st` keeps its zeros and
        // counts as no type of file.
        const bool exists = ::lstat(QFile::encodeName(dir + "/User.dat").constData(), &st) == 0;
        // Something must be there if it stood there before or if the save succeeded. Only the
        // failed save into an empty folder leaves nothing.
        EXPECT_EQ(exists, c.before != Standing::Nothing || !c.error);
        QFile file(dir + QStringLiteral("/User.dat"));
        if (!c.error) {
            EXPECT_EQ(error, QString());
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // Holds for the file written in place too: it started as 0644 and has to end as 0600.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), saved);
        } else {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
            // The type is tested before the open, since opening a FIFO for reading would wait for
            // a writer. In the failing cases this reaches the read-only file, whose 86 old bytes
            // must be intact.
            if (exists && S_ISREG(st.st_mode) && file.open(QIODevice::ReadOnly)) {
                EXPECT_EQ(file.readAll(), kOldContent);
            }
        }
        if (c.before == Standing::Fifo && c.error) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        // Whether the save replaced the link or refused it, the file it pointed to must keep its
        // old bytes.
        if (c.before == Standing::LinkToFile) {
            QFile target(dir + QStringLiteral("/elsewhere.dat"));
            ASSERT_TRUE(target.open(QIODevice::ReadOnly));
            EXPECT_EQ(target.readAll(), kOldContent);
        }
        // No half-made file is left beside it.
        QStringList expected;
        if (c.before == Standing::LinkToFile)
            expected << QStringLiteral("elsewhere.dat");
        if (exists)
            expected << QStringLiteral("User.dat");
        // Hidden brings in names that start with a dot, and System lists FIFOs, so a leftover of
        // either kind would show. Ignoring case sorts elsewhere.dat before User.dat, the order in
        // which `expected` is built.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System,
                                      QDir::Name | QDir::IgnoreCase),
                  expected);
    }
}
