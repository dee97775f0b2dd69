// data.ini: reading and writing keys the way the Windows profile functions
// do, and the installation identity kept in it.

#include "core/AnsiCodec.h"
#include "core/Errors.h"
#include "service/IniProfile.h"
#include "service/UsageReport.h"
#include "support/ServiceFakes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace korvan;

namespace {

// Checks reading and writing of single keys in an ini file, then the installation identity built
// on top of them. The fixture gives each test a temporary folder of its own and a path in it where
// no file exists yet; put and contents move raw bytes, so line ends and encodings are compared
// exactly. The later tests call LoadInstallIdentity, which reads the same file and writes to it
// when the user id is present but empty. A GUID factory and a date are passed in, which makes the
// outcome repeatable.
class Profile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Built from dir, so it must be declared after it.
    QString path = dir.filePath(QStringLiteral("data.ini"));

    // A failed ASSERT_TRUE returns from this function but not from the test that called it; the
    // test then goes on and fails at its own checks.
    void put(const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file and an empty one both give empty bytes, so a test that must tell them apart
    // asks QFile::exists as well.
    QByteArray contents() const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

const QByteArray kGbkChannel = AnsiCodec::fromUnicode(QStringLiteral("渠道"));

struct ReadCase {
    const char* name;
    std::optional<QByteArray> file; // none: no file at all
    const char* key;
    QString expected;
};

} // namespace

TEST_F(Profile, ReadsValuesAsWindowsDoes) {
    // The default "dflt" differs from the empty string so that a key that is absent and a key with
    // no value can be told apart. Blanks are trimmed outside quotes and kept inside them: ' q '
    // reads as q with a blank on either side. One matching pair of quotes is dropped, and a mixed
    // pair stays part of the value.
    const ReadCase cases[] = {
        {"missing file", std::nullopt, "channelid", "dflt"},
        {"plain", "[info]\r\nchannelid=abc\r\n", "channelid", "abc"},
        {"names without regard to case, blanks trimmed", "[INFO]\r\n  ChannelID =  a b \r\n",
         "channelid", "a b"},
        {"double quotes dropped", "[info]\r\nuserid=\"{X}\"\r\n", "userid", "{X}"},
        {"single quotes dropped", "[info]\r\nuserid=' q '\r\n", "userid", " q "},
        {"unmatched quotes stay", "[info]\r\nuserid=\"q'\r\n", "userid", "\"q'"},
        {"empty value is not the default", "[info]\r\nuserid=\r\n", "userid", ""},
        {"empty quotes are empty", "[info]\r\nuserid=\"\"\r\n", "userid", ""},
        {"text after the first =", "[info]\r\nuserid=a=b\r\n", "userid", "a=b"},
        {"key missing", "[info]\r\nchannelid=7\r\n", "userid", "dflt"},
        {"section missing", "[other]\r\nuserid=7\r\n", "userid", "dflt"},
        {"key before any section", "userid=7\r\n[info]\r\n", "userid", "dflt"},
        {"key of another section", "[info]\r\n[x]\r\nuserid=7\r\n", "userid", "dflt"},
        {"commented out", "[info]\r\n;userid=7\r\n", "userid", "dflt"},
        {"LF lines", "[info]\nchannelid=7\n", "channelid", "7"},
        {"GBK file", "[info]\r\nchannelid=" + kGbkChannel + "\r\n", "channelid", "渠道"},
        // E4 B8 is one GBK character, and the start of an unfinished UTF-8 one.
        {"GBK file ending in a character that begins UTF-8", "[info]\r\nchannelid=\xE4\xB8",
         "channelid", AnsiCodec::toUnicode("\xE4\xB8")},
        {"UTF-8 file with BOM", "\xEF\xBB\xBF[info]\nchannelid=\xE6\xB8\xA0\xE9\x81\x93\n",
         "channelid", "渠道"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so the file of the row before has to go; otherwise a row
        // without bytes would read that one.
        QFile::remove(path);
        if (c.file)
            put(*c.file);
        EXPECT_EQ(ReadProfileString(path, QStringLiteral("info"), QString::fromLatin1(c.key),
                                    QStringLiteral("dflt")),
                  c.expected);
    }
}

struct WriteCase {
    const char* name;
    std::optional<QByteArray> before;
    QByteArray after;
};

TEST_F(Profile, WritesOneLineAndKeepsEveryOther) {
    // Plain ASCII, so its bytes are the same whether the file is GBK or UTF-8.
    const QByteArray V = "{6F1C}";
    // The whole file is compared, which pins down the small rules. Everything up to the equals
    // sign is kept and all after it replaced, so " UserID = old" loses the blank before the value.
    // A new key goes before the blank line that closes its section, and an unterminated last line
    // is ended first. New lines follow the file's own line ends, with CR LF for a new file.
    const WriteCase cases[] = {
        {"file created", std::nullopt, "[info]\r\nuserid=" + V + "\r\n"},
        {"key replaced in place",
         "; from the distributor\r\n[info]\r\nchannelid=7\r\nuserid=\r\nstartdate=x\r\n\r\n"
         "[other]\r\nuserid=9\r\n",
         "; from the distributor\r\n[info]\r\nchannelid=7\r\nuserid=" + V +
             "\r\nstartdate=x\r\n\r\n[other]\r\nuserid=9\r\n"},
        {"spelling of the key kept", "[Info]\r\n UserID = old\r\n",
         "[Info]\r\n UserID =" + V + "\r\n"},
        {"key added after the section's last line", "[info]\r\nchannelid=7\r\n\r\n[x]\r\na=1\r\n",
         "[info]\r\nchannelid=7\r\nuserid=" + V + "\r\n\r\n[x]\r\na=1\r\n"},
        {"LF file stays LF", "[info]\nchannelid=7\n", "[info]\nchannelid=7\nuserid=" + V + "\n"},
        {"unterminated last line", "[info]\r\nchannelid=7",
         "[info]\r\nchannelid=7\r\nuserid=" + V + "\r\n"},
        {"section added at the end", "[x]\r\na=1\r\n",
         "[x]\r\na=1\r\n[info]\r\nuserid=" + V + "\r\n"},
        {"GBK bytes elsewhere untouched", "[info]\r\nchannelid=" + kGbkChannel + "\r\nuserid=\r\n",
         "[info]\r\nchannelid=" + kGbkChannel + "\r\nuserid=" + V + "\r\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (c.before)
            put(*c.before);
        WriteProfileString(path, QStringLiteral("info"), QStringLiteral("userid"),
                           QString::fromLatin1(V));
        EXPECT_EQ(contents(), c.after);
        EXPECT_EQ(ReadProfileString(path, QStringLiteral("info"), QStringLiteral("userid"), {}),
                  QString::fromLatin1(V));
    }
}

TEST_F(Profile, KeepsThePermissionsOfTheFile) {
    put("[info]\r\nuserid=\r\n");
    // Mode 0640, which differs from the 0644 a new file gets under the common umask of 022, so a
    // writer that swaps in a new file without copying the mode is noticed.
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(path, mode));
    WriteProfileString(path, QStringLiteral("info"), QStringLiteral("userid"), QStringLiteral("1"));
    // The "User" bits describe this process's access, not the file's mode.
    const auto ownerGroupOther = QFileDevice::Permissions(0x7077);
    EXPECT_EQ(QFile::permissions(path) & ownerGroupOther, mode);
}

TEST_F(Profile, RefusedWritesRaiseAndLeaveTheFileAsItWas) {
    struct Case {
        const char* name;
        QString path;
        QString value;
        std::function<void(const QString&)> prepare;
    };
    const QByteArray before = "[info]\r\nchannelid=" + kGbkChannel + "\r\nuserid=\r\n";
    const auto existing = [&](const QString& p) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    };
    // The content must be written before the write permission is taken away. Replacing a file by
    // renaming needs access to the folder and not to the file, so a writer working that way has to
    // look at the file's own permission to refuse this row.
    const auto readOnly = [&](const QString& p) {
        existing(p);
        QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
    };
    // Each row has a path of its own, so the read-only file is not in the way of a later one. The
    // third value would start a new section if it were written as it stands. The fourth is refused
    // because the GBK channel name settles the file's encoding, and GBK has no such character.
    const Case cases[] = {
        {"read-only file", dir.filePath(QStringLiteral("ro.ini")), QStringLiteral("1"), readOnly},
        // Nobody, root included, may create files in /proc.
        {"folder that cannot be written", QStringLiteral("/proc/korvan-data.ini"),
         QStringLiteral("1"), nullptr},
        {"line break in the value", dir.filePath(QStringLiteral("lb.ini")),
         QStringLiteral("1\r\n[x]"), existing},
        {"GBK file cannot hold the value", dir.filePath(QStringLiteral("gbk.ini")),
         QStringLiteral("\U0001F600"), existing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare)
            c.prepare(c.path);
        try {
            WriteProfileString(c.path, QStringLiteral("info"), QStringLiteral("userid"), c.value);
            ADD_FAILURE() << "no error";
        } catch (const KorvanError& e) {
            // The message is the same for every cause and names the path. An error of another type
            // is not caught here and fails the test.
            EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + c.path);
        }
        QFile f(c.path);
        if (c.prepare)
            EXPECT_TRUE(f.open(QIODevice::ReadOnly) && f.readAll() == before);
        else
            EXPECT_FALSE(f.exists());
        // The filter finds names that go on after the extension, such as ro.ini.abc, and passes
        // over ro.ini itself. Hidden files are listed too.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".ini.").size(), 0)
            << "no temporary file left behind";
    }
}

