// The Debian package as CPack makes it from this build (scripts/package does
// the same from a release build of its own): the installed files under /usr,
// a menu entry and a keep-online user unit that name them, dependencies that
// dpkg-shlibdeps found in the libraries the program links, and no error from
// lintian.

#include "BuildInfo.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;

TEST(Package, HoldsTheInstallationAndNamesTheLibrariesItLinks) {
    QTemporaryDir out;
    const ProgramRun cpack =
        RunProgram(QStringLiteral("cpack"),
                   {QStringLiteral("--config"), buildDir() + QStringLiteral("/CPackConfig.cmake"),
                    QStringLiteral("-B"), out.path()});
    ASSERT_EQ(cpack.code, 0) << cpack.output.toStdString();
    const QStringList debs = QDir(out.path()).entryList({QStringLiteral("korvan_*.deb")});
    ASSERT_EQ(debs.size(), 1) << cpack.output.toStdString();
    const QString deb = out.filePath(debs[0]);

    const ProgramRun listing = RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
    ASSERT_EQ(listing.code, 0) << listing.output.toStdString();
    for (const char* file : {"./usr/bin/Korvan",
                             "./usr/share/korvan/data.ini",
                             "./usr/share/korvan/images/Funup.png",
                             "./usr/share/korvan/images/watch.png",
                             "./usr/share/korvan/html/style.css",
                             "./usr/share/korvan/html/help/help.htm",
                             "./usr/share/applications/korvan.desktop",
                             "./usr/share/icons/hicolor/16x16/apps/korvan.png",
                             "./usr/share/icons/hicolor/48x48/apps/korvan.png",
                             "./usr/share/icons/hicolor/256x256/apps/korvan.png",
                             "./usr/lib/korvan/korvan-webengine.so",
                             "./usr/lib/korvan/korvan-services.so",
                             "./usr/bin/korvan-cli",
                             "./usr/lib/systemd/user/korvan-keep-online.service",
                             "./usr/share/doc/korvan/copyright",
                             "./usr/share/doc/korvan/changelog.gz",
                             "./usr/share/man/man1/Korvan.1.gz",
                             "./usr/share/man/man1/korvan-cli.1.gz",
                             "./usr/share/bash-completion/completions/korvan-cli",
                             "./usr/share/metainfo/org.example.korvan.metainfo.xml"})
        EXPECT_TRUE(
            listing.output.contains(QLatin1Char(' ') + QLatin1String(file) + QLatin1Char('\n')))
            << file;
    EXPECT_FALSE(listing.output.contains(QStringLiteral("/usr/local/")));

    const ProgramRun fields = RunProgram(
        QStringLiteral("dpkg-deb"),
        {QStringLiteral("-f"), deb, QStringLiteral("Package"), QStringLiteral("Depends")});
    EXPECT_TRUE(fields.output.startsWith(QStringLiteral("Package: korvan\n")))
        << fields.output.toStdString();
    for (const char* library : {"libc6", "libqt6webenginewidgets6", "libcurl4", "libsecret-1-0",
                                "libxcb1", "libssl3", "libpsl5", "qt6-translations-l10n"})
        EXPECT_TRUE(fields.output.contains(QLatin1String(library))) << library;

    // The menu entry names the packaged program and passes the validator.
    const QString root = out.filePath(QStringLiteral("root"));
    ASSERT_EQ(RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root}).code, 0);
    const QString entry = root + QStringLiteral("/usr/share/applications/korvan.desktop");
    const ProgramRun valid = RunProgram(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(valid.code, 0) << valid.output.toStdString();
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("\nExec=\"/usr/bin/Korvan\"\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nPath=/usr/share/korvan\n")) << text.toStdString();

    // The user unit starts the packaged korvan-cli, which finds the window's
    // folder by itself.
    QFile unit(root + QStringLiteral("/usr/lib/systemd/user/korvan-keep-online.service"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QByteArray unitText = unit.readAll();
    EXPECT_TRUE(unitText.contains("\nExecStart=\"/usr/bin/korvan-cli\" keep-online\n"))
        << unitText.toStdString();
    EXPECT_TRUE(unitText.contains("\nWantedBy=default.target\n"));

    // The copyright file in the machine-readable format.
    QFile copyright(root + QStringLiteral("/usr/share/doc/korvan/copyright"));
    ASSERT_TRUE(copyright.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copyright.readLine().startsWith(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"));

    // The long description is flowing text for apt: no line of it starts
    // with a second blank, which apt would show as a verbatim block.
    const ProgramRun description = RunProgram(
        QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, QStringLiteral("Description")});
    EXPECT_TRUE(description.output.contains(QStringLiteral("\n Connects the PC's")))
        << description.output.toStdString();
    EXPECT_FALSE(description.output.contains(QStringLiteral("\n  ")))
        << description.output.toStdString();
    // A testbed build says so where apt shows the package.
    EXPECT_EQ(description.output.contains(QStringLiteral("TESTBED BUILD")), build::TestbedBuild)
        << description.output.toStdString();

    // The software centres' entry passes AppStream's validator and names the
    // menu entry and both programs.
    const QString metainfo =
        root + QStringLiteral("/usr/share/metainfo/org.example.korvan.metainfo.xml");
    const ProgramRun appstream = RunProgram(QStringLiteral("appstreamcli"),
                                            {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             QStringLiteral("--pedantic"), metainfo});
    EXPECT_EQ(appstream.code, 0) << appstream.output.toStdString();
    QFile meta(metainfo);
    ASSERT_TRUE(meta.open(QIODevice::ReadOnly));
    const QByteArray metaText = meta.readAll();
    for (const char* part : {"<launchable type=\"desktop-id\">korvan.desktop</launchable>",
                             "<binary>Korvan</binary>", "<binary>korvan-cli</binary>"})
        EXPECT_TRUE(metaText.contains(part)) << part;

    // The manual pages render without a warning from groff.
    for (const char* page : {"Korvan.1.gz", "korvan-cli.1.gz"}) {
        const ProgramRun man = RunProgram(
            QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("zcat \"$1\" | groff -k -man -Tutf8 -ww -z 2>&1"),
             QStringLiteral("sh"),
             root + QStringLiteral("/usr/share/man/man1/") + QLatin1String(page)});
        EXPECT_EQ(man.code, 0) << page;
        EXPECT_EQ(man.output.trimmed(), QString()) << page;
    }

    // bash completes korvan-cli's commands and each command's options.
    struct Completion {
        const char* line;
        const char* offered;
    } completions[] = {{"korvan-cli st", "status"},
                       {"korvan-cli --v", "--version"},
                       {"korvan-cli status --j", "--json"},
                       {"korvan-cli keep-online --int", "--interval"},
                       {"korvan-cli keep-online --res", "--resume"},
                       {"korvan-cli logon --pass", "--password-stdin"}};
    for (const Completion& c : completions) {
        const ProgramRun bash = RunProgram(
            QStringLiteral("bash"),
            {QStringLiteral("-c"),
             QStringLiteral(". /usr/share/bash-completion/bash_completion; . \"$1\"; "
                            "COMP_LINE=\"$2\"; COMP_POINT=${#COMP_LINE}; "
                            "read -ra COMP_WORDS <<<\"$2\"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                            "_korvan_cli; echo \"${COMPREPLY[*]}\""),
             QStringLiteral("bash"),
             root + QStringLiteral("/usr/share/bash-completion/completions/korvan-cli"),
             QLatin1String(c.line)});
        EXPECT_EQ(bash.output.trimmed(), QLatin1String(c.offered)) << c.line;
    }

    // lintian finds no error (its warnings are listed in docs/DISTRIBUTING.md),
    // and finds the manual pages.
    const ProgramRun lint = RunProgram(QStringLiteral("lintian"),
                                       {QStringLiteral("--fail-on"), QStringLiteral("error"), deb});
    EXPECT_EQ(lint.code, 0) << lint.output.toStdString();
    EXPECT_FALSE(lint.output.contains(QStringLiteral("no-manual-page")))
        << lint.output.toStdString();
    EXPECT_FALSE(lint.output.contains(QStringLiteral("manpage-"))) << lint.output.toStdString();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
