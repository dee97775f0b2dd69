// The real Korvan window under Xvfb with the testbed portal, the
// NetworkManager mock and a real keyring, driven like a user with xdotool:
// type the number and password, click the logon button, watch the log, the
// portal's journal and the clock digits on screen, log off both ways,
// restart and find the credentials restored.

#include "../../bench/KeepOnlineProcess.h"
#include "support/E2eClient.h"
#include "support/PortalTestbed.h"
#include "support/Processes.h"

#include <QFile>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const QString kNumberA = kPortalNumberA;
const QString kNumberB = kPortalNumberB;
// Typed through the keyboard: quotes, a backslash and a closing script tag.
const QString kPassword = QStringLiteral("a\"b'c\\</script>");

// Window coordinates of the controls besides the logon fields (the logon and
// online panels sit at 0,72 in the window).
const QPoint kLogoff(166, kPanelTop + 312);
const QPoint kHelpTab(240, 60);
const QPoint kTabNet(33, 433);
const QRect kClockDigits(48, kPanelTop + 217, 236, 53);

// A fresh radio and portal; the client copy keeps its folder across a restart.
struct World : E2eWorld {
    explicit World(const QStringList& settings = {})
        : E2eWorld(PortalAccounts(kPassword) + settings) {}
    int nmState() const { return nm.ctl({"state"}).trimmed().toInt(); }
    void start() { ASSERT_TRUE(client.start({"log", "wide"})); }
};

// The web engine's renderer processes under the client.
int renderers(qint64 pid) {
    int n = 0;
    for (qint64 p : ProcessTree(pid))
        n += ReadWholeFile(QStringLiteral("/proc/%1/cmdline").arg(p)).contains("--type=renderer");
    return n;
}

bool clockRuns(KorvanCopy& c) {
    const QImage before = c.grab(kClockDigits);
    QThread::msleep(2200);
    return !before.isNull() && c.grab(kClockDigits) != before;
}

} // namespace