// ----------------------------------------------------------- identity

namespace {

const QUuid kGuid(QStringLiteral("{6f1c2e3a-1b2c-4d5e-8f90-a1b2c3d4e5f6}"));
const QDate kToday(2013, 4, 8);

} // namespace

TEST_F(Profile, IdentityFromFilesThatCreateNothing) {
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        InstallIdentity expected;
    };
    // A missing value is reported as "0", but that alone creates nothing: creation needs a userid
    // key whose value is empty. A stored 0 therefore counts as an id and stays.
    const Case cases[] = {
        {"no data.ini", std::nullopt, {"0", "0", "0"}},
        {"no section", "[other]\r\nchannelid=5\r\n", {"0", "0", "0"}},
        {"no userid key", "[info]\r\nchannelid=5\r\n", {"5", "0", "0"}},
        {"userid 0 is an id", "[info]\r\nchannelid=5\r\nuserid=0\r\n", {"5", "0", "0"}},
        {"identity already there",
         "[info]\r\nchannelid=5\r\nuserid={A}\r\nstartdate=2012/1/2\r\n",
         {"5", "{A}", "2012/1/2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (c.file)
            put(*c.file);
        int guids = 0;
        const InstallIdentity id = LoadInstallIdentity(path, kToday, [&] {
            ++guids;
            return kGuid;
        });
        EXPECT_EQ(id.ChannelId, c.expected.ChannelId);
        EXPECT_EQ(id.UserId, c.expected.UserId);
        EXPECT_EQ(id.StartDate, c.expected.StartDate);
        // The factory must not even be asked, and below, neither a new file nor a changed byte may
        // result.
        EXPECT_EQ(guids, 0);
        EXPECT_EQ(QFile::exists(path), c.file.has_value());
        if (c.file) {
            EXPECT_EQ(contents(), *c.file);
        }
    }
}

TEST_F(Profile, EmptyUserIdCreatesTheIdentityOnce) {
    put("[info]\r\nchannelid=ch 1\r\nuserid=\r\n");
    int guids = 0;
    const auto factory = [&] {
        ++guids;
        return kGuid;
    };
    const InstallIdentity first = LoadInstallIdentity(path, kToday, factory);
    EXPECT_EQ(first.ChannelId, "ch 1");
    // The id is stored in upper case with its braces, though kGuid is spelled in lower case. The
    // date below has no leading zeros.
    EXPECT_EQ(first.UserId, "{6F1C2E3A-1B2C-4D5E-8F90-A1B2C3D4E5F6}");
    EXPECT_EQ(first.StartDate, "2013/4/8");
    EXPECT_EQ(contents(), "[info]\r\nchannelid=ch 1\r\nuserid={6F1C2E3A-1B2C-4D5E-8F90-"
                          "A1B2C3D4E5F6}\r\nstartdate=2013/4/8\r\n");

    // Three days later the stored values win: the id is no longer empty, so neither the factory
    // nor the new date is used.
    const InstallIdentity second = LoadInstallIdentity(path, kToday.addDays(3), factory);
    EXPECT_EQ(second.UserId, first.UserId);
    EXPECT_EQ(second.StartDate, "2013/4/8");
    EXPECT_EQ(guids, 1);
}

TEST_F(Profile, FailedGuidCreationGivesTheZeroGuid) {
    put("[info]\r\nuserid=\r\n");
    // A default QUuid is the null one, whose text is all zeros; it is taken as the id instead of
    // raising an error.
    const InstallIdentity id = LoadInstallIdentity(path, kToday, [] { return QUuid(); });
    EXPECT_EQ(id.UserId, "{00000000-0000-0000-0000-000000000000}");
}

TEST_F(Profile, ReadOnlyDataIniWithEmptyUserIdRaises) {
    put("[info]\r\nuserid=\r\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner);
    // The id has to be stored before it can be used, so a refused write reaches the caller as an
    // error and no identity is returned.
    EXPECT_THROW(LoadInstallIdentity(path, kToday, [] { return kGuid; }), KorvanError);
    EXPECT_EQ(contents(), "[info]\r\nuserid=\r\n");
}
