// korvan-cli against the testbed portal, the NetworkManager mock and a real
// keyring: the exit statuses of logon, logoff and status; keep-online signing
// on again after the portal ends the session and after KARU goes and comes
// back, stopping on a refused password, ending cleanly on SIGTERM; the
// status socket kept from another user; and the password kept out of argv,
// the environment, files, the log and core dumps.

#include "BuildInfo.h"
#include "support/BusDaemon.h"
#include "support/CaptureServer.h"
#include "support/Keyring.h"
#include "support/NmMock.h"
#include "support/OperationLog.h"
#include "support/OtherUser.h"
#include "support/PortalTestbed.h"
#include "support/Processes.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const QString kNumberA = kPortalNumberA;
const QString kNumberB = kPortalNumberB;
// Blanks inside and a quote: taken from standard input as typed.
const QString kPassword = QStringLiteral("Kv7f3a Q9c'pw");
const QString kLogonPage =
    QStringLiteral("http://127.0.0.1:8001/showlogin.do?wlanuserip=127.0.0.1");

QString radioScene(bool karu) {
    QString scene = NmMock::DemoScene();
    if (!karu)
        scene.replace("ssid = KARU\n", "ssid = KARU-closed\n");
    return scene;
}

// The program, copied as an installed copy would lie: its data.ini and the
// banner of the post-logon routine land beside it, not in the build tree.
QString cliProgram() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath("korvan-cli");
        QFile::copy(buildDir() + "/korvan-cli", p);
        QFile::copy(buildDir() + "/korvan-webengine.so", dir.filePath("korvan-webengine.so"));
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return p;
    }();
    return path;
}

struct CliResult {
    int code = -1;
    QString out, err;
};

// korvan-cli as a process of its own session, so that it never finds the
// terminal the tests may run in (it would ask for the password there).
class Cli {
public:
    // dir: the --dir to give, none when empty; startDir: the folder it is
    // started in, the test's own when empty.
    Cli(const QString& dir, const QString& runtime, const QStringList& args,
        const QProcessEnvironment& extra = {}, const QString& program = cliProgram(),
        const QString& startDir = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert(extra);
        p_.setProcessEnvironment(env);
        p_.setChildProcessModifier([] { ::setsid(); });
        if (!startDir.isEmpty())
            p_.setWorkingDirectory(startDir);
        // The folder goes after the command; without one there is nothing to add it to.
        p_.start(program,
                 args.isEmpty() || dir.isEmpty() ? args : args + QStringList{"--dir", dir});
    }
    ~Cli() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(5000);
        }
    }
    void input(const QByteArray& bytes) {
        p_.write(bytes);
        p_.closeWriteChannel();
    }
    qint64 pid() const { return p_.processId(); }
    // Everything it said on stderr so far.
    QString err() {
        p_.waitForReadyRead(50);
        err_ += QString::fromUtf8(p_.readAllStandardError());
        return err_;
    }
    bool waitForErr(const QString& text, int times = 1, int timeoutMs = 60000) {
        return WaitFor([&] { return err().count(text) >= times || !running(); }, timeoutMs) &&
               err().count(text) >= times;
    }
    bool running() const { return p_.state() != QProcess::NotRunning; }
    // The exit status once it ended within the limit; -1 otherwise.
    int finish(int timeoutMs = 120000) {
        if (!p_.waitForFinished(timeoutMs))
            return -1;
        err();
        out_ = QString::fromUtf8(p_.readAllStandardOutput());
        return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
    }
    int terminate(int timeoutMs = 30000) {
        ::kill(static_cast<pid_t>(pid()), SIGTERM);
        return finish(timeoutMs);
    }
    const QString& out() const { return out_; }

private:
    QProcess p_;
    QString err_, out_;
};

// One test's outside world: a radio, a portal, a folder for User.dat and the
// log, a runtime folder for keep-online's socket.
struct World {
    NmMock nm;
    PortalTestbed portal;
    QTemporaryDir dir, runtime;

    explicit World(const QStringList& settings = {}, bool karu = true,
                   const QStringList& nmOptions = {})
        : portal(PortalAccounts(kPassword) + settings) {
        EXPECT_TRUE(nm.start(radioScene(karu), nmOptions)) << nm.error().toStdString();
        nm.exportAddress();
        QString error;
        EXPECT_TRUE(portal.start(&error)) << error.toStdString();
    }
    std::unique_ptr<Cli> start(const QStringList& args, const QByteArray& input = {},
                               const QProcessEnvironment& extra = {}) {
        auto cli = std::make_unique<Cli>(dir.path(), runtime.path(), args, extra);
        cli->input(input);
        return cli;
    }
    CliResult run(const QStringList& args, const QByteArray& input = {},
                  const QProcessEnvironment& extra = {}) {
        auto cli = start(args, input, extra);
        CliResult r;
        r.code = cli->finish();
        r.out = cli->out();
        r.err = cli->err();
        return r;
    }
    CliResult logon(const QString& number, const QString& password = kPassword) {
        return run({"logon", "--number", number, "--password-stdin", "--log"},
                   password.toUtf8() + "\n");
    }
    int nmState() const { return nm.ctl({"state"}).trimmed().toInt(); }
};

