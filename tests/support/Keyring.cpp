#include "support/Keyring.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <unistd.h>
#include <vector>

namespace korvan::test {

void RunOnOwnSessionBus(int argc, char** argv) {
    if (qEnvironmentVariable("KORVAN_OWN_SESSION_BUS") == QLatin1String("1"))
        return;
    qputenv("KORVAN_OWN_SESSION_BUS", "1");
    std::vector<char*> args;
    args.push_back(const_cast<char*>("dbus-run-session"));
    args.push_back(const_cast<char*>("--"));
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", args.data());
    // Without dbus-run-session the test runs on the bus it was given.
}

KeyringDaemon::~KeyringDaemon() {
    stop();
}

bool KeyringDaemon::start(QString* error) {
    QProcess p;
    // The login keyring is made with the password read from standard input;
    // an empty one would leave it locked. --replace takes over from a daemon
    // that something on this test bus (the web engine) had activated
    // without a keyring.
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("printf korvan-test | gnome-keyring-daemon "
                            "--replace --unlock --components=secrets --daemonize")});
    if (!p.waitForFinished(15000) || p.exitCode() != 0) {
        *error = QStringLiteral("gnome-keyring-daemon did not start: ") +
                 QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    const auto m = QRegularExpression(QStringLiteral("GNOME_KEYRING_PID=(\\d+)"))
                       .match(QString::fromUtf8(p.readAllStandardOutput()));
    pid_ = m.hasMatch() ? m.captured(1).toLong() : 0;
    // The daemon makes the login keyring after it has answered; wait until
    // a store into it goes through.
    for (int i = 0; i < 50; ++i) {
        QProcess probe;
        probe.start(QStringLiteral("secret-tool"),
                    {QStringLiteral("store"), QStringLiteral("--label=probe"),
                     QStringLiteral("korvan-test-probe"), QStringLiteral("1")});
        probe.write("x");
        probe.closeWriteChannel();
        if (probe.waitForFinished(5000) && probe.exitCode() == 0) {
            QProcess::execute(QStringLiteral("secret-tool"),
                              {QStringLiteral("clear"), QStringLiteral("korvan-test-probe"),
                               QStringLiteral("1")});
            return true;
        }
        QThread::msleep(100);
    }
    *error = QStringLiteral("the login keyring never became usable");
    return false;
}

namespace {

QDBusMessage secretCall(const QString& method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), method);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 10000);
}

} // namespace

bool KeyringDaemon::lock() {
    const QDBusMessage alias = secretCall(QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (alias.type() != QDBusMessage::ReplyMessage)
        return false;
    const QDBusObjectPath collection = alias.arguments().value(0).value<QDBusObjectPath>();
    const QDBusMessage locked = secretCall(
        QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{collection})});
    return locked.type() == QDBusMessage::ReplyMessage;
}

std::pair<int, int> KeyringDaemon::items(const QString& key) {
    qDBusRegisterMetaType<QMap<QString, QString>>();
    const QDBusMessage found =
        secretCall(QStringLiteral("SearchItems"),
                   {QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("userdat"), key}})});
    const auto count = [&](int i) {
        return static_cast<int>(
            qdbus_cast<QList<QDBusObjectPath>>(found.arguments().value(i)).size());
    };
    return {count(0), count(1)};
}

struct PromptWatch::Monitor {
    QProcess process;
    QString seen;
};

PromptWatch::PromptWatch() : monitor_(new Monitor) {
    monitor_->process.start(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("--session"),
         QStringLiteral("type='method_call',interface='org.freedesktop.Secret.Prompt'"),
         QStringLiteral("type='method_call',member='Unlock'")});
    monitor_->process.waitForStarted(10000);
    // The monitor is in place once it has said so on the bus.
    monitor_->process.waitForReadyRead(5000);
}

PromptWatch::~PromptWatch() {
    monitor_->process.kill();
    monitor_->process.waitForFinished(5000);
    delete monitor_;
}

QString PromptWatch::calls() {
    monitor_->process.waitForReadyRead(500);
    monitor_->seen += QString::fromUtf8(monitor_->process.readAllStandardOutput());
    QStringList out;
    for (const QString& line : monitor_->seen.split('\n'))
        if (line.startsWith(QStringLiteral("method call")))
            out << line.section(' ', -1);
    return out.join('\n');
}

void KeyringDaemon::stop() {
    if (pid_ > 0)
        ::kill(static_cast<pid_t>(pid_), SIGTERM);
    pid_ = 0;
}

} // namespace korvan::test