TEST(PortalE2E, ClassAThenLogoffThroughThePortalPage) {
    World w;
    w.start();
    w.logon(kNumberA, kPassword);
    ASSERT_TRUE(WaitUntil([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
        << w.client.log().join('\n').toStdString();
    const QByteArray post = w.testbed->rawRequest("POST /login.do");
    const QByteArray body = post.mid(post.indexOf("\r\n\r\n") + 4);
    EXPECT_EQ(FormField(body, "username"), kNumberA);
    EXPECT_EQ(FormField(body, "password"), kPassword);
    EXPECT_GE(w.nmState(), 50);
    EXPECT_TRUE(clockRuns(w.client));

    w.client.click(kLogoff);
    ASSERT_TRUE(WaitUntil([&] { return w.testbed->count("GET /logout.do") == 1; }));
    EXPECT_FALSE(w.client.logHas("断开连接"));
    EXPECT_GE(w.nmState(), 50); // the link stays up
    QThread::msleep(1200);
    EXPECT_FALSE(clockRuns(w.client));
    EXPECT_TRUE(w.client.notices().isEmpty());
}

TEST(PortalE2E, ClassBClicksThroughTheTermsPages) {
    World w;
    w.start();
    w.logon(kNumberB, kPassword);
    ASSERT_TRUE(WaitUntil([&] {
        return w.testbed->count("GET //NewUserLogin") == 1 && w.client.log().endsWith("登录成功");
    })) << w.client.log().join('\n').toStdString();
    const QStringList log = w.client.log();
    for (const char* step : {"B类用户", "B类用户成功", "B类用户确认", "B类用户确认成功"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(step))) << step;
    EXPECT_TRUE(clockRuns(w.client));
}

// In the narrow window nobody sees the portal page. Signed on through the
// terms pages, the client lets the page and its renderer go: the logoff from
// there drops the link and needs only the location. Class A keeps the page,
// whose logout script the logoff runs. Either way the logoff does what it
// always did, and the next logon makes a page again and signs on.
TEST(PortalE2E, TheNarrowWindowKeepsThePortalPageOnlyForItsLogoutScript) {
    for (const bool classA : {false, true}) {
        SCOPED_TRACE(classA ? "class A" : "class B");
        World w;
        ASSERT_TRUE(w.client.start({"log"}));
        const auto window = w.client.windowInfo();
        ASSERT_TRUE(window.has_value());
        w.logon(classA ? kNumberA : kNumberB, kPassword);
        const auto signedOn = [&](int times) {
            return w.client.log().filter(QRegularExpression("登录成功")).size() == times;
        };
        ASSERT_TRUE(WaitUntil([&] { return signedOn(1); }))
            << w.client.log().join('\n').toStdString();
        EXPECT_TRUE(WaitUntil([&] { return (renderers(w.client.pid()) > 0) == classA; }, 10000));
        QThread::msleep(1000); // nothing changes its mind later
        EXPECT_EQ(renderers(w.client.pid()) > 0, classA);
        EXPECT_TRUE(clockRuns(w.client));

        w.client.click(kLogoff);
        if (classA) {
            ASSERT_TRUE(WaitUntil([&] { return w.testbed->count("GET /logout.do") == 1; }));
            EXPECT_FALSE(w.client.logHas("断开连接"));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return w.client.logHas("断开连接"); }));
            EXPECT_TRUE(WaitUntil([&] { return w.nmState() < 50; }, 10000)) << w.nmState();
            EXPECT_EQ(w.testbed->count("GET /logout.do"), 0);
        }
        QThread::msleep(1200);
        EXPECT_FALSE(clockRuns(w.client));

        w.logon(classA ? kNumberA : kNumberB, kPassword);
        ASSERT_TRUE(WaitUntil([&] { return signedOn(2); }))
            << w.client.log().join('\n').toStdString();
        EXPECT_TRUE(clockRuns(w.client));
        EXPECT_TRUE(w.client.notices().isEmpty()) << w.client.notices().join('\n').toStdString();
        const auto after = w.client.windowInfo();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->id, window->id); // a new page never replaces the window
    }
}

TEST(PortalE2E, AlreadyOnlineThenLogoffDropsTheLink) {
    World w({"portal.state.signed_on=1"});
    w.start();
    w.logon(kNumberA, kPassword);
    ASSERT_TRUE(WaitUntil([&] {
        const QStringList l = w.client.log();
        return l.size() >= 3 && l.endsWith("登录成功") &&
               l[l.size() - 2] == "webBrowserLogin.LocationURL=http://127.0.0.1:8080/";
    })) << w.client.log().join('\n').toStdString();
    EXPECT_EQ(w.testbed->count("POST /login.do"), 0);
    EXPECT_GE(w.nmState(), 50);

    w.client.click(kLogoff);
    ASSERT_TRUE(WaitUntil([&] { return w.client.logHas("断开连接"); }));
    EXPECT_TRUE(WaitUntil([&] { return w.nmState() < 50; }, 10000)) << w.nmState();
    EXPECT_EQ(w.testbed->count("GET /logout.do"), 0);
}

