#include "support/Keyring.h"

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

void KeyringDaemon::stop() {
    if (pid_ > 0)
        ::kill(static_cast<pid_t>(pid_), SIGTERM);
    pid_ = 0;
}

} // namespace korvan::test
