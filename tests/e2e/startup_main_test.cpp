// The real Korvan program under Xvfb: the single-instance guard, the window
// width chosen by the command line, and the ways the program ends.

#include "support/TestSupport.h"
#include "support/X11Tools.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

using namespace korvan;

namespace {

const QString kGuardedTitle = QStringLiteral("Meridel无线宽带(Wlan)");

QString korvanPath() {
    return test::buildDir() + QStringLiteral("/Korvan");
}

// Another program's window with the given title: this test binary itself,
// started with --show-window.
class TitleHolder {
public:
    explicit TitleHolder(const QString& title) {
        proc_.setProcessChannelMode(QProcess::ForwardedChannels);
        proc_.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--show-window"), title});
        proc_.waitForStarted();
        window_ = test::waitForWindowOfPid(proc_.processId(), 30000);
    }
    ~TitleHolder() {
        proc_.terminate();
        if (!proc_.waitForFinished(5000))
            proc_.kill();
        proc_.waitForFinished(2000);
    }
    bool shown() const { return window_.has_value(); }

private:
    QProcess proc_;
    std::optional<test::WindowInfo> window_;
};

// Started from a folder without a skin, the client works in its per-user
// folder, here a temporary one.
struct Korvan {
    test::ScopedWorkingDir cwd;
    QTemporaryDir dataHome;
    QString perUser = dataHome.path() + QStringLiteral("/Korvan");
    QProcess proc;
    QString notices = cwd.path() + QStringLiteral("/notices.txt");

    void start(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("KORVAN_NOTIFIER_JOURNAL"), notices);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
        proc.setProcessEnvironment(env);
        proc.setWorkingDirectory(cwd.path());
        proc.setProcessChannelMode(QProcess::ForwardedChannels);
        proc.start(korvanPath(), args);
        ASSERT_TRUE(proc.waitForStarted(10000));
    }
    ~Korvan() {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    QByteArray noticesText() const {
        QFile f(notices);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::optional<test::WindowInfo> waitForWindow(int timeoutMs = 30000) {
        return test::waitForWindowOfPid(proc.processId(), timeoutMs);
    }
};

} // namespace

TEST(Guard, RefusesBesideAnotherProgramsWindowWithThatExactTitle) {
    TitleHolder holder(kGuardedTitle);
    ASSERT_TRUE(holder.shown());
    Korvan k;
    k.start({QStringLiteral("log-me")}); // one argument would enable the log
    const auto box = k.waitForWindow();
    ASSERT_TRUE(box.has_value());
    EXPECT_NE(box->width, 336);                       // the message box, not the main window
    EXPECT_EQ(box->title, QStringLiteral("Tessaly")); // the application's title, nothing added
    EXPECT_EQ(k.noticesText(), QByteArray("message\t") + "程序已经运行！" + "\n");
    test::sendCloseRequest(box->id); // the user dismisses the box
    ASSERT_TRUE(k.proc.waitForFinished(30000));
    EXPECT_EQ(k.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(k.proc.exitCode(), 0);
    // Nothing was logged: no file at all appeared in the working directory,
    // and no per-user folder was made.
    EXPECT_EQ(QDir(k.cwd.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("notices.txt")});
    EXPECT_FALSE(QFileInfo::exists(k.perUser));
}

TEST(Guard, ASimilarTitleDoesNotCountAndTheWidthFollowsTheArguments) {
    TitleHolder holder(kGuardedTitle + QStringLiteral(" 2"));
    ASSERT_TRUE(holder.shown());
    const std::pair<QStringList, int> cases[] = {
        {{}, 336},
        {{QStringLiteral("a")}, 336},
        {{QStringLiteral("a"), QStringLiteral("b")}, 785},
    };
    for (const auto& [args, width] : cases) {
        Korvan k;
        k.start(args);
        const auto w = k.waitForWindow();
        ASSERT_TRUE(w.has_value()) << args.size();
        EXPECT_EQ(w->title, QStringLiteral("Tessaly"));
        EXPECT_EQ(w->width, width) << args.size() << " arguments";
        EXPECT_EQ(w->height, 562);
        EXPECT_TRUE(k.noticesText().isEmpty());
        // A close request (keyboard shortcut, taskbar) ends the program with 0.
        test::sendCloseRequest(w->id);
        ASSERT_TRUE(k.proc.waitForFinished(30000));
        EXPECT_EQ(k.proc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(k.proc.exitCode(), 0);
        // The start line reaches the log only when an argument was given.
        const QStringList logs = QDir(k.perUser).entryList({QStringLiteral("log*.txt")});
        EXPECT_EQ(logs.size(), args.isEmpty() ? 0 : 1);
    }
}

TEST(Lifecycle, SessionEndQuitsWithExitCodeZero) {
    Korvan k;
    k.start({});
    ASSERT_TRUE(k.waitForWindow().has_value());
    k.proc.terminate(); // what the session manager sends as the user signs out
    ASSERT_TRUE(k.proc.waitForFinished(30000));
    EXPECT_EQ(k.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(k.proc.exitCode(), 0);
}

TEST(Lifecycle, NoGraphicalSessionIsAClearErrorAndNonZeroExit) {
    test::ScopedWorkingDir cwd;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(korvanPath(), {});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_NE(p.exitCode(), 0);
    // Neither an X server nor a Wayland compositor: the message names both.
    const QByteArray said = p.readAllStandardError();
    EXPECT_TRUE(said.contains("cannot open the X display")) << said.toStdString();
    EXPECT_TRUE(said.contains("no Wayland compositor")) << said.toStdString();
}

int main(int argc, char** argv) {
    if (argc >= 3 && QByteArray(argv[1]) == "--show-window") {
        QApplication app(argc, argv);
        QWidget w;
        w.setWindowTitle(QString::fromUtf8(argv[2]));
        w.resize(200, 100);
        w.show();
        return app.exec();
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
