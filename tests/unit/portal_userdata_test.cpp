// Stored credentials: User.dat records, damaged files, the password kept in
// the keyring (never in the file), and the keep box.

#include "portal/UserData.h"
#include "support/PortalWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>

using namespace korvan;
using namespace korvan::test;
using ::testing::ElementsAre;

namespace {

QByteArray record(const QByteArray& number, const QByteArray& password, char keep) {
    QByteArray r(43, '\0');
    r[0] = static_cast<char>(number.size());
    r.replace(1, number.size(), number);
    r[21] = static_cast<char>(password.size());
    r.replace(22, password.size(), password);
    r[42] = keep;
    return r;
}

void writeFile(const QByteArray& bytes) {
    QFile f("User.dat");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile() {
    QFile f("User.dat");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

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
    next.secrets.items[Portal::UserDataPath()] = w.secrets.items.begin()->second;
    next.view.number.clear();
    next.view.password.clear();
    next.portal->LoadUserData();
    EXPECT_EQ(next.view.number, "13800138000");
    EXPECT_EQ(next.view.password, QStringLiteral(" 密码\"x "));
    EXPECT_EQ(next.view.keepTag, 1);
    EXPECT_EQ(next.view.keepPicture, "images/checked.png");
}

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
    overlong[0] = static_cast<char>(200);
    overlong.replace(1, 20, "12345678901234567890");
    struct Case {
        const char* name;
        QByteArray file;
        const char* number;
        QString password;
        int keepTag;
        int autoRunTag; // starts at 1; the autostart entry is absent
        bool logged;
    } cases[] = {
        {"empty file", "", "", "", 0, 0, false},
        {"one record", record("13800138000", "", 1), "13800138000", "secret", 1, 0, false},
        {"two records: the second wins", record("111", "", 1) + record("222", "", 1), "222",
         "secret", 1, 0, false},
        {"box unchecked: nothing restored", record("13800138000", "", 0), "", "", 0, 0, false},
        {"50 bytes: partial record", record("13800138000", "", 1) + QByteArray(7, 'x'), "", "", 0,
         1, true},
        {"86 bytes then 3 more", record("1", "", 1) + record("2", "", 1) + "abc", "", "", 0, 1,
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
    std::mt19937 rng(42);
    for (int round = 0; round < 200; ++round) {
        PortalWorld w;
        LogCapture log;
        w.view.number.clear();
        QByteArray bytes(static_cast<int>(rng() % 200), '\0');
        for (char& b : bytes)
            b = static_cast<char>(rng());
        writeFile(bytes);
        w.portal->LoadUserData();
        EXPECT_LE(w.view.number.size(), 20);
        if (bytes.size() % 43 != 0) {
            EXPECT_EQ(log.lines().size(), 1);
        }
    }
}

TEST(UserData, NoFileLeavesEverythingAsTheWindowStarts) {
    PortalWorld w;
    LogCapture log;
    w.view.number.clear();
    w.portal->LoadUserData();
    EXPECT_EQ(w.view.number, "");
    EXPECT_EQ(w.view.keepTag, 0);
    EXPECT_EQ(w.view.autoRunTag, 1); // checked even though no entry exists
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(UserData, AutoStartEntryIsShownWhenUserDatExists) {
    for (const bool exists : {true, false}) {
        PortalWorld w;
        PortalDeps d{w.view, w.state, w.clock, w.pump, w.notifier, w.endpoints};
        d.autoStartEntryExists = [exists] { return std::optional<bool>(exists); };
        Portal portal(d);
        w.view.autoRunTag = exists ? 0 : 1;
        writeFile(QByteArray());
        portal.LoadUserData();
        EXPECT_EQ(w.view.autoRunTag, exists ? 1 : 0);
        EXPECT_EQ(w.view.autoRunPicture, exists ? "images/checked.png" : "images/checknull.png");
    }
}

TEST(UserData, KeyringWithoutThePasswordLeavesItEmptyAndSaysWhy) {
    struct Case {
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
        w.portal->ImageLogonClick();
        EXPECT_TRUE(w.state.LoggedOn);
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

    w.view.missingPictures = true;
    w.portal->ImageKeepPwdClick();
    EXPECT_EQ(w.view.keepTag, 1);
    EXPECT_EQ(w.view.keepPicture, "images/checknull.png");
    EXPECT_THAT(w.ev, ElementsAre("error:cannot load images/checked.png"));
}