QJsonObject json(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

// The web engine module is found beside the program, then under
// ../lib/<multiarch>/korvan; one that is missing, not a library, built for
// another interface or put there by another user is an error that names the
// file and says why, nothing of the refused module runs (its constructor
// leaves a marker), and nothing reaches the portal's logon form.
TEST(CliExitStatus, AMissingForeignOrPlantedWebEngineModuleFailsTheLogonSayingWhy) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const QString foreign = buildDir() + "/tests/foreign_engine_module.so";
    const QString planted = buildDir() + "/tests/planted_engine_module.so";
    enum Place { kBeside, kLib };
    struct Case {
        const char* name;
        QString module; // copied into place; empty: none
        QByteArray contents;
        Place place;
        uid_t owner; // of the module, or of its folder when ownFolder
        bool ownFolder;
        const char* says;
        bool runs; // the module's own code runs
    } cases[] = {
        {"missing", {}, {}, kBeside, 0, false, "找不到网页引擎模块：", false},
        {"not a library",
         {},
         "not an ELF file",
         kBeside,
         0,
         false,
         "网页引擎模块无法加载：",
         false},
        {"another interface",
         foreign,
         {},
         kBeside,
         0,
         false,
         "网页引擎模块与程序版本不符：",
         false},
        {"another interface in lib",
         foreign,
         {},
         kLib,
         0,
         false,
         "网页引擎模块与程序版本不符：",
         false},
        {"planted beside",
         planted,
         {},
         kBeside,
         nobody->pw_uid,
         false,
         "网页引擎模块不可信",
         false},
        {"planted in lib", planted, {}, kLib, nobody->pw_uid, false, "网页引擎模块不可信", false},
        {"in a folder of another user",
         planted,
         {},
         kLib,
         nobody->pw_uid,
         true,
         "网页引擎模块不可信",
         false},
        // The marker works: the same module, the user's own, is loaded (and
        // then gives no view).
        {"the user's own", planted, {}, kLib, 0, false, "浏览器控件不可用", true},
    };
    for (const Case& c : cases) {
        World w;
        QTemporaryDir folder;
        const QString bin = folder.filePath("bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        const QString program = bin + "/korvan-cli";
        ASSERT_TRUE(QFile::copy(buildDir() + "/korvan-cli", program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString moduleDir =
            c.place == kBeside
                ? bin
                : QDir::cleanPath(bin + "/" + QString::fromUtf8(build::ModuleFromProgram));
        ASSERT_TRUE(QDir().mkpath(moduleDir));
        const QString module = moduleDir + "/korvan-webengine.so";
        if (!c.module.isEmpty()) {
            ASSERT_TRUE(QFile::copy(c.module, module)) << c.name;
        } else if (!c.contents.isEmpty()) {
            QFile f(module);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.contents);
        }
        if (c.owner != 0) {
            const QString owned = c.ownFolder ? moduleDir : module;
            ASSERT_EQ(::chown(QFile::encodeName(owned).constData(), c.owner, nobody->pw_gid), 0)
                << c.name;
        }
        const QString marker = folder.filePath("module-ran");
        QProcessEnvironment env;
        env.insert("KORVAN_MODULE_MARKER", marker);
        Cli cli(w.dir.path(), w.runtime.path(), {"logon", "--number", kNumberA, "--password-stdin"},
                env, program);
        cli.input(kPassword.toUtf8() + "\n");
        EXPECT_EQ(cli.finish(), 1) << c.name << "\n" << cli.err().toStdString();
        EXPECT_TRUE(cli.err().contains(QString::fromUtf8(c.says))) << c.name << "\n"
                                                                   << cli.err().toStdString();
        if (!c.module.isEmpty() && !c.runs) {
            EXPECT_TRUE(cli.err().contains(module)) << c.name << "\n" << cli.err().toStdString();
        }
        EXPECT_EQ(QFileInfo::exists(marker), c.runs) << c.name;
        EXPECT_EQ(w.portal.count("POST /login.do"), 0) << c.name;
    }
}

// No system bus, or a bus without NetworkManager: the message names what is
// missing (the window's notice, then the outcome), not the KARU network.
TEST(CliExitStatus, WithoutNetworkManagerTheMessageNamesIt) {
    BusDaemon bare;
    QString error;
    ASSERT_TRUE(bare.start(&error)) << error.toStdString();
    World w;
    const struct {
        const char* name;
        QString bus;
    } cases[] = {
        {"no system bus", "unix:path=" + w.dir.filePath("no-bus")},
        {"a bus without NetworkManager", bare.address()},
    };
    for (const auto& c : cases) {
        QProcessEnvironment env;
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", c.bus);
        const CliResult r = w.run({"logon", "--number", kNumberA, "--password-stdin"},
                                  kPassword.toUtf8() + "\n", env);
        EXPECT_EQ(r.code, 1) << c.name << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("没有找到网络管理服务（NetworkManager）！")))
            << c.name << "\n"
            << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("NetworkManager was not found")))
            << c.name << "\n"
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("KARU信号"))) << c.name;
    }
    EXPECT_EQ(w.portal.count("POST /login.do"), 0);
}

TEST(CliExitStatus, Logon) {
    struct Case {
        const char* name;
        QStringList settings;
        bool karu;
        QStringList nmFault; // nm-mock-ctl arguments
        QString number, password;
        int code;
        const char* says;
    } cases[] = {
        {"class A", {}, true, {}, kNumberA, kPassword, 0, "signed on as 13800138000"},
        {"class B", {}, true, {}, kNumberB, kPassword, 0, "signed on as 13900139000"},
        {"wrong password",
         {},
         true,
         {},
         kNumberA,
         "nope",
         5,
         "the portal refused the number or password"},
        {"no KARU in reach", {}, false, {}, kNumberA, kPassword, 3, "附近没有可用的KARU信号！"},
        {"link refused",
         {},
         true,
         {"fail", "ActivateConnection", "org.freedesktop.NetworkManager.UnknownConnection"},
         kNumberA,
         kPassword,
         4,
         "连接KARU网络失败！"},
        {"portal down",
         {"portal.down=1"},
         true,
         {},
         kNumberA,
         kPassword,
         6,
         "the portal did not answer"},
    };
    for (const Case& c : cases) {
        World w(c.settings, c.karu);
        if (!c.nmFault.isEmpty())
            w.nm.ctl(c.nmFault);
        const CliResult r = w.logon(c.number, c.password);
        EXPECT_EQ(r.code, c.code) << c.name << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << c.name << "\n"
                                                               << r.err.toStdString();
        EXPECT_EQ(w.portal.count("POST /login.do"), c.code == 0 || c.code == 5 ? 1 : 0) << c.name;
    }
}

