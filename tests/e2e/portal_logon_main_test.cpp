// The real Korvan window under Xvfb with the testbed portal, the
// NetworkManager mock and a real keyring, driven like a user with xdotool:
// type the number and password, click the logon button, watch the log, the
// portal's journal and the clock digits on screen, log off both ways,
// restart and find the credentials restored.

#include "core/AnsiCodec.h"
#include "support/Keyring.h"
#include "support/NmMock.h"
#include "support/PortalTestbed.h"
#include "support/TestSupport.h"
#include "support/X11Tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const QString kNumberA = kPortalNumberA;
const QString kNumberB = kPortalNumberB;
// Typed through the keyboard: quotes, a backslash and a closing script tag.
const QString kPassword = QStringLiteral("a\"b'c\\</script>");

// Window coordinates of the controls (the logon and online panels sit at
// 0,72 in the window).
constexpr int kPanelTop = 72;
const QPoint kEditNumber(183, kPanelTop + 39);
const QPoint kEditPassword(183, kPanelTop + 85);
const QPoint kKeepPwd(101, kPanelTop + 118);
const QPoint kLogon(132, kPanelTop + 153);
const QPoint kLogoff(166, kPanelTop + 312);
const QPoint kHelpTab(240, 60);
const QRect kClockDigits(48, kPanelTop + 217, 236, 53);

QStringList accounts() {
    return PortalAccounts(kPassword);
}

QString radioScene() {
    QFile f(sourceDir() + "/testbed/scenes/demo.ini");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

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

int xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args);
}

// The client in a working directory that outlives a restart.
class Client {
public:
    explicit Client(QString dir) : dir_(std::move(dir)) {
        // The skin is found relative to the working folder.
        for (const char* d : {"images", "html"})
            QFile::link(sourceDir() + "/resources/" + d, dir_ + "/" + d);
    }
    ~Client() { quit(); }

