// The client as a user gets it: installed with `cmake --install` into a
// scratch root (DESTDIR), started from an empty folder with a private HOME,
// as a menu or a login would start it. It works in its per-user folder, finds
// its pictures and pages in the installed tree, signs on against the testbed
// and keeps User.dat, the log, data.ini and the banner per user; a folder
// with a skin of its own keeps its pictures. The installed menu entry and the
// start-at-login entry it writes are checked with desktop-file-validate.

#include "core/AnsiCodec.h"
#include "support/E2eClient.h"
#include "support/Keyring.h"
#include "support/NmMock.h"
#include "support/PortalTestbed.h"
#include "support/TestSupport.h"
#include "support/X11Tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const QString kPrefix = QStringLiteral("/usr/local");
const QString kPassword = QStringLiteral("karu2026");

// Window coordinates of what the test clicks (the design's layout).
const QRect kTabNet(0, 402, 67, 63);
const QRect kTabSelf(67, 402, 67, 63);
const QRect kTabFun(134, 402, 67, 63);
const QRect kTabOnline(201, 402, 67, 63);
const QRect kTabWeibo(268, 402, 67, 63);
const QRect kBanner(0, 465, 335, 70);
const QPoint kToolbar[] = {{49, 56}, {106, 56}, {168, 58}, {231, 57}, {294, 57}};
const QPoint kAutoRunBox(126, kPanelTop + 97);

bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The build installed once per test program into a scratch root.
class Installation {
public:
    Installation() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), root_.path());
        const ProgramRun r = RunProgram(
            QStringLiteral("cmake"),
            {QStringLiteral("--install"), buildDir(), QStringLiteral("--prefix"), kPrefix}, env);
        ok_ = r.code == 0;
        log_ = r.output;
    }
    bool ok() const { return ok_; }
    const QString& log() const { return log_; }
    // A path inside the installed tree as the installation names it.
    QString path(const QString& installed) const { return root_.path() + installed; }
    QString program() const { return path(kPrefix + QStringLiteral("/bin/Korvan")); }
    QString shared(const QString& rel) const {
        return path(kPrefix + QStringLiteral("/share/korvan/") + rel);
    }

private:
    QTemporaryDir root_;
    bool ok_ = false;
    QString log_;
};

Installation& installation() {
    static Installation i;
    return i;
}