TEST(CliExitStatus, TheLogonWritesTheWindowsLogLines) {
    World w;
    ASSERT_EQ(w.logon(kNumberA).code, 0);
    const QStringList log = OperationLog::MessagesIn(w.dir.path());
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), "开始连接KARU网络");
    EXPECT_TRUE(log.contains("验证用户名与密码完成"));
    EXPECT_TRUE(log.contains("A类用户登录成功https://127.0.0.1:8443//mobilelogin.do"));
    // The post-logon routine ran: banner, microblog link, usage report.
    EXPECT_EQ(w.portal.count("POST /quillpost/gather"), 1);
}

TEST(CliExitStatus, StatusAndLogoff) {
    World w;
    struct Step {
        const char* name;
        std::function<void()> before;
        QStringList args;
        int code;
        const char* says;
    } steps[] = {
        {"status before the logon: link down, KARU in reach",
         [] {},
         {"status"},
         4,
         "link:         down"},
        {"status once signed on",
         [&] { ASSERT_EQ(w.logon(kNumberA).code, 0); },
         {"status"},
         0,
         "probe page:   online"},
        {"status after the portal ended the session",
         [&] { ASSERT_TRUE(w.portal.endSession()); },
         {"status"},
         7,
         "intercepted by the portal (http://127.0.0.1:8001/showlogin.do"},
        {"logoff through the portal's page",
         [&] { ASSERT_EQ(w.logon(kNumberA).code, 0); },
         {"logoff"},
         0,
         "signed off at the portal"},
        {"status after the logoff", [] {}, {"status"}, 7, "keep-online:  not running"},
    };
    for (const Step& s : steps) {
        s.before();
        const CliResult r = w.run(s.args);
        EXPECT_EQ(r.code, s.code) << s.name << "\n" << r.err.toStdString();
        EXPECT_TRUE((r.out + r.err).contains(QString::fromUtf8(s.says)))
            << s.name << "\n"
            << r.out.toStdString() << r.err.toStdString();
    }
    EXPECT_EQ(w.portal.count("GET /logout.do"), 1);
    EXPECT_EQ(w.nmState(), 70); // the portal's logout leaves the link up

    const CliResult j = w.run({"status", "--json"});
    const QJsonObject o = json(j.out);
    EXPECT_EQ(o["signal"].toInt(), 70);
    EXPECT_EQ(o["signal_level"].toInt(), 3);
    EXPECT_EQ(o["link"].toString(), "up");
    EXPECT_EQ(o["probe"].toString(), "intercepted");
    EXPECT_EQ(o["probe_location"].toString(), kLogonPage);
    EXPECT_TRUE(o["keep_online"].isNull());
    // A probe site that does not answer while the link is up.
    QProcessEnvironment probeGone;
    QTemporaryDir endpoints;
    QFile f(endpoints.filePath("endpoints.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[endpoints]\nProbeUrl=http://127.0.0.1:9\n");
    f.close();
    probeGone.insert("KORVAN_ENDPOINTS", f.fileName());
    EXPECT_EQ(w.run({"status"}, {}, probeGone).code, 6);
}

TEST(CliExitStatus, LogoffWithoutThePortalDropsTheLink) {
    World w({"portal.down=1"});
    ASSERT_EQ(w.logon(kNumberA).code, 6); // connected, then no portal
    ASSERT_EQ(w.nmState(), 70);
    const CliResult drop = w.run({"logoff", "--log"});
    EXPECT_EQ(drop.code, 0) << drop.err.toStdString();
    EXPECT_TRUE(drop.err.contains("dropped the wireless link"));
    EXPECT_EQ(w.nmState(), 20);
    EXPECT_TRUE(OperationLog::MessagesIn(w.dir.path()).contains("断开连接"));
    const CliResult again = w.run({"logoff"});
    EXPECT_EQ(again.code, 4) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains("could not drop the wireless link"));
}

TEST(CliExitStatus, StatusOutOfReach) {
    World w({}, false);
    const CliResult r = w.run({"status", "--json"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(json(r.out)["signal"].toInt(), 0);
    EXPECT_EQ(json(r.out)["link"].toString(), "down");

    // Without a session's runtime folder (a root shell, cron): no note of Qt's
    // about it.
    QProcessEnvironment noRuntimeFolder;
    noRuntimeFolder.insert("XDG_RUNTIME_DIR", "");
    const CliResult bare = w.run({"status"}, {}, noRuntimeFolder);
    EXPECT_EQ(bare.code, 3);
    EXPECT_FALSE(bare.err.contains("XDG_RUNTIME_DIR")) << bare.err.toStdString();
}

// The probe is answered by whoever is on the hotspot: its Location and the
// reason it failed reach the terminal with their control characters escaped,
// and a Location too large for libcurl is named as too large.
TEST(CliExitStatus, StatusShowsAProbesHostileAnswerEscaped) {
    World w;
    CaptureServer probe;
    QString error;
    ASSERT_TRUE(probe.start(&error)) << error.toStdString();
    QTemporaryDir endpoints;
    QFile f(endpoints.filePath("endpoints.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[endpoints]\nProbeUrl=" + probe.url("").toUtf8() + "\n");
    f.close();
    QProcessEnvironment env;
    env.insert("KORVAN_ENDPOINTS", f.fileName());

    const QByteArray hostile = "http://evil.test/\x1b]0;owned\x07\x1b[2J\xe2\x80\xae!";
    const QString shown = QStringLiteral("http://evil.test/\\x1B]0;owned\\x07\\x1B[2J\\u202E!");
    probe.enqueue(CaptureServer::Answer(
        CaptureServer::Response("HTTP/1.1 302 Found", "", {"Location: " + hostile})));
    CliResult r = w.run({"status"}, {}, env);
    EXPECT_TRUE(r.out.contains("intercepted by the portal (" + shown + ")")) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QChar(0x1B)) || r.out.contains(QChar(0x202E)));

    probe.enqueue(CaptureServer::Answer(
        CaptureServer::Response("HTTP/1.1 302 Found", "", {"Location: " + hostile})));
    r = w.run({"status", "--json"}, {}, env);
    EXPECT_EQ(json(r.out)["probe_location"].toString(), shown);

    probe.enqueue(CaptureServer::Answer(CaptureServer::Response(
        "HTTP/1.1 302 Found", "", {"Location: /" + QByteArray(1024 * 1024, 'l')})));
    r = w.run({"status"}, {}, env);
    EXPECT_TRUE(r.out.contains("probe page:   no answer (the answer is too large"))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("Out of memory"));
}

