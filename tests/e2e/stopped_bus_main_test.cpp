// The real Korvan under Xvfb while the system bus takes connections and
// answers nothing (the NetworkManager mock's bus daemon stopped): the window
// appears within the limits of the start-up's WLAN operations and logs their
// failures, answers a click on a tab at once, and a logon click ends in the
// no-signal notice within the limits of its four signal readings. With its
// session bus stopped the window still appears and answers.

#include "platform/linux/NmWlanApi.h"
#include "support/BusDaemon.h"
#include "support/NmMock.h"
#include "support/TestSupport.h"
#include "support/X11Tools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const qint64 kLimit = NmWlanApi::kOperationLimit.count();
// Window coordinates of the controls: the content panels sit at 0,72.
const QPoint kTabNet(33, 433);
const QPoint kConfig(49, 56);
const QPoint kEditNumber(183, 72 + 39);
const QPoint kLogon(132, 72 + 153);
const QRect kContent(0, 72, 334, 333);

// Waits until done() holds; the time it took, or -1 past timeoutMs.
qint64 waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return -1;
        QThread::msleep(20);
    }
    return t.elapsed();
}

int xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args);
}

class Client {
public:
    Client() {
        QProcess::execute(sourceDir() + QStringLiteral("/scripts/lay-out-resources"),
                          {cwd.path(), buildDir()});
    }
    ~Client() {
        proc.kill();
        proc.waitForFinished(5000);
    }
    void start(const QString& systemBus, const QString& sessionBus = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBus);
        if (!sessionBus.isEmpty())
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);
        env.insert(QStringLiteral("KORVAN_NOTIFIER_JOURNAL"), cwd.path() + "/notices.txt");
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), cwd.path() + "/config");
        proc.setProcessEnvironment(env);
        proc.setWorkingDirectory(cwd.path());
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(buildDir() + QStringLiteral("/Korvan"), {QStringLiteral("log")});
    }
    unsigned long window() const {
        for (const WindowInfo& i : windowsOfPid(proc.processId()))
            if (i.mapped && i.width == 336)
                return i.id;
        return 0;
    }
    QStringList log() const {
        const QStringList files = QDir(cwd.path()).entryList({QStringLiteral("log*.txt")});
        QFile f(cwd.path() + QLatin1Char('/') + files.value(0));
        QStringList lines;
        if (!files.isEmpty() && f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    lines << QString::fromLocal8Bit(line.trimmed()).section(',', 1);
        return lines;
    }
    QByteArray notices() const {
        QFile f(cwd.path() + "/notices.txt");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void click(QPoint p) {
        xdotool({"mousemove", "--window", QString::number(window()), QString::number(p.x()),
                 QString::number(p.y()), "click", "1"});
    }
    QByteArray pixels(const QRect& r) const {
        QProcess p;
        p.start("import",
                {"-window", QString::number(window()), "-crop",
                 QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
                 "+repage", "rgb:-"});
        p.waitForFinished(20000);
        return p.readAllStandardOutput();
    }

    ScopedWorkingDir cwd;
    QProcess proc;
};

// How long a click on the settings tab takes to show on screen; -1 when it
// never does.
qint64 tabAnswersIn(Client& k) {
    const QByteArray before = k.pixels(kContent);
    k.click(kConfig);
    return waitFor([&] { return k.pixels(kContent) != before; }, 10000);
}

TEST(StoppedSystemBus, TheWindowAppearsAndAnswersAndALogonEndsWithNoSignal) {
    NmMock mock;
    ASSERT_TRUE(mock.start(NmMock::DemoScene())) << mock.error().toStdString();
    ASSERT_TRUE(mock.pauseBus());

    Client k;
    k.start(mock.address());
    // Start-up's WLAN operations: the interface's name and GUID, the first
    // signal reading; each gives up at its limit. The rest of the start
    // takes a few seconds of its own.
    const qint64 appeared = waitFor([&] { return k.window() != 0; }, 3 * kLimit + 15000);
    ASSERT_GE(appeared, 0) << "no window";
    const QString failed = QStringLiteral("GetSignal WlanOpenHandle Error1460");
    EXPECT_EQ(k.log().filter(failed).size(), 3) << k.log().join('\n').toStdString();
    QThread::msleep(300); // the first paint

    // A tab answers within a second: nothing outside the process holds the
    // window now (the next signal reading is some 15 s away).
    const qint64 answered = tabAnswersIn(k);
    EXPECT_GE(answered, 0) << "the tab never answered";
    EXPECT_LT(answered, 1000);

    // Logon: four signal readings, each failing at its limit, then the notice.
    k.click(kTabNet);
    QThread::msleep(300);
    k.click(kEditNumber);
    xdotool({"type", "--delay", "20", "13800138000"});
    k.click(kLogon);
    const QByteArray noSignal = QByteArray("warn\t") + "附近没有可用的KARU信号！" + "\n";
    const qint64 ended = waitFor([&] { return k.notices() == noSignal; }, 4 * kLimit + 10000);
    EXPECT_GE(ended, 0) << k.notices().toStdString();
    EXPECT_LT(ended, 4 * kLimit + 2000);
    EXPECT_EQ(k.log().filter(failed).size(), 7);
}

TEST(StoppedSessionBus, TheWindowAppearsWithinTheSecretStoresLimitAndAnswers) {
    // Qt's accessibility bridge reaches the session bus when the first
    // widget shows, and would wait for this one for ever.
    NmMock mock;
    ASSERT_TRUE(mock.start(NmMock::DemoScene())) << mock.error().toStdString();
    BusDaemon session;
    QString error;
    ASSERT_TRUE(session.start(&error)) << error.toStdString();
    ASSERT_TRUE(session.pause());

    Client k;
    k.start(mock.address(), session.address());
    const qint64 appeared = waitFor([&] { return k.window() != 0; }, 2 * kLimit + 15000);
    ASSERT_GE(appeared, 0) << "no window";
    QThread::msleep(300); // the first paint
    const qint64 answered = tabAnswersIn(k);
    EXPECT_GE(answered, 0) << "the tab never answered";
    EXPECT_LT(answered, 1000);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