QImage picture(const QString& path) {
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// The part of a tab's picture the window shows: the content panels cover
// its top rows.
constexpr int kTabCovered = 3;

QRect shownPart(const QRect& tab) {
    return tab.adjusted(0, kTabCovered, 0, 0);
}

// "" when the screen shows exactly that part of the picture, else how it
// differs.
std::string difference(const QImage& shown, const QImage& picture) {
    const QImage expected =
        picture.copy(0, kTabCovered, picture.width(), picture.height() - kTabCovered);
    if (shown.size() != expected.size())
        return QStringLiteral("%1x%2 shown, %3x%4 expected")
            .arg(shown.width())
            .arg(shown.height())
            .arg(expected.width())
            .arg(expected.height())
            .toStdString();
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            differing += shown.pixel(x, y) != expected.pixel(x, y);
    return differing ? std::to_string(differing) + " pixels differ" : std::string();
}

// The installed client, started in `startDir` with one argument (the log on).
class Client {
public:
    Client(QString startDir, QProcessEnvironment env) : startDir_(std::move(startDir)) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("KORVAN_NOTIFIER_JOURNAL"), notices_.filePath("notices.txt"));
        // The desktop's URL opener, first on PATH, only notes what it is asked
        // to open.
        const QString opener = notices_.filePath(QStringLiteral("bin/xdg-open"));
        QDir().mkpath(notices_.filePath(QStringLiteral("bin")));
        QFile script(opener);
        if (script.open(QIODevice::WriteOnly))
            script.write(
                "#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"$(dirname \"$0\")/../opened.txt\"\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("PATH"), notices_.filePath(QStringLiteral("bin")) +
                                               QLatin1Char(':') +
                                               env.value(QStringLiteral("PATH")));
        proc_.setProcessEnvironment(env);
        proc_.setWorkingDirectory(startDir_);
        proc_.setProcessChannelMode(QProcess::ForwardedChannels);
        proc_.start(installation().program(), {QStringLiteral("log")});
    }
    ~Client() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.terminate();
            if (!proc_.waitForFinished(10000))
                proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    bool up() {
        if (!proc_.waitForStarted(10000) || !waitFor([&] { return window() != 0; }))
            return false;
        QThread::msleep(500); // the first paint
        return true;
    }
    // Looked up anew for every action: the window gets a new native window
    // when the web engine first shows in it.
    unsigned long window() const {
        for (const WindowInfo& i : windowsOfPid(proc_.processId()))
            if (i.mapped && i.width == 336 && i.height == 562)
                return i.id;
        return 0;
    }
    void click(QPoint p, int settleMs = 300) const {
        RunProgram(QStringLiteral("xdotool"),
                   {QStringLiteral("mousemove"), QStringLiteral("--window"),
                    QString::number(window()), QString::number(p.x()), QString::number(p.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
        QThread::msleep(settleMs);
    }
    void type(QPoint field, const QString& text) const {
        click(field, 100);
        RunProgram(QStringLiteral("xdotool"),
                   {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }
    // A region of the window as the screen shows it.
    QImage grab(const QRect& r) const {
        const QString geometry = RunProgram(QStringLiteral("xdotool"),
                                            {QStringLiteral("getwindowgeometry"),
                                             QStringLiteral("--shell"), QString::number(window())})
                                     .output;
        const auto value = [&](const char* key) {
            const QRegularExpression re(QLatin1String(key) + QStringLiteral("=(\\d+)"));
            return re.match(geometry).captured(1).toInt();
        };
        const QRect onScreen = r.translated(value("X"), value("Y"));
        QProcess p;
        p.start(QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                 QStringLiteral("%1x%2+%3+%4")
                     .arg(onScreen.width())
                     .arg(onScreen.height())
                     .arg(onScreen.x())
                     .arg(onScreen.y()),
                 QStringLiteral("+repage"), QStringLiteral("png:-")});
        p.waitForFinished(20000);
        return QImage::fromData(p.readAllStandardOutput()).convertToFormat(QImage::Format_RGB32);
    }
    // "" once the tab shows the picture (its handler may first have to start
    // the web engine), else how it still differs after 30 s.
    std::string tabShows(const QRect& tab, const QImage& picture) const {
        std::string differs;
        waitFor(
            [&] {
                differs = difference(grab(shownPart(tab)), picture);
                return differs.empty();
            },
            30000);
        return differs;
    }
    qint64 pid() const { return proc_.processId(); }
    QStringList openedUrls() const {
        return QString::fromUtf8(readFile(notices_.filePath(QStringLiteral("opened.txt"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString notices() const {
        return QString::fromUtf8(readFile(notices_.filePath("notices.txt")));
    }

private:
    QString startDir_;
    QTemporaryDir notices_;
    QProcess proc_;
};

QStringList logLines(const QString& dir) {
    QStringList out;
    QDir d(dir);
    for (const QString& name : d.entryList({QStringLiteral("log*.txt")}))
        for (const QByteArray& raw : readFile(d.filePath(name)).split('\n')) {
            const QString line = AnsiCodec::toUnicode(raw.trimmed());
            if (!line.isEmpty())
                out << line.mid(line.indexOf(QLatin1Char(',')) + 1);
        }
    return out;
}

QString radioScene() {
    return QString::fromUtf8(readFile(sourceDir() + QStringLiteral("/testbed/scenes/demo.ini")));
}

// KARU in reach, and the testbed's portal and servers.
struct Hotspot {
    NmMock nm;
    PortalTestbed portal{PortalAccounts(kPassword)};
    // "" once both run, else why not.
    std::string start() {
        if (!nm.start(radioScene()))
            return nm.error().toStdString();
        nm.exportAddress();
        QString error;
        return portal.start(&error) ? std::string() : error.toStdString();
    }
};

QProcessEnvironment userEnvironment() {
    // The private HOME of this test program (PortalTrust made it); the XDG
    // folders take their defaults under it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    return env;
}

QString home() {
    return qEnvironmentVariable("HOME");
}

} // namespace

TEST(Install, TheTreeAndItsMenuEntry) {
    Installation& inst = installation();
    ASSERT_TRUE(inst.ok()) << inst.log().toStdString();
    EXPECT_TRUE(QFileInfo(inst.program()).isExecutable());
    for (const char* module : {"korvan-webengine.so", "korvan-services.so"})
        EXPECT_TRUE(
            QFileInfo(inst.path(kPrefix + QStringLiteral("/lib/korvan/") + QLatin1String(module)))
                .isFile())
            << module;
    for (const char* rel :
         {"images/Funup.png", "images/watch.png", "html/fun/fun.htm", "html/style.css", "data.ini"})
        EXPECT_TRUE(QFileInfo::exists(inst.shared(QString::fromLatin1(rel)))) << rel;
    EXPECT_TRUE(readFile(inst.shared(QStringLiteral("data.ini"))).contains("\nuserid=\n"));
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage icon(inst.path(
            kPrefix + QStringLiteral("/share/icons/hicolor/%1x%1/apps/korvan.png").arg(size)));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
    }

    const QString entry = inst.path(kPrefix + QStringLiteral("/share/applications/korvan.desktop"));
    const ProgramRun valid = RunProgram(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(valid.code, 0) << valid.output.toStdString();
    const QString text = QString::fromUtf8(readFile(entry));
    for (const QString& line :
         {QStringLiteral("Name=Tessaly"), QStringLiteral("Categories=Network;"),
          QStringLiteral("Icon=korvan"), QStringLiteral("Exec=\"") + kPrefix + "/bin/Korvan\"",
          QStringLiteral("Path=") + kPrefix + QStringLiteral("/share/korvan")})
        EXPECT_TRUE(text.contains(QLatin1Char('\n') + line + QLatin1Char('\n')))
            << line.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nComment=")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nComment[zh_CN]=")));

    // What a distribution expects beside them: the manual pages, the
    // completion and the AppStream entry that names this menu entry.
    for (const char* rel : {"/share/man/man1/Korvan.1.gz", "/share/man/man1/korvan-cli.1.gz",
                            "/share/bash-completion/completions/korvan-cli"})
        EXPECT_TRUE(QFileInfo(inst.path(kPrefix + QLatin1String(rel))).isFile()) << rel;
    const QString metainfo =
        inst.path(kPrefix + QStringLiteral("/share/metainfo/org.example.korvan.metainfo.xml"));
    const ProgramRun appstream =
        RunProgram(QStringLiteral("appstreamcli"),
                   {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    EXPECT_EQ(appstream.code, 0) << appstream.output.toStdString();
    EXPECT_TRUE(readFile(metainfo).contains("<launchable type=\"desktop-id\">korvan.desktop<"));
}

TEST(Install, StartedFromAnEmptyFolderItWorksInThePerUserFolder) {
    ASSERT_TRUE(installation().ok()) << installation().log().toStdString();
    Hotspot hotspot;
    ASSERT_EQ(hotspot.start(), "");

    QTemporaryDir start;
    const QString perUser = home() + QStringLiteral("/.local/share/Korvan");
    Client client(start.path(), userEnvironment());
    ASSERT_TRUE(client.up());

    // The per-user folder, the user's alone.
    ASSERT_TRUE(QFileInfo(perUser).isDir());
    EXPECT_EQ(QFileInfo(perUser).permissions() & QFileDevice::Permissions(0x7077),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Every tab and toolbar icon shows its picture and panel without a box;
    // the design's picture of the selected tab comes from the installed tree.
    for (const QRect& tab : {kTabSelf, kTabFun, kTabOnline, kTabNet})
        client.click(tab.center(), 1000);
    client.click(kTabFun.center(), 1000);
    EXPECT_EQ(client.tabShows(kTabFun,
                              picture(installation().shared(QStringLiteral("images/Funup.png")))),
              "");
    for (const QPoint& icon : kToolbar)
        client.click(icon, 1000);
    // The microblog tab and the banner open their addresses.
    client.click(kTabWeibo.center());
    client.click(kBanner.center());
    EXPECT_TRUE(waitFor([&] { return client.openedUrls().size() == 2; }, 10000))
        << client.openedUrls().join(' ').toStdString();
    EXPECT_EQ(client.notices(), QString());

    // Start at login: the settings panel's box shows that no entry exists
    // yet, so one click writes it.
    client.click(kToolbar[0]);
    client.click(kAutoRunBox);
    const QString autostart = home() + QStringLiteral("/.config/autostart/Korvan.desktop");
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(autostart); }, 20000));
    const QString entry = QString::fromUtf8(readFile(autostart));
    EXPECT_TRUE(entry.contains(QStringLiteral("\nPath=") + perUser + "\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"") + installation().program() + "\"\n"))
        << entry.toStdString();
    const ProgramRun valid = RunProgram(QStringLiteral("desktop-file-validate"), {autostart});
    EXPECT_EQ(valid.code, 0) << valid.output.toStdString();

    // A logon: User.dat, the log, the identity and the banner land per user.
    client.click(kTabNet.center());
    client.type(kEditNumber, kPortalNumberA);
    client.type(kEditPassword, kPassword);
    client.click(kLogon);
    ASSERT_TRUE(waitFor([&] {
        return !logLines(perUser).filter(QStringLiteral("A类用户登录成功")).isEmpty();
    })) << logLines(perUser).join('\n').toStdString();
    EXPECT_TRUE(logLines(perUser).contains(QStringLiteral("=== 程序启动 ===")));
    // The portal browser's engine and the services are the installed modules.
    for (const char* module : {"korvan-webengine.so", "korvan-services.so"})
        EXPECT_TRUE(readFile(QStringLiteral("/proc/%1/maps").arg(client.pid()))
                        .contains(installation()
                                      .path(kPrefix + QStringLiteral("/lib/korvan/") +
                                            QLatin1String(module))
                                      .toUtf8()))
            << module;
    EXPECT_TRUE(waitFor(
        [&] { return readFile(perUser + QStringLiteral("/User.dat")).size() == 43; }, 10000));
    EXPECT_TRUE(
        waitFor([&] { return QFileInfo(perUser + QStringLiteral("/images/ad1.png")).size() > 0; }));
    // The identity is made for the usage report, which may come after the
    // banner.
    const QRegularExpression identity(QStringLiteral("\nuserid=\\{[0-9A-F-]{36}\\}\r?\n"));
    waitFor([&] {
        return identity.match(QString::fromLatin1(readFile(perUser + QStringLiteral("/data.ini"))))
            .hasMatch();
    });
    const QByteArray ini = readFile(perUser + QStringLiteral("/data.ini"));
    // The distributor's channel id came along.
    for (const QByteArray& line :
         readFile(installation().shared(QStringLiteral("data.ini"))).split('\n'))
        if (line.startsWith("channelid=")) {
            EXPECT_TRUE(ini.contains(line + '\n')) << ini.toStdString();
        }
    EXPECT_TRUE(identity.match(QString::fromLatin1(ini)).hasMatch()) << ini.toStdString();
    EXPECT_EQ(client.notices(), QString());
    // Nothing was written where the client was started, nor beside it.
    EXPECT_EQ(QDir(start.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_FALSE(QFileInfo::exists(installation().shared(QStringLiteral("User.dat"))));
}

TEST(Install, AFolderWithItsOwnSkinKeepsIt) {
    ASSERT_TRUE(installation().ok()) << installation().log().toStdString();
    QTemporaryDir skin, data;
    ASSERT_TRUE(QDir(skin.path()).mkdir(QStringLiteral("images")));
    QImage own(kTabFun.size(), QImage::Format_RGB32);
    own.fill(QColor(0xd0, 0x20, 0xa0));
    ASSERT_TRUE(own.save(skin.filePath(QStringLiteral("images/Funup.png"))));

    QProcessEnvironment env = userEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    Client client(skin.path(), env);
    ASSERT_TRUE(client.up());
    client.click(kTabFun.center(), 1000);
    EXPECT_EQ(client.tabShows(kTabFun, own), "");
    // What the skin lacks still comes from the installed pictures.
    client.click(kTabSelf.center(), 1000);
    EXPECT_EQ(client.tabShows(kTabSelf,
                              picture(installation().shared(QStringLiteral("images/Selfup.png")))),
              "");
    EXPECT_EQ(client.notices(), QString());
    // The log stays with the skin; data.ini of the installed copy is per user.
    EXPECT_TRUE(logLines(skin.path()).contains(QStringLiteral("=== 程序启动 ===")));
    EXPECT_TRUE(QFileInfo::exists(data.filePath(QStringLiteral("Korvan/data.ini"))));
}

// After 记住密码 in the installed window, the installed korvan-cli started
// elsewhere (a terminal in another folder) signs on with the number and
// password the window kept, without --dir, and its usage report names the
// same installation as the window's: the channel id of the distributor's
// data.ini and the identity the window made.
TEST(Install, TheCliSignsOnWithTheWindowsNumberAndIdentity) {
    Installation& inst = installation();
    ASSERT_TRUE(inst.ok()) << inst.log().toStdString();
    // A distributor's channel id, so that a report without data.ini ("0")
    // cannot pass for the window's.
    const QString distributed = inst.shared(QStringLiteral("data.ini"));
    QFile out(distributed);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("[info]\nchannelid=CH-29\nuserid=\n");
    out.close();

    Hotspot hotspot;
    ASSERT_EQ(hotspot.start(), "");
    PortalTestbed& portal = hotspot.portal;
    QTemporaryDir data, windowStart, terminal;
    QProcessEnvironment env = userEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    {
        Client window(windowStart.path(), env);
        ASSERT_TRUE(window.up());
        window.type(kEditNumber, kPortalNumberA);
        window.type(kEditPassword, kPassword);
        window.click(kKeepPwd);
        window.click(kLogon);
        ASSERT_TRUE(waitFor([&] { return portal.count(QStringLiteral("POST /quillpost/gather")); }))
            << portal.journal().join('\n').toStdString();
        ASSERT_TRUE(waitFor(
            [&] {
                return readFile(data.filePath(QStringLiteral("Korvan/User.dat"))).endsWith('\1');
            },
            10000));
    }
    ASSERT_TRUE(portal.endSession());

    QProcess cli;
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(terminal.path());
    // A session of its own: no terminal to ask for the password at.
    cli.setChildProcessModifier([] { ::setsid(); });
    cli.start(inst.path(kPrefix + QStringLiteral("/bin/korvan-cli")), {QStringLiteral("logon")});
    ASSERT_TRUE(cli.waitForFinished(120000));
    const QString said = QString::fromUtf8(cli.readAllStandardError());
    EXPECT_EQ(cli.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("signed on as ") + kPortalNumberA))
        << said.toStdString();

    const QList<QByteArray> reports = portal.rawRequests(QStringLiteral("POST /quillpost/gather"));
    ASSERT_EQ(reports.size(), 2) << portal.journal().join('\n').toStdString();
    const auto document = [](const QByteArray& request) {
        return QString::fromUtf8(
            QByteArray::fromPercentEncoding(request.mid(request.indexOf("\r\n\r\n") + 4)));
    };
    const auto element = [](const QString& doc, const char* name) {
        const QString tag = QString::fromLatin1(name);
        return QRegularExpression(QStringLiteral("<%1>([^<]*)</%1>").arg(tag))
            .match(doc)
            .captured(1)
            .toStdString();
    };
    const QString window = document(reports[0]), headless = document(reports[1]);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9A-F-]{36}\\}$"))
                    .match(QString::fromStdString(element(window, "cid")))
                    .hasMatch())
        << window.toStdString();
    EXPECT_EQ(element(window, "channelNo"), "CH-29");
    for (const char* name : {"cid", "channelNo", "beginTime", "mobile"})
        EXPECT_EQ(element(headless, name), element(window, name)) << name;
    // Nothing of the client's in the folders it was started in.
    for (const QTemporaryDir* d : {&windowStart, &terminal})
        EXPECT_EQ(QDir(d->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
}

int main(int argc, char** argv) {
    // The per-user folder under test is the one a session without
    // XDG_DATA_HOME gets.
    return RunE2eTests(argc, argv, false);
}
