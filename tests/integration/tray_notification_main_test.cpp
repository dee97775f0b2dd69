// Without a notification area, the news that KARU came into reach goes
// through the desktop's notification service: the real window offscreen
// (no tray host), NetworkManager's stand-in with KARU in reach, and
// python-dbusmock's notification daemon on the test's session bus. A
// session bus that stopped answering, or is gone, costs the window at most
// the connection's limit.
#include "browser/WebEngineModule.h"
#include "core/Clock.h"
#include "core/Endpoints.h"
#include "core/InstallLayout.h"
#include "platform/Platform.h"
#include "platform/linux/DesktopNotification.h"
#include "platform/linux/NmWlanApi.h"
#include "support/BusDaemon.h"
#include "support/Fakes.h"
#include "support/NmMock.h"
#include "support/TestSupport.h"
#include "ui/MainForm.h"
#include "ui/QtTrayIcon.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace korvan;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

// python-dbusmock's notification daemon, which records every call.
class NotificationDaemon {
public:
    ~NotificationDaemon() {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        process_.waitForFinished(5000);
    }
    bool start() {
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        // The system's Python, which has python3-dbusmock (as testbed/nm-mock).
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                        QStringLiteral("--template"), QStringLiteral("notification_daemon")});
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
            if (QDBusConnection::sessionBus().interface()->isServiceRegistered(kService))
                return true;
            process_.waitForFinished(50); // notices an early exit
        }
        return false;
    }
    // The arguments of every Notify call so far.
    QList<QVariantList> notifications() const {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
        get << QStringLiteral("Notify");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        QList<QVariantList> calls;
        if (reply.type() != QDBusMessage::ReplyMessage)
            return calls;
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 when = 0;
            QVariantList args;
            list.beginStructure();
            list >> when >> args;
            list.endStructure();
            calls << args;
        }
        list.endArray();
        return calls;
    }

private:
    QProcess process_;
};

void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What the daemon has shown, once it has shown `count` (or 10 s went by),
// the window's events running meanwhile.
QList<QVariantList> NotificationsOnceThereAre(const NotificationDaemon& daemon, qsizetype count) {
    QList<QVariantList> shown = daemon.notifications();
    const QDeadlineTimer deadline(10000);
    while (shown.size() < count && !deadline.hasExpired()) {
        runEventsFor(100);
        shown = daemon.notifications();
    }
    return shown;
}

} // namespace

TEST(SignalNews, WithoutANotificationAreaTheDesktopShowsIt) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the test needs no tray host";
    test::NmMock radio;
    ASSERT_TRUE(radio.start(QStringLiteral("[device wlan0]\ninterface = lo\n\n"
                                           "[ap karu]\nssid = KARU\nstrength = 70\n")))
        << radio.error().toStdString();
    radio.exportAddress();
    NotificationDaemon daemon;
    ASSERT_TRUE(daemon.start()) << "the notification daemon did not come up";

    test::ScopedWorkingDir cwd;
    Platform platform;
    platform.wlan = std::make_unique<NmWlanApi>();
    test::FakeNotifier notifier;
    const Endpoints endpoints{Endpoints::buildDefaults()};
    SystemClock clock;
    TMainForm form(endpoints, platform, clock, notifier, 0);
    ASSERT_TRUE(form.FormCreate()); // its first reading finds KARU

    const QList<QVariantList> shown = NotificationsOnceThereAre(daemon, 1);
    ASSERT_EQ(shown.size(), 1);
    ASSERT_EQ(shown[0].size(), 8);
    EXPECT_EQ(shown[0][0].toString(), QStringLiteral("Tessaly")); // the application
    EXPECT_EQ(shown[0][3].toString(), QStringLiteral("发现KARU信号"));
    EXPECT_EQ(shown[0][4].toString(), QStringLiteral("Tessaly"));

    // The rule still holds: no second notice while KARU stays in reach, the
    // next one after a reading of 0.
    form.UpdateSignal();
    runEventsFor(500);
    EXPECT_EQ(daemon.notifications().size(), 1);
    bool ok = false;
    radio.ctl({QStringLiteral("set-strength"), QStringLiteral("ap:karu"), QStringLiteral("0")},
              &ok);
    ASSERT_TRUE(ok);
    form.UpdateSignal();
    radio.ctl({QStringLiteral("set-strength"), QStringLiteral("ap:karu"), QStringLiteral("40")},
              &ok);
    ASSERT_TRUE(ok);
    form.UpdateSignal();
    EXPECT_EQ(NotificationsOnceThereAre(daemon, 2).size(), 2);
}

// An update that the hand-over gave up on: the program it started again
// tells the user why, here through the desktop's notification service.
TEST(HandOverNews, TheReasonTheUpdateGaveUpIsShown) {
    NotificationDaemon daemon;
    ASSERT_TRUE(daemon.start()) << "the notification daemon did not come up";
    test::ScopedWorkingDir cwd;
    QTemporaryDir programDir;
    {
        QFile reason(programDir.filePath(QStringLiteral("update-failed")));
        ASSERT_TRUE(reason.open(QIODevice::WriteOnly));
        reason.write("lock 1\n");
    }
    InstallLayout layout = ProgramLayout();
    layout.programDir = programDir.path();
    Platform platform;
    test::FakeNotifier notifier;
    const Endpoints endpoints{Endpoints::buildDefaults()};
    SystemClock clock;
    TMainForm form(endpoints, platform, clock, notifier, 0, layout);
    ASSERT_TRUE(form.FormCreate());

    const QList<QVariantList> shown = NotificationsOnceThereAre(daemon, 1);
    ASSERT_EQ(shown.size(), 1);
    ASSERT_EQ(shown[0].size(), 8);
    EXPECT_EQ(shown[0][3].toString(), QStringLiteral("自动升级没有完成"));
    EXPECT_EQ(shown[0][4].toString(),
              QStringLiteral("自动升级没有完成：无法锁定运行锁（退出码 1），已重新启动原来的程序"));
    // Told once: the file is gone.
    EXPECT_FALSE(QFileInfo::exists(programDir.filePath(QStringLiteral("update-failed"))));
}

TEST(SignalNews, ASilentOrVanishedSessionBusCannotHoldTheWindow) {
    test::BusDaemon bus;
    QString error;
    ASSERT_TRUE(bus.start(&error)) << error.toStdString();
    const QByteArray ours = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QtTrayIcon tray(QIcon(), nullptr);
    // Each notice costs at most the connection's limit, plus a margin for
    // a loaded machine; the window's events run again right after.
    const auto notify = [&] {
        QElapsedTimer t;
        t.start();
        tray.ShowBalloon(QStringLiteral("发现KARU信号"), QStringLiteral("Tessaly"));
        return t.elapsed();
    };
    ASSERT_TRUE(bus.pause());
    EXPECT_LT(notify(), kDesktopNotificationLimitMs + 500)
        << "the bus takes connections, answers nothing";
    EXPECT_LT(notify(), kDesktopNotificationLimitMs + 500) << "and again";
    bus.resume();
    EXPECT_LT(notify(), kDesktopNotificationLimitMs + 500) << "answering again";
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvan-bus");
    EXPECT_LT(notify(), 500) << "no bus at the address";
    qputenv("DBUS_SESSION_BUS_ADDRESS", ours);
}

int main(int argc, char** argv) {
    PrepareWebEngine();
    QApplication app(argc, argv);
    WebEngineAppStarted();
    SetEngineModuleFolder(test::buildDir());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