// --dir is held to the window's rule for its start folder: a folder others may
// write to (where another user could make the day's log first) or another
// user's folder is refused before anything is read or written there.
TEST(CliUsage, DirMustBeTheUsersOwnAndPrivate) {
    QTemporaryDir runtime;
    OtherUser other;
    struct Case {
        const char* what;
        mode_t mode;
        bool othersFolder;
    } cases[] = {
        {"writable by all, sticky as /tmp", 01777, false},
        {"writable by the group", 0770, false},
        {"another user's", 0755, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.othersFolder && !other.ok()) {
            std::cout << "skipped: " << other.why().toStdString() << std::endl;
            continue;
        }
        QTemporaryDir dir;
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), c.mode), 0);
        if (c.othersFolder) {
            ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), other.uid(), other.gid()),
                      0);
        }
        Cli cli(dir.path(), runtime.path(),
                {"logon", "--number", "138", "--password-stdin", "--remember", "--log"});
        cli.input("pw\n");
        EXPECT_EQ(cli.finish(), 2);
        EXPECT_TRUE(cli.err().contains("is not a folder of yours that only you may write to"))
            << cli.err().toStdString();
        EXPECT_EQ(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }
}

// Without --dir, korvan-cli works where the window would, started in the
// same folder: the per-user folder, or a folder of the user's alone that
// holds images/ (a copy of the client unpacked there). Each folder's User.dat
// keeps another number, as the window's 记住密码 wrote it, and the logon
// signs on with the one of the folder the window would use.
TEST(CliFolder, WithoutDirTheNumberIsTheOneTheWindowKept) {
    const auto userDat = [](const QString& folder, const QString& number) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QByteArray record(43, '\0');
        record[0] = static_cast<char>(number.size());
        record.replace(1, number.size(), number.toLatin1());
        record[42] = 1; // 记住密码
        QFile f(folder + "/User.dat");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(record);
    };
    const struct {
        const char* name;
        bool images;
        mode_t mode;
        const QString& number;
    } cases[] = {
        {"an empty folder (a terminal in the home folder)", false, 0700, kNumberA},
        {"a copy's folder, the user's alone", true, 0755, kNumberB},
        {"a copy's folder that the group may write to", true, 0775, kNumberA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        QTemporaryDir data, start;
        userDat(data.filePath("Korvan"), kNumberA);
        userDat(start.path(), kNumberB);
        if (c.images) {
            ASSERT_TRUE(QDir(start.path()).mkdir("images"));
        }
        ASSERT_EQ(::chmod(QFile::encodeName(start.path()).constData(), c.mode), 0);
        QProcessEnvironment env;
        env.insert("XDG_DATA_HOME", data.path());
        Cli cli({}, w.runtime.path(), {"logon", "--password-stdin"}, env, cliProgram(),
                start.path());
        cli.input(kPassword.toUtf8() + "\n");
        EXPECT_EQ(cli.finish(), 0) << cli.err().toStdString();
        EXPECT_TRUE(cli.err().contains("signed on as " + c.number)) << cli.err().toStdString();
    }
}