// The portal shows its logon page again: the window says the number or
// password was wrong (the narrow window does not show that page), leaves
// the link up and unlocks the panel. Started as root, as the tests run, and
// without the engine's sandbox switch in its environment: the program
// turns the sandbox off itself, or the first web view would end it.
TEST(PortalE2E, WrongPasswordIsNamedAndTheNextTryWorks) {
    World w;
    if (::geteuid() == 0)
        w.client.unsetEnv(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    w.start();
    w.logon(kNumberA, "wrong");
    EXPECT_EQ(w.client.nextNotice(60000), QStringLiteral("warn\t手机号或密码错误！"))
        << w.client.log().join('\n').toStdString();
    EXPECT_TRUE(w.client.log().endsWith(
        "webBrowserLogin.LocationURL=http://127.0.0.1:8001/showlogin.do?error=1"))
        << w.client.log().join('\n').toStdString();
    EXPECT_TRUE(w.client.dismissMessageBox());
    EXPECT_FALSE(w.client.logHas("登录成功"));
    EXPECT_GE(w.nmState(), 50); // the link is left up

    // The panel is unlocked again: a second try with the right password.
    w.logon(kNumberA, kPassword);
    ASSERT_TRUE(WaitUntil([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
        << w.client.log().join('\n').toStdString();
    EXPECT_EQ(w.client.notices().size(), 1) << w.client.notices().join('\n').toStdString();
}

TEST(PortalE2E, RestartRestoresNumberPasswordAndBox) {
    World w;
    w.start();
    w.client.type(kEditNumber, kNumberA);
    w.client.type(kEditPassword, kPassword);
    w.client.click(kKeepPwd);
    w.client.click(kLogon);
    ASSERT_TRUE(WaitUntil([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
        << w.client.log().join('\n').toStdString();
    // Saved right after the success line.
    ASSERT_TRUE(WaitUntil([&] { return w.client.read("User.dat").size() == 43; }, 10000));
    QByteArray dat = w.client.read("User.dat");
    EXPECT_EQ(dat[0], 11);
    EXPECT_EQ(dat.mid(1, 11), kNumberA.toLatin1());
    EXPECT_EQ(dat[21], 0); // the password is in the keyring, not in the file
    EXPECT_EQ(dat[42], 1);
    EXPECT_FALSE(dat.contains("script"));
    w.client.click(kLogoff);
    ASSERT_TRUE(WaitUntil([&] { return w.testbed->count("GET /logout.do") == 1; }));
    w.client.quit();

    // A new run: nothing typed, one click.
    w.start();
    w.client.click(kLogon);
    ASSERT_TRUE(WaitUntil([&] { return w.client.log().filter("A类用户登录成功").size() == 2; }))
        << w.client.log().join('\n').toStdString();
    int posts = 0;
    for (const QString& line : w.testbed->journal())
        posts += line.endsWith(" POST /login.do");
    EXPECT_EQ(posts, 2);
    // The box came back checked: this logon saved the credentials again.
    QThread::msleep(1000);
    dat = w.client.read("User.dat");
    ASSERT_EQ(dat.size(), 43);
    EXPECT_EQ(dat[42], 1);
    EXPECT_EQ(dat.mid(1, 11), kNumberA.toLatin1());
}

TEST(PortalE2E, TheWindowKeepsItsNativeWindowWhenTheWebEngineStarts) {
    // A window manager, a taskbar or the guard of a second copy hold the
    // window by its X id: starting the portal browser, or a content page's
    // browser, must not replace it.
    for (const QStringList& args : {QStringList{"log"}, QStringList{"log", "wide"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        World w;
        ASSERT_TRUE(w.client.start(args));
        const auto before = w.client.windowInfo();
        ASSERT_TRUE(before.has_value());
        WindowWatch watch(before->id);
        w.logon(kNumberA, kPassword);
        ASSERT_TRUE(WaitUntil([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
            << w.client.log().join('\n').toStdString();
        w.client.click(kHelpTab);
        QThread::msleep(3000); // the help page's browser starts and shows
        const auto after = w.client.windowInfo();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->id, before->id);
        EXPECT_EQ(QPoint(after->x, after->y), QPoint(before->x, before->y));
        EXPECT_EQ(watch.events().join(' ').toStdString(), "");
    }
}

// The web engine comes from a module beside the program, loaded at the first
// page. Without it the window still runs: the Help page says why instead,
// and a logon ends in a message that says why, before anything reaches the
// portal's form.
TEST(PortalE2E, WithoutItsWebEngineModuleTheWindowRunsAndALogonSaysWhy) {
    World w;
    ASSERT_TRUE(QFile::remove(w.client.path("korvan-webengine.so")));
    w.start();
    w.client.click(kHelpTab);
    QThread::msleep(1000);
    ASSERT_TRUE(w.client.windowInfo().has_value());
    w.client.click(kTabNet);
    w.logon(kNumberA, kPassword);
    ASSERT_TRUE(WaitUntil([&] {
        return w.client.notices().join('\n').contains(QStringLiteral("找不到网页引擎模块"));
    })) << w.client.notices().join('\n').toStdString()
        << "\n"
        << w.client.log().join('\n').toStdString();
    EXPECT_EQ(w.testbed->count("POST /login.do"), 0);
    EXPECT_TRUE(w.client.windowInfo().has_value());
}

TEST(PortalE2E, TheWebEnginesDiagnosticsStayOffUnlessAsked) {
    // A portal whose certificate nobody trusts and no pin for it: the engine
    // refuses the mobile logon page, which it would report on the terminal.
    QTemporaryDir untrusted;
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        World w({"portal.tls_dir=" + untrusted.path()});
        if (asked)
            w.client.setEnv(QStringLiteral("KORVAN_ENGINE_LOG"), QStringLiteral("1"));
        w.client.captureErrorOutput();
        ASSERT_TRUE(w.client.start({"log"}));
        w.logon(kNumberA, kPassword);
        ASSERT_TRUE(WaitUntil([&] {
            return w.client.log().endsWith("webBrowserLogin.LocationURL=about:neterror#https://"
                                           "127.0.0.1:8443//mobilelogin.do");
        })) << w.client.log().join(QChar(10)).toStdString()
            << w.client.errorOutput().toStdString();
        w.client.quit();
        const QString out = w.client.errorOutput();
        // Chromium's own log lines. The engine's start-up report stays off
        // even when asked: Qt WebEngine would crash writing it for a program
        // without a GL context.
        EXPECT_FALSE(out.contains("qt.webenginecontext")) << out.toStdString();
        // Nor the engine's notes that it draws in software, as it was asked.
        EXPECT_FALSE(out.contains("No suitable graphics backend")) << out.toStdString();
        EXPECT_FALSE(out.contains("initialized from a plugin")) << out.toStdString();
        EXPECT_EQ(out.contains(QRegularExpression(R"(\[\d+:\d+:\d+/\d+\.\d+:ERROR:)")), asked)
            << out.toStdString();
    }
}

// One session, two faces: a window started beside a keep-online of the
// user's that is online shows the online panel, its clock running; its 下线
// pauses keep-online (which then stays logged off), and its 登录 has
// keep-online sign on again instead of a second logon.
TEST(PortalE2E, TheWindowBesideARunningKeepOnline) {
    World w;
    QTemporaryDir keepDir, runtime;
    KeepOnlineProcess keep(keepDir.path(), runtime.path(), 1, kPassword.toUtf8());
    ASSERT_TRUE(WaitUntil([&] {
        return keep.signedOn() >= 0 && keep.err().contains("signed on;");
    })) << keep.err().toStdString();
    w.client.setEnv("XDG_RUNTIME_DIR", runtime.path());
    w.start();
    EXPECT_TRUE(clockRuns(w.client));
    EXPECT_EQ(w.testbed->count("POST /login.do"), 1);

    w.client.click(kLogoff);
    ASSERT_TRUE(WaitUntil([&] { return w.testbed->count("GET /logout.do") == 1; }))
        << keep.err().toStdString();
    ASSERT_TRUE(WaitUntil([&] {
        keep.signedOn();
        return keep.err().contains("paused by the user");
    }));
    QThread::msleep(2500); // past two intervals
    EXPECT_EQ(w.testbed->count("POST /login.do"), 1);
    EXPECT_FALSE(clockRuns(w.client));

    w.client.click(kLogon);
    ASSERT_TRUE(WaitUntil([&] { return w.testbed->count("POST /login.do") == 2; }))
        << keep.err().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return clockRuns(w.client); }, 20000));
    EXPECT_TRUE(w.client.logHas("keep-online 登录: keep-online signs on again"))
        << w.client.log().join('\n').toStdString();
}

int main(int argc, char** argv) {
    return RunE2eTests(argc, argv);
}