    // One argument turns the log on, a second uncovers the portal browser.
    // With stderrToFile the client's error output goes to a file for
    // errorOutput() instead of the test's own.
    void start(const QStringList& args = {"log", "wide"},
               const QList<std::pair<QString, QString>>& extraEnv = {}, bool stderrToFile = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("KORVAN_NOTIFIER_JOURNAL"), dir_ + "/notices.txt");
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_ + "/config");
        for (const auto& [name, value] : extraEnv)
            env.insert(name, value);
        proc_ = std::make_unique<QProcess>();
        proc_->setProcessEnvironment(env);
        proc_->setWorkingDirectory(dir_);
        if (stderrToFile) {
            proc_->setProcessChannelMode(QProcess::SeparateChannels);
            proc_->setStandardOutputFile(QProcess::nullDevice());
            proc_->setStandardErrorFile(dir_ + "/stderr.txt");
        } else {
            proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        }
        width_ = args.size() >= 2 ? 785 : 336;
        proc_->start(buildDir() + "/Korvan", args);
        ASSERT_TRUE(proc_->waitForStarted(10000));
        ASSERT_TRUE(waitFor([&] { return window() != 0; }, 60000));
        QThread::msleep(500); // the first paint
    }
    // The main window as the X server has it, if it is shown.
    std::optional<WindowInfo> windowInfo() const {
        for (const WindowInfo& i : windowsOfPid(proc_->processId()))
            if (i.mapped && i.width == width_ && i.height == 562)
                return i;
        return std::nullopt;
    }
    unsigned long window() const {
        const auto w = windowInfo();
        return w ? w->id : 0;
    }
    QString errorOutput() const {
        QFile f(dir_ + "/stderr.txt");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void quit() {
        if (proc_ && proc_->state() != QProcess::NotRunning) {
            proc_->terminate();
            if (!proc_->waitForFinished(10000))
                proc_->kill();
            proc_->waitForFinished(5000);
        }
    }

    void click(QPoint p) {
        const QString w = QString::number(window());
        xdotool({"mousemove", "--window", w, QString::number(p.x()), QString::number(p.y())});
        xdotool({"click", "1"});
        QThread::msleep(150);
    }
    void type(QPoint field, const QString& text) {
        click(field);
        xdotool({"key", "--clearmodifiers", "ctrl+a", "BackSpace"});
        xdotool({"type", "--delay", "20", text});
    }
    // The clock digits as pixels.
    QByteArray digits() const {
        QProcess p;
        p.start("import", {"-window", QString::number(window()), "-crop",
                           QString("%1x%2+%3+%4")
                               .arg(kClockDigits.width())
                               .arg(kClockDigits.height())
                               .arg(kClockDigits.x())
                               .arg(kClockDigits.y()),
                           "+repage", "rgb:-"});
        p.waitForFinished(20000);
        return p.readAllStandardOutput();
    }

    QStringList log() const {
        QStringList out;
        QDir d(dir_);
        for (const QString& name : d.entryList({"log*.txt"})) {
            QFile f(d.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& raw : f.readAll().split('\n')) {
                const QString line = AnsiCodec::toUnicode(raw.trimmed());
                if (!line.isEmpty())
                    out << line.mid(line.indexOf(',') + 1);
            }
        }
        return out;
    }
    bool logHas(const QString& line) const { return log().contains(line); }
    QString notices() const {
        QFile f(dir_ + "/notices.txt");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QByteArray userDat() const {
        QFile f(dir_ + "/User.dat");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString dir_;
    std::unique_ptr<QProcess> proc_;
    int width_ = 785;
};

// One test's outside world: a fresh radio and portal.
struct World {
    NmMock nm;
    std::unique_ptr<PortalTestbed> portal;
    QTemporaryDir dir;
    Client client{dir.path()};

    explicit World(const QStringList& settings = {}) {
        EXPECT_TRUE(nm.start(radioScene())) << nm.error().toStdString();
        nm.exportAddress();
        portal = std::make_unique<PortalTestbed>(accounts() + settings);
        QString error;
        EXPECT_TRUE(portal->start(&error)) << error.toStdString();
    }
    int nmState() const { return nm.ctl({"state"}).trimmed().toInt(); }
    void logon(const QString& number, const QString& password) {
        client.type(kEditNumber, number);
        client.type(kEditPassword, password);
        client.click(kLogon);
    }
};

bool clockRuns(Client& c) {
    const QByteArray before = c.digits();
    QThread::msleep(2200);
    return !before.isEmpty() && c.digits() != before;
}

} // namespace

TEST(PortalE2E, ClassAThenLogoffThroughThePortalPage) {
    World w;
    w.client.start();
    w.logon(kNumberA, kPassword);
    ASSERT_TRUE(waitFor([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
        << w.client.log().join('\n').toStdString();
    const QByteArray post = w.portal->rawRequest("POST /login.do");
    const QByteArray body = post.mid(post.indexOf("\r\n\r\n") + 4);
    EXPECT_EQ(FormField(body, "username"), kNumberA);
    EXPECT_EQ(FormField(body, "password"), kPassword);
    EXPECT_GE(w.nmState(), 50);
    EXPECT_TRUE(clockRuns(w.client));

    w.client.click(kLogoff);
    ASSERT_TRUE(waitFor([&] { return w.portal->count("GET /logout.do") == 1; }));
    EXPECT_FALSE(w.client.logHas("断开连接"));
    EXPECT_GE(w.nmState(), 50); // the link stays up
    QThread::msleep(1200);
    EXPECT_FALSE(clockRuns(w.client));
    EXPECT_EQ(w.client.notices(), "");
}

TEST(PortalE2E, ClassBClicksThroughTheTermsPages) {
    World w;
    w.client.start();
    w.logon(kNumberB, kPassword);
    ASSERT_TRUE(waitFor([&] {
        return w.portal->count("GET //NewUserLogin") == 1 && w.client.log().endsWith("登录成功");
    })) << w.client.log().join('\n').toStdString();
    const QStringList log = w.client.log();
    for (const char* step : {"B类用户", "B类用户成功", "B类用户确认", "B类用户确认成功"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(step))) << step;
    EXPECT_TRUE(clockRuns(w.client));
}

TEST(PortalE2E, AlreadyOnlineThenLogoffDropsTheLink) {
    World w({"portal.state.signed_on=1"});
    w.client.start();
    w.logon(kNumberA, kPassword);
    ASSERT_TRUE(waitFor([&] {
        const QStringList l = w.client.log();
        return l.size() >= 3 && l.endsWith("登录成功") &&
               l[l.size() - 2] == "webBrowserLogin.LocationURL=http://127.0.0.1:8080/";
    })) << w.client.log().join('\n').toStdString();
    EXPECT_EQ(w.portal->count("POST /login.do"), 0);
    EXPECT_GE(w.nmState(), 50);

    w.client.click(kLogoff);
    ASSERT_TRUE(waitFor([&] { return w.client.logHas("断开连接"); }));
    EXPECT_TRUE(waitFor([&] { return w.nmState() < 50; }, 10000)) << w.nmState();
    EXPECT_EQ(w.portal->count("GET /logout.do"), 0);
}

TEST(PortalE2E, WrongPasswordEndsQuietlyAndTheNextTryWorks) {
    World w;
    w.client.start();
    w.logon(kNumberA, "wrong");
    ASSERT_TRUE(waitFor([&] {
        return w.client.log().endsWith(
            "webBrowserLogin.LocationURL=http://127.0.0.1:8001/showlogin.do?error=1");
    })) << w.client.log().join('\n').toStdString();
    EXPECT_FALSE(w.client.logHas("登录成功"));
    EXPECT_EQ(w.client.notices(), "");
    EXPECT_GE(w.nmState(), 50); // the link is left up

    // The panel is unlocked again: a second try with the right password.
    w.logon(kNumberA, kPassword);
    ASSERT_TRUE(waitFor([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
        << w.client.log().join('\n').toStdString();
}

TEST(PortalE2E, RestartRestoresNumberPasswordAndBox) {
    World w;
    w.client.start();
    w.client.type(kEditNumber, kNumberA);
    w.client.type(kEditPassword, kPassword);
    w.client.click(kKeepPwd);
    w.client.click(kLogon);
    ASSERT_TRUE(waitFor([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
        << w.client.log().join('\n').toStdString();
    // Saved right after the success line.
    ASSERT_TRUE(waitFor([&] { return w.client.userDat().size() == 43; }, 10000));
    QByteArray dat = w.client.userDat();
    EXPECT_EQ(dat[0], 11);
    EXPECT_EQ(dat.mid(1, 11), kNumberA.toLatin1());
    EXPECT_EQ(dat[21], 0); // the password is in the keyring, not in the file
    EXPECT_EQ(dat[42], 1);
    EXPECT_FALSE(dat.contains("script"));
    w.client.click(kLogoff);
    ASSERT_TRUE(waitFor([&] { return w.portal->count("GET /logout.do") == 1; }));
    w.client.quit();

    // A new run: nothing typed, one click.
    w.client.start();
    w.client.click(kLogon);
    ASSERT_TRUE(waitFor([&] { return w.client.log().filter("A类用户登录成功").size() == 2; }))
        << w.client.log().join('\n').toStdString();
    int posts = 0;
    for (const QString& line : w.portal->journal())
        posts += line.endsWith(" POST /login.do");
    EXPECT_EQ(posts, 2);
    // The box came back checked: this logon saved the credentials again.
    QThread::msleep(1000);
    dat = w.client.userDat();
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
        w.client.start(args);
        const auto before = w.client.windowInfo();
        ASSERT_TRUE(before.has_value());
        WindowWatch watch(before->id);
        w.logon(kNumberA, kPassword);
        ASSERT_TRUE(waitFor([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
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

TEST(PortalE2E, TheWebEnginesDiagnosticsStayOffUnlessAsked) {
    // A portal whose certificate nobody trusts and no pin for it: the engine
    // refuses the mobile logon page, which it would report on the terminal.
    QTemporaryDir untrusted;
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        World w({"portal.tls_dir=" + untrusted.path()});
        QList<std::pair<QString, QString>> env;
        if (asked)
            env.append({QStringLiteral("KORVAN_ENGINE_LOG"), QStringLiteral("1")});
        w.client.start({"log"}, env, true);
        w.logon(kNumberA, kPassword);
        ASSERT_TRUE(waitFor([&] {
            return w.client.log().endsWith("webBrowserLogin.LocationURL=about:neterror#https://"
                                           "127.0.0.1:8443//mobilelogin.do");
        })) << w.client.log().join('\n').toStdString();
        w.client.quit();
        const QString out = w.client.errorOutput();
        // The engine's start-up report and Chromium's own log lines.
        EXPECT_EQ(out.contains("qt.webenginecontext"), asked) << out.toStdString();
        EXPECT_EQ(out.contains(QRegularExpression(R"(\[\d+:\d+:\d+/\d+\.\d+:ERROR:)")), asked)
            << out.toStdString();
    }
}

int main(int argc, char** argv) {
    RunOnOwnSessionBus(argc, argv);
    QCoreApplication app(argc, argv);
    PortalTrust::Install();
    qputenv("XDG_DATA_HOME", qgetenv("HOME") + "/.local/share");
    KeyringDaemon keyring;
    QString error;
    if (!keyring.start(&error)) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