// Where the window runs on in its start folder, korvan-cli names the folder
// it cannot make and ends: User.dat and the log go nowhere else.
TEST(CliFolder, APerUserFolderThatCannotBeMadeEndsTheCommand) {
    QTemporaryDir runtime, start;
    QFile notAFolder(start.filePath("data-home"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    QProcessEnvironment env;
    env.insert("XDG_DATA_HOME", notAFolder.fileName());
    Cli cli({}, runtime.path(), {"logon", "--number", kNumberA, "--password-stdin", "--log"}, env,
            cliProgram(), start.path());
    cli.input(kPassword.toUtf8() + "\n");
    EXPECT_EQ(cli.finish(), 1) << cli.err().toStdString();
    EXPECT_TRUE(cli.err().contains("cannot work in " + notAFolder.fileName() + "/Korvan"))
        << cli.err().toStdString();
    EXPECT_EQ(QDir(start.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"data-home"});
}

TEST(CliUsage, BadArgumentsAndMissingCredentialsExitWithTwo) {
    QTemporaryDir dir, runtime;
    struct Case {
        QStringList args;
        QByteArray input;
        const char* says;
    } cases[] = {
        {{}, {}, "no command given"},
        {{"dance"}, {}, "unknown command \"dance\""},
        {{"logon", "--number", "12ab"}, {}, "--number takes 1 to 20 digits"},
        {{"logon", "--number", "123456789012345678901"}, {}, "--number takes 1 to 20 digits"},
        {{"status", "--number", "1"}, {}, "--number does not apply to status"},
        {{"keep-online", "--interval", "0"}, {}, "--interval takes whole seconds"},
        {{"logon", "--frobnicate"}, {}, "unknown option --frobnicate"},
        {{"logon", "--number", "138", "hunter2"}, {}, "a password is never given as an argument"},
        {{"logon"}, {}, "no number: give --number N"},
        {{"logon", "--number", "138"}, {}, "no password for 138"},
        {{"logon", "--number", "138", "--password-stdin"}, {}, "standard input ended"},
        {{"logon", "--number", "138", "--password-stdin"},
         "123456789012345678901\n",
         "more than 20 characters"},
    };
    for (const Case& c : cases) {
        Cli cli(dir.path(), runtime.path(), c.args);
        cli.input(c.input);
        const QString name = c.args.join(' ');
        EXPECT_EQ(cli.finish(), 2) << name.toStdString();
        EXPECT_TRUE(cli.err().contains(QString::fromUtf8(c.says))) << cli.err().toStdString();
        EXPECT_FALSE(cli.err().contains("hunter2"));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("User.dat")));
    Cli help(dir.path(), runtime.path(), {"--help"});
    EXPECT_EQ(help.finish(), 0);
    EXPECT_TRUE(help.out().contains("Exit status:"));
}

TEST(KeepOnline, SignsOnAgainAfterTheSessionEndsAndAfterKaruComesBack) {
    World w;
    auto keep = w.start(
        {"keep-online", "--number", kNumberA, "--password-stdin", "--interval", "1", "--log"},
        kPassword.toUtf8() + "\n");
    // The link was down at the start: its first sign-on.
    ASSERT_TRUE(keep->waitForErr("the wireless link is down; signing on\n"))
        << keep->err().toStdString();
    ASSERT_TRUE(keep->waitForErr("signed on; checking")) << keep->err().toStdString();
    EXPECT_FALSE(keep->err().contains("again")) << keep->err().toStdString();
    EXPECT_EQ(w.portal.count("POST /login.do"), 1);

    // The portal ends the session.
    ASSERT_TRUE(w.portal.endSession());
    ASSERT_TRUE(keep->waitForErr("the portal intercepts the probe page; signing on again"));
    ASSERT_TRUE(keep->waitForErr("signed on again")) << keep->err().toStdString();
    EXPECT_EQ(w.portal.count("POST /login.do"), 2);

    // KARU goes and comes back: the link dropped, the portal session lives on.
    w.nm.ctl({"out-of-reach", "KARU"});
    ASSERT_TRUE(keep->waitForErr("no KARU network in reach")) << keep->err().toStdString();
    w.nm.ctl({"in-reach", "KARU"});
    ASSERT_TRUE(keep->waitForErr("signed on again", 2)) << keep->err().toStdString();
    EXPECT_EQ(w.nmState(), 70);
    EXPECT_EQ(w.portal.count("POST /login.do"), 2);

    // Status sees it running.
    const CliResult status = w.run({"status", "--json"});
    EXPECT_EQ(status.code, 0);
    const QJsonObject k = json(status.out)["keep_online"].toObject();
    EXPECT_EQ(k["pid"].toInteger(), keep->pid());
    EXPECT_EQ(k["interval_s"].toInt(), 1);
    EXPECT_TRUE(k["online_s"].isDouble());
    EXPECT_TRUE(k["last_decision"].toString().startsWith("signed on again"));
    EXPECT_EQ(k["attempts_last_hour"].toInt(), 3);

    // One per user.
    const CliResult second = w.run({"keep-online", "--number", kNumberA, "--password-stdin"});
    EXPECT_EQ(second.code, 1);
    EXPECT_TRUE(second.err.contains("another keep-online already runs"));

    // SIGTERM ends it cleanly, without logging off.
    EXPECT_EQ(keep->terminate(), 0);
    EXPECT_TRUE(keep->err().contains("ends on a stop signal"));
    EXPECT_EQ(w.portal.count("GET /logout.do"), 0);
    EXPECT_EQ(w.nmState(), 70);
    // Each decision is a line of the log too.
    const QStringList log = OperationLog::MessagesIn(w.dir.path());
    EXPECT_EQ(log.filter("keep-online: signed on; checking").size(), 1);
    EXPECT_EQ(log.filter("keep-online: signed on again").size(), 2);
    EXPECT_EQ(log.filter("keep-online: no KARU network in reach").size(), 1);
    EXPECT_TRUE(log.contains("A类用户登录成功https://127.0.0.1:8443//mobilelogin.do"));
}

TEST(KeepOnline, SignsOnAgainWhenTheSessionTimesOut) {
    World w({"portal.session_s=3"});
    auto keep = w.start({"keep-online", "--number", kNumberB, "--password-stdin", "--interval", "1",
                         "--logoff-on-exit"},
                        kPassword.toUtf8() + "\n");
    ASSERT_TRUE(keep->waitForErr("signed on again")) << keep->err().toStdString();
    EXPECT_GE(w.portal.count("POST /login.do"), 2);
    EXPECT_TRUE(keep->err().contains("the portal intercepts the probe page; signing on again"));
    // Asked to, it logs off as it ends: the class B flow ends on a page
    // without the logout script, so through the portal's logon page.
    EXPECT_EQ(keep->terminate(), 0) << keep->err().toStdString();
    EXPECT_TRUE(keep->err().contains("signed off at the portal"));
    EXPECT_EQ(w.portal.count("GET /logout.do"), 1);
}

TEST(KeepOnline, ARefusedPasswordStopsIt) {
    World w;
    auto keep = w.start(
        {"keep-online", "--number", kNumberA, "--password-stdin", "--interval", "1"}, "wrong\n");
    EXPECT_EQ(keep->finish(60000), 5) << keep->err().toStdString();
    EXPECT_TRUE(
        keep->err().contains("the portal refused the number or password; keep-online stops"));
    EXPECT_EQ(w.portal.count("POST /login.do"), 1);
}

// A banner that drips one byte every 5 s holds the post-logon routine for
// its 30 s at most; a SIGTERM meanwhile ends keep-online at once, and the
// half picture is gone.
TEST(KeepOnline, EndsPromptlyOnSigtermWhileTheBannerDrips) {
    World w({"content.fault=banner-drip"});
    const QDir images(QFileInfo(cliProgram()).absolutePath() + "/images");
    ASSERT_TRUE(images.exists() || QDir().mkpath(images.path()));
    auto keep =
        w.start({"keep-online", "--number", kNumberA, "--password-stdin", "--interval", "5"},
                kPassword.toUtf8() + "\n");
    // Reading its stderr also lets the password out to it.
    ASSERT_TRUE(WaitFor(
        [&] {
            keep->err();
            return w.portal.count("GET /banner.png") == 1 || !keep->running();
        },
        60000))
        << keep->err().toStdString();
    QThread::msleep(1500); // the picture's head came, the first bytes drip
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(keep->terminate(10000), 0) << keep->err().toStdString();
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_TRUE(keep->err().contains("ends on a stop signal")) << keep->err().toStdString();
    EXPECT_EQ(images.entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(w.portal.count("POST /quillpost/gather"), 0) << "nothing after the stop";
    QDir(images.path()).removeRecursively();
}

namespace {

// Another user's process listening where keep-online's socket may be, and
// answering every connection with a report of its own, terminal escapes
// included.
class ForeignListener {
public:
    static constexpr const char* kSpoof = "SPOOFED-BY-ANOTHER-USER";

    // Makes `folder` first when given (as that user, mode 0700).
    ForeignListener(const test::OtherUser& user, const QString& socketPath,
                    const QString& folder = {}) {
        const QByteArray path = QFile::encodeName(socketPath);
        const QByteArray dir = QFile::encodeName(folder);
        const QByteArray answer =
            QByteArray("{\"pid\":1,\"online_s\":5,\"last_decision\":\"\\u001b[2J\\u001b]0;") +
            kSpoof + "\\u0007 all well\",\"last_decision_at\":\"\\u009b31m\"}\n";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Between fork and exit: system calls only.
            if (!user.become())
                ::_exit(2);
            if (!dir.isEmpty() && ::mkdir(dir.constData(), 0700) != 0)
                ::_exit(3);
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (s < 0 ||
                ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(s, 8) != 0)
                ::_exit(4);
            [[maybe_unused]] const ssize_t w = ::write(ready[1], "1", 1);
            for (;;) {
                const int c = ::accept(s, nullptr, nullptr);
                if (c < 0)
                    continue;
                [[maybe_unused]] const ssize_t n = ::write(c, answer.constData(), answer.size());
                ::close(c);
            }
        }
        ::close(ready[1]);
        char b = 0;
        listening_ = pid_ > 0 && ::read(ready[0], &b, 1) == 1;
        ::close(ready[0]);
    }
    ~ForeignListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool listening() const { return listening_; }

private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

// A folder anyone may make entries in, like /tmp.
QString sharedFolder(const QTemporaryDir& dir) {
    ::chmod(QFile::encodeName(dir.path()).constData(), 01777);
    return dir.path();
}

} // namespace

// Another user gets in first: at the socket path of older clients, at the
// fallback folder's name, or in a runtime folder that is not private.
// keep-online starts or refuses saying why; status never shows their text.
TEST(StatusSocket, AnotherUsersListenerIsNeverBelieved) {
    test::OtherUser other;
    if (!other.ok())
        GTEST_SKIP() << "no second user: " << other.why().toStdString();
    World w;
    const QString uid = QString::number(::geteuid());
    struct Case {
        const char* name;
        bool runtimeDir;     // XDG_RUNTIME_DIR set (to a shared folder)
        QString socket;      // where they listen, under the shared folder
        QString folder;      // what they make first, under the shared folder
        const char* refusal; // keep-online's and status's reason; null: it starts
    } cases[] = {
        {"the old fallback path", false, "korvan-keep-online-" + uid, {}, nullptr},
        {"the fallback folder, taken", false, "korvan-" + uid + "/keep-online", "korvan-" + uid,
         "belongs to another user"},
        {"a runtime folder anyone may write to",
         true,
         "korvan-keep-online",
         {},
         "is held by another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir shared;
        const QString root = sharedFolder(shared);
        ForeignListener theirs(other, root + "/" + c.socket,
                               c.folder.isEmpty() ? QString() : root + "/" + c.folder);
        ASSERT_TRUE(theirs.listening());
        QProcessEnvironment env;
        env.insert("TMPDIR", root);
        const QString runtime = c.runtimeDir ? root : QString();

        Cli keep(w.dir.path(), runtime,
                 {"keep-online", "--number", kNumberA, "--password-stdin", "--interval", "1"}, env);
        keep.input(kPassword.toUtf8() + "\n");
        if (c.refusal) {
            EXPECT_EQ(keep.finish(60000), 1) << keep.err().toStdString();
            EXPECT_TRUE(keep.err().contains(c.refusal)) << keep.err().toStdString();
        } else {
            ASSERT_TRUE(keep.waitForErr("keep-online")) << keep.err().toStdString();
            ASSERT_TRUE(keep.running()) << keep.err().toStdString();
        }
        EXPECT_FALSE(keep.err().contains(ForeignListener::kSpoof));

        for (const QStringList& args : {QStringList{"status"}, QStringList{"status", "--json"}}) {
            Cli status(w.dir.path(), runtime, args, env);
            status.finish();
            const QString shown = status.out() + status.err();
            EXPECT_FALSE(shown.contains(ForeignListener::kSpoof)) << shown.toStdString();
            EXPECT_FALSE(shown.contains(QChar(0x1b))) << shown.toStdString();
            if (c.refusal) {
                EXPECT_TRUE(status.err().contains(c.refusal)) << shown.toStdString();
                EXPECT_TRUE(status.out().contains(args.size() == 1 ? "keep-online:  not running"
                                                                   : "\"keep_online\":null"))
                    << shown.toStdString();
            } else {
                EXPECT_TRUE(status.out().contains(QString::number(keep.pid())))
                    << shown.toStdString();
            }
        }
        if (!c.refusal) {
            EXPECT_EQ(keep.terminate(), 0) << keep.err().toStdString();
        }
    }
}

namespace {

// The password's bytes as a program could have written them.
bool holdsPassword(const QByteArray& bytes) {
    const QByteArray utf16(reinterpret_cast<const char*>(kPassword.utf16()), kPassword.size() * 2);
    return bytes.contains(kPassword.toUtf8()) || bytes.contains(utf16) ||
           bytes.contains(QByteArray("Kv7f3a"));
}

QStringList filesHoldingPassword(const QString& root) {
    QStringList hits;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).size() < 64 * 1024 * 1024 && holdsPassword(ReadWholeFile(path)))
            hits << path;
    }
    return hits;
}

// Runs korvan-cli on a terminal of its own; types `typed` after the prompt.
// Returns the exit status and everything the terminal showed.
int onTerminal(const QStringList& args, const QByteArray& typed, QByteArray* shown) {
    QList<QByteArray> raw;
    for (const QString& a : QStringList{cliProgram()} + args)
        raw << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& a : raw)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return -1;
    bool answered = false;
    const QDeadlineTimer deadline(120000);
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 200) > 0) {
            char buffer[512];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break; // the program closed its terminal
            shown->append(buffer, n);
        }
        if (!answered && shown->contains("Password for ")) {
            [[maybe_unused]] const ssize_t w = ::write(master, typed.constData(), typed.size());
            answered = true;
        }
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(Password, NeverInArgvEnvironmentFilesOrTheLog) {
    KeyringDaemon keyring;
    QString error;
    ASSERT_TRUE(keyring.start(&error)) << error.toStdString();
    World w;

    // Kept in the Secret Service on request; User.dat keeps the number only.
    const CliResult first =
        w.run({"logon", "--number", kNumberA, "--password-stdin", "--remember", "--log"},
              kPassword.toUtf8() + "\n");
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    const QByteArray userDat = ReadWholeFile(w.dir.filePath("User.dat"));
    ASSERT_EQ(userDat.size(), 43);
    EXPECT_EQ(userDat.mid(1, 11), kNumberA.toLatin1());
    EXPECT_EQ(userDat[42], 1);

    // Keep-online takes number and password from there: nothing on its
    // command line, in its environment or its helpers'.
    ASSERT_TRUE(w.portal.endSession());
    auto keep = w.start({"keep-online", "--interval", "1", "--log"});
    ASSERT_TRUE(keep->waitForErr("signed on; checking")) << keep->err().toStdString();
    EXPECT_EQ(w.portal.count("POST /login.do"), 2);
    const QList<qint64> tree = ProcessTree(keep->pid());
    EXPECT_GT(tree.size(), 1); // the web engine's helpers too
    for (qint64 pid : tree) {
        EXPECT_FALSE(holdsPassword(ReadWholeFile(QStringLiteral("/proc/%1/cmdline").arg(pid))))
            << pid;
        EXPECT_FALSE(holdsPassword(ReadWholeFile(QStringLiteral("/proc/%1/environ").arg(pid))))
            << pid;
    }
    EXPECT_EQ(keep->terminate(), 0);
    EXPECT_FALSE(holdsPassword(keep->err().toUtf8()));

    // The prompt at a terminal: echo off, so the terminal never shows it.
    QTemporaryDir other;
    QByteArray shown;
    EXPECT_EQ(onTerminal({"logon", "--number", kNumberB, "--dir", other.path(), "--log"},
                         kPassword.toUtf8() + "\n", &shown),
              0)
        << shown.toStdString();
    EXPECT_TRUE(shown.contains("Password for 13900139000: "));
    EXPECT_TRUE(shown.contains("signed on as 13900139000"));
    EXPECT_FALSE(holdsPassword(shown));

    // No file the runs wrote holds it: the folders, the program's, the
    // runtime folder, the home with the web engine's profile and caches.
    for (const QString& root : {w.dir.path(), other.path(), w.runtime.path(),
                                QFileInfo(cliProgram()).path(), QDir::homePath()})
        EXPECT_EQ(filesHoldingPassword(root), QStringList()) << root.toStdString();
    EXPECT_FALSE(OperationLog::MessagesIn(w.dir.path()).isEmpty());
}

