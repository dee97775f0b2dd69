// Where the client's files are: the program's own folder or the installed
// shared folder, the working folder or the per-user folder, and the skin
// pictures looked up in the working folder first.

#include "core/Errors.h"
#include "core/InstallLayout.h"
#include "support/OtherUser.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvan;

namespace {

const QString kShared = QStringLiteral("../share/korvan");

// A scratch file system: folders and files made by relative name.
class Tree : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString path(const QString& rel) const { return root.filePath(rel); }
    QString dir(const QString& rel) const {
        QDir().mkpath(path(rel));
        return path(rel);
    }
    QString file(const QString& rel, const QByteArray& bytes = "x") const {
        QDir().mkpath(QFileInfo(path(rel)).path());
        QFile f(path(rel));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path(rel);
    }
    QByteArray read(const QString& rel) const {
        QFile f(path(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static QFileDevice::Permissions ownerOnly() {
        return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    }
    static QFileDevice::Permissions modeOf(const QString& p) {
        // The user-group-other bits alone (Qt also reports "user" bits).
        return QFileInfo(p).permissions() &
               (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    }
    LayoutInputs inputs(const QString& program, const QString& start) const {
        return {path(program), path(start), QString(), path(QStringLiteral("home")), kShared};
    }
};

} // namespace

TEST(PerUserFolder, FollowsXdgDataHomeWhenAbsolute) {
    const struct {
        const char* xdg;
        const char* expected;
    } cases[] = {
        {"", "/home/u/.local/share/Korvan"},
        {"/data/u", "/data/u/Korvan"},
        {"/data/u/", "/data/u/Korvan"},
        {"relative/share", "/home/u/.local/share/Korvan"}, // ignored, as the rules say
    };
    for (const auto& c : cases)
        EXPECT_EQ(PerUserFolder(QString::fromUtf8(c.xdg), QStringLiteral("/home/u")),
                  QString::fromUtf8(c.expected))
            << c.xdg;
}

TEST_F(Tree, TheDataFolderIsTheProgramsOwnWhenItHoldsPages) {
    // The build tree and the demo's folder: html/ beside the program wins,
    // even when an installed tree lies above it.
    dir(QStringLiteral("usr/bin/html"));
    dir(QStringLiteral("usr/share/korvan/html"));
    EXPECT_EQ(SharedDataFolder(path(QStringLiteral("usr/bin")), kShared),
              path(QStringLiteral("usr/bin")));
}

TEST_F(Tree, AnInstalledProgramFindsItsSharedFolderRelativeToItself) {
    dir(QStringLiteral("opt/x/bin"));
    dir(QStringLiteral("opt/x/share/korvan/images"));
    EXPECT_EQ(SharedDataFolder(path(QStringLiteral("opt/x/bin")), kShared),
              path(QStringLiteral("opt/x/share/korvan")));
    // Neither: a bare program file keeps its own folder.
    dir(QStringLiteral("bare"));
    EXPECT_EQ(SharedDataFolder(path(QStringLiteral("bare")), kShared),
              path(QStringLiteral("bare")));
}

TEST_F(Tree, WorkingAndIdentityFoldersPerLayoutAndStartFolder) {
    dir(QStringLiteral("inst/bin"));
    dir(QStringLiteral("inst/share/korvan/images"));
    dir(QStringLiteral("demo/html"));
    dir(QStringLiteral("demo/images"));
    dir(QStringLiteral("empty"));
    dir(QStringLiteral("skin/images"));
    const QString perUser = path(QStringLiteral("home/.local/share/Korvan"));
    const struct {
        const char* name;
        const char* program;
        const char* start;
        const char* working; // "" = the per-user folder
        const char* identity;
        const char* chosen = ""; // korvan-cli --dir
    } cases[] = {
        {"installed, started from an empty folder", "inst/bin", "empty", "", ""},
        {"installed, started in a skin folder", "inst/bin", "skin", "skin", ""},
        {"installed, started in its shared folder", "inst/bin", "inst/share/korvan", "", ""},
        {"installed, started in its bin folder", "inst/bin", "inst/bin", "", ""},
        {"the demo in its own folder", "demo", "demo", "demo", "demo"},
        {"the demo's program started elsewhere", "demo", "empty", "", "demo"},
        {"the demo's program in another skin", "demo", "skin", "skin", "demo"},
        // A folder the user named is the working folder, whatever it holds;
        // data.ini stays where the window has it.
        {"installed, a folder named", "inst/bin", "skin", "empty", "", "empty"},
        {"the demo, a folder named", "demo", "demo", "empty", "demo", "empty"},
    };
    for (const auto& c : cases) {
        LayoutInputs in = inputs(QString::fromUtf8(c.program), QString::fromUtf8(c.start));
        if (*c.chosen)
            in.chosenDir = path(QString::fromUtf8(c.chosen));
        const InstallLayout l = ResolveLayout(in);
        const auto expect = [&](const char* rel) {
            return *rel ? path(QString::fromUtf8(rel)) : perUser;
        };
        EXPECT_EQ(l.workingDir, expect(c.working)) << c.name;
        EXPECT_EQ(l.identityDir, expect(c.identity)) << c.name;
        EXPECT_EQ(l.perUserDir, perUser) << c.name;
        EXPECT_FALSE(QFileInfo::exists(perUser)) << c.name << ": resolving made a folder";
    }
}

// User.dat and the log live in the working folder: a skin folder that
// someone else may write to is not used as one, root's runs included.
TEST_F(Tree, AStartFolderOthersMayWriteToIsNotTheWorkingFolder) {
    const QString perUser = path(QStringLiteral("home/.local/share/Korvan"));
    const struct {
        const char* name;
        mode_t mode;
        bool used;
    } cases[] = {
        {"the user's alone", 0755, true},
        {"the user's, private", 0700, true},
        {"writable by its group", 0775, false},
        {"writable by anyone", 0757, false},
        {"a shared temporary folder", 01777, false},
    };
    for (const auto& c : cases) {
        const QString name = QStringLiteral("skin%1").arg(c.mode, 0, 8);
        const QString start = QFileInfo(dir(name + QStringLiteral("/images"))).path();
        ASSERT_EQ(::chmod(QFile::encodeName(start).constData(), c.mode), 0);
        const InstallLayout l = ResolveLayout(inputs(QStringLiteral("inst/bin"), name));
        EXPECT_EQ(l.workingDir, c.used ? start : perUser) << c.name;
        EXPECT_EQ(OwnedAndPrivate(start), c.used) << c.name;
    }
}

TEST_F(Tree, AStartFolderOwnedByAnotherUserIsNotTheWorkingFolder) {
    test::OtherUser other;
    if (!other.ok())
        GTEST_SKIP() << "no second user: " << other.why().toStdString();
    const QString start = QFileInfo(dir(QStringLiteral("theirs/images"))).path();
    ASSERT_EQ(::chown(QFile::encodeName(start).constData(), other.uid(), other.gid()), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(start).constData(), 0755), 0);
    // Whoever we are, root included: their folder, their files.
    const InstallLayout l =
        ResolveLayout(inputs(QStringLiteral("inst/bin"), QStringLiteral("theirs")));
    EXPECT_EQ(l.workingDir, path(QStringLiteral("home/.local/share/Korvan")));
    EXPECT_FALSE(OwnedAndPrivate(start));
}

TEST_F(Tree, PreparingMakesThePrivateFolderAndSeedsDataIni) {
    dir(QStringLiteral("inst/bin"));
    file(QStringLiteral("inst/share/korvan/data.ini"), "[info]\nchannelid=shop7\nuserid=\n");
    dir(QStringLiteral("empty"));
    const InstallLayout l =
        ResolveLayout(inputs(QStringLiteral("inst/bin"), QStringLiteral("empty")));
    PrepareFolders(l);
    // Every folder made on the way is the user's alone.
    for (const char* made : {"home/.local", "home/.local/share", "home/.local/share/Korvan",
                             "home/.local/share/Korvan/images"})
        EXPECT_EQ(modeOf(path(QString::fromUtf8(made))), ownerOnly()) << made;
    EXPECT_EQ(read(QStringLiteral("home/.local/share/Korvan/data.ini")),
              "[info]\nchannelid=shop7\nuserid=\n");

    // The next start keeps the identity the client wrote, and a folder the
    // user opened up stays as the user left it.
    file(QStringLiteral("home/.local/share/Korvan/data.ini"), "[info]\nuserid={MINE}\n");
    QFile::setPermissions(l.perUserDir,
                          ownerOnly() | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    PrepareFolders(l);
    EXPECT_EQ(read(QStringLiteral("home/.local/share/Korvan/data.ini")), "[info]\nuserid={MINE}\n");
    EXPECT_EQ(modeOf(l.perUserDir), ownerOnly() | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

TEST_F(Tree, PreparingTouchesNothingWhenTheClientsOwnFoldersServe) {
    dir(QStringLiteral("demo/html"));
    dir(QStringLiteral("demo/images"));
    PrepareFolders(ResolveLayout(inputs(QStringLiteral("demo"), QStringLiteral("demo"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("home"))));
    // No distributor's file: none is made up (a missing data.ini must never
    // be created).
    dir(QStringLiteral("inst/bin"));
    dir(QStringLiteral("inst/share/korvan"));
    PrepareFolders(ResolveLayout(inputs(QStringLiteral("inst/bin"), QStringLiteral("demo"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("home/.local/share/Korvan"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("home/.local/share/Korvan/data.ini"))));
}

TEST_F(Tree, AFileInTheWayIsAClearError) {
    file(QStringLiteral("home/.local"));
    try {
        CreatePrivateFolder(path(QStringLiteral("home/.local/share/Korvan")));
        FAIL() << "no error";
    } catch (const KorvanError& e) {
        EXPECT_TRUE(e.message().contains(path(QStringLiteral("home/.local"))))
            << e.message().toStdString();
    }
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("home/.local"))).isFile());
}

TEST_F(Tree, SkinFilesComeFromTheWorkingFolderFirst) {
    test::ScopedWorkingDir cwd;
    QDir().mkpath(QStringLiteral("images"));
    QFile own(QStringLiteral("images/own.png"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.close();
    file(QStringLiteral("share/images/own.png"));
    file(QStringLiteral("share/images/installed.png"));
    const QString shared = path(QStringLiteral("share"));
    const struct {
        const char* name;
        const char* file;
        QString dataDir;
        QString expected;
    } cases[] = {
        {"the working folder's copy wins", "images/own.png", shared,
         QStringLiteral("images/own.png")},
        {"else the installed one", "images/installed.png", shared,
         path(QStringLiteral("share/images/installed.png"))},
        {"neither: the working folder's name", "images/none.png", shared,
         QStringLiteral("images/none.png")},
        {"no shared folder", "images/installed.png", QString(),
         QStringLiteral("images/installed.png")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveSkinFile(QString::fromUtf8(c.file), c.dataDir), c.expected) << c.name;
    // An absolute path (the downloaded banner) is what it is.
    const QString banner = path(QStringLiteral("per-user/images/ad1.png"));
    EXPECT_EQ(ResolveSkinFile(banner, shared), banner);
}

TEST_F(Tree, PackageManagedOnlyWhenDpkgListsTheProgram) {
    const QString program = file(QStringLiteral("usr/bin/Korvan"));
    QFile::link(path(QStringLiteral("usr/bin")), path(QStringLiteral("bin")));
    const struct {
        const char* name;
        QByteArray list; // empty: no list file
        bool managed;
    } cases[] = {
        {"no package installed", "", false},
        {"listed", "/.\n" + program.toUtf8() + "\n" + program.toUtf8() + ".tmp\n", true},
        {"listed under a linked folder",
         "/.\n" + path(QStringLiteral("bin/Korvan")).toUtf8() + "\n", true},
        {"another file of that name", "/.\n/usr/games/Korvan\n", false},
        {"a prefix of the path only", program.toUtf8().chopped(1) + "\n", false},
    };
    for (const auto& c : cases) {
        const QString list = path(QStringLiteral("korvan.list"));
        QFile::remove(list);
        if (!c.list.isEmpty())
            file(QStringLiteral("korvan.list"), c.list);
        EXPECT_EQ(IsPackageManaged(program, list), c.managed) << c.name;
    }
}