// Both programs turn core dumps off before they hold a password: the
// kernel then gives the files of their /proc folder to root, which a
// program run as another user shows (korvan-cli meanwhile waits for the
// password on its standard input).
TEST(Password, NeverInACoreDump) {
    test::OtherUser other;
    if (!other.ok())
        GTEST_SKIP() << "no second user: " << other.why().toStdString();
    QTemporaryDir programs, theirs;
    ASSERT_EQ(::chmod(QFile::encodeName(programs.path()).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs.path()).constData(), other.uid(), other.gid()), 0);
    for (const QString name : {"korvan-cli", "Korvan"}) {
        SCOPED_TRACE(name.toStdString());
        const QString program = programs.filePath(name);
        ASSERT_TRUE(QFile::copy(buildDir() + "/" + name, program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", theirs.path());
        env.remove("XDG_RUNTIME_DIR");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(theirs.path());
        p.setChildProcessModifier([&other] {
            ::setsid();
            if (!other.become())
                ::_exit(126);
        });
        p.start(program, name == "Korvan"
                             ? QStringList{}
                             : QStringList{"logon", "--number", "138", "--password-stdin"});
        ASSERT_TRUE(p.waitForStarted());
        const QString proc = QStringLiteral("/proc/%1").arg(p.processId());
        // Running as the other user, its /proc entries root's.
        const bool guarded = WaitFor(
            [&] {
                struct stat st {};
                const QByteArray status = ReadWholeFile(proc + "/status");
                return ::stat(QFile::encodeName(proc + "/status").constData(), &st) == 0 &&
                       st.st_uid == 0 &&
                       status.contains("\nUid:\t" + QByteArray::number(other.uid()) + "\t");
            },
            30000);
        EXPECT_TRUE(guarded) << ReadWholeFile(proc + "/status").toStdString();
        p.kill();
        p.waitForFinished(10000);
    }
}

// What NetworkManager and logind say brings keep-online's round forward: with
// the interval at 5 min, each event is one look at once, and a sign-on where
// one is needed.
TEST(KeepOnlineEvents, EachEventIsOneRoundAtOnce) {
    World w({}, true, {"--logind"});
    auto keep = w.start(
        {"keep-online", "--number", kNumberA, "--password-stdin", "--interval", "300", "--log"},
        kPassword.toUtf8() + "\n");
    ASSERT_TRUE(keep->waitForErr("signed on; checking every 5 min")) << keep->err().toStdString();
    // The stand-in has logind: nothing said about it.
    EXPECT_FALSE(keep->err().contains("logind")) << keep->err().toStdString();
    const auto looks = [&] { return keep->err().count("; looking now"); };
    struct Step {
        const char* name;
        std::function<void()> act;
        const char* cause; // the round's first line
        const char* then;  // what it decided
        int logons;        // POST /login.do so far
    } steps[] = {
        {"KARU fades",
         [&] {
             w.nm.ctl({"out-of-reach", "KARU"});
         },
         "NetworkManager reports the link down; looking now", "no KARU network in reach", 1},
        {"KARU back in reach",
         [&] {
             w.nm.ctl({"in-reach", "KARU"});
         },
         "KARU is in reach again; looking now", "signed on again", 1},
        {"the session ended, another program connects",
         [&] {
             w.portal.endSession();
             w.nm.ctl({"activate"});
         },
         "the wireless link came up; looking now", "signed on again", 2},
        {"the session ended, NetworkManager finds the portal",
         [&] {
             w.portal.endSession();
             w.nm.ctl({"connectivity", "portal"});
         },
         "NetworkManager reports a portal; looking now", "signed on again", 3},
        {"the session ended in sleep, the machine wakes",
         [&] {
             w.nm.ctl({"sleep"});
             w.portal.endSession();
             w.nm.ctl({"wake"});
         },
         "the machine woke from sleep; looking now", "signed on again", 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = looks();
        const int decided = keep->err().count(step.then);
        step.act();
        ASSERT_TRUE(keep->waitForErr(step.then, decided + 1, 30000)) << keep->err().toStdString();
        QThread::msleep(1500); // and no second round
        EXPECT_EQ(looks(), before + 1) << keep->err().toStdString();
        EXPECT_TRUE(keep->err().contains(step.cause)) << keep->err().toStdString();
        EXPECT_EQ(w.portal.count("POST /login.do"), step.logons);
    }
    EXPECT_EQ(keep->terminate(), 0);
}

// The user's logoff and logon go through a running keep-online of theirs:
// it stays logged off however long and whatever NetworkManager says, until
// the user signs on again.
TEST(KeepOnlineEvents, TheUsersLogoffPausesItUntilTheyLogOnAgain) {
    World w({}, true, {"--logind"});
    auto keep = w.start(
        {"keep-online", "--number", kNumberA, "--password-stdin", "--interval", "1", "--log"},
        kPassword.toUtf8() + "\n");
    ASSERT_TRUE(keep->waitForErr("signed on; checking every 1 s")) << keep->err().toStdString();

    const CliResult logoff = w.run({"logoff"});
    EXPECT_EQ(logoff.code, 0) << logoff.err.toStdString();
    EXPECT_TRUE(logoff.err.contains("keep-online logs off and pauses until you sign on again"))
        << logoff.err.toStdString();
    EXPECT_TRUE(logoff.err.contains("logged off; keep-online is paused until you sign on again"));
    EXPECT_TRUE(keep->waitForErr("paused by the user: logged off"));
    EXPECT_EQ(w.portal.count("GET /logout.do"), 1);
    // Past two intervals, with the machine waking: no sign-on.
    w.nm.ctl({"wake"});
    w.nm.ctl({"connectivity", "portal"});
    QThread::msleep(2500);
    EXPECT_EQ(w.portal.count("POST /login.do"), 1);
    EXPECT_FALSE(keep->err().contains("looking now")) << keep->err().toStdString();
    const CliResult status = w.run({"status"});
    EXPECT_TRUE(status.out.contains("paused by the user")) << status.out.toStdString();
    EXPECT_TRUE(json(w.run({"status", "--json"}).out)["keep_online"].toObject()["paused"].toBool());

    // A logon asks it to sign on again: no password needed here.
    const CliResult logon = w.run({"logon"});
    EXPECT_EQ(logon.code, 0) << logon.err.toStdString();
    EXPECT_TRUE(logon.err.contains("keep-online signs on again")) << logon.err.toStdString();
    EXPECT_TRUE(logon.err.contains("signed on again")) << logon.err.toStdString();
    EXPECT_EQ(w.portal.count("POST /login.do"), 2);
    EXPECT_FALSE(
        json(w.run({"status", "--json"}).out)["keep_online"].toObject()["paused"].toBool());

    // Paused again, and resumed as keep-online's own option says.
    EXPECT_EQ(w.run({"logoff"}).code, 0);
    const CliResult resume = w.run({"keep-online", "--resume"});
    EXPECT_EQ(resume.code, 0) << resume.err.toStdString();
    EXPECT_EQ(w.portal.count("POST /login.do"), 3);
    // Not paused: nothing to resume, it says it is signed on.
    const CliResult again = w.run({"keep-online", "--resume"});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains("keep-online is signed on")) << again.err.toStdString();
    EXPECT_EQ(keep->terminate(), 0);
    // Without keep-online, --resume has nobody to ask.
    const CliResult none = w.run({"keep-online", "--resume"});
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(none.err.contains("no keep-online of yours runs"));
}

// The system bus (NetworkManager with it) stopped and started again where
// it was: keep-online goes on by its timer meanwhile and hears the new one.
// Without logind it says so once.
TEST(KeepOnlineEvents, ARestartedSystemBusIsHeardAgain) {
    QTemporaryDir busDir;
    const QString socket = busDir.filePath("system_bus_socket");
    World w({}, true, {"--socket", socket});
    QProcessEnvironment env;
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket);
    auto keep =
        w.start({"keep-online", "--number", kNumberA, "--password-stdin", "--interval", "300"},
                kPassword.toUtf8() + "\n", env);
    ASSERT_TRUE(keep->waitForErr("signed on; checking")) << keep->err().toStdString();
    EXPECT_EQ(keep->err().count("no logind on the system bus"), 1);
    w.nm.stop();
    ASSERT_TRUE(keep->waitForErr("lost the system bus", 1, 20000)) << keep->err().toStdString();
    ASSERT_TRUE(w.nm.start(radioScene(true), {"--socket", socket})) << w.nm.error().toStdString();
    // The new NetworkManager has the link down: keep-online signs on.
    ASSERT_TRUE(keep->waitForErr("the system bus is back", 1, 20000)) << keep->err().toStdString();
    ASSERT_TRUE(keep->waitForErr("signed on again", 1, 60000)) << keep->err().toStdString();
    // And its signals are heard.
    w.nm.ctl({"out-of-reach", "KARU"});
    ASSERT_TRUE(keep->waitForErr("NetworkManager reports the link down; looking now", 1, 20000))
        << keep->err().toStdString();
    EXPECT_EQ(keep->err().count("no logind on the system bus"), 1);
    EXPECT_EQ(keep->terminate(), 0);
}

int main(int argc, char** argv) {
    RunOnOwnSessionBus(argc, argv);
    PortalTrust::Install();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
