/*
 * Runs a forked dbus-daemon and controls it by signals: start() reads the address and pid from its
 * output, and pause(), resume() and the destructor send their signals to that pid.
 */
#include "support/BusDaemon.h"

#include <QProcess>
#include <QStringList>
#include <csignal>
#include <unistd.h>

namespace korvan::test {

BusDaemon::~BusDaemon() {
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL); // ends a stopped one too
    }
}

bool BusDaemon::start(QString* error) {
    QProcess p;
    p.start(QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--fork"),
             QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
    // With --fork the launched process ends while the daemon goes on in the background, so this
    // wait covers the startup only.
    if (!p.waitForFinished(15000) || p.exitCode() != 0) {
        *error = QStringLiteral("dbus-daemon did not start: ") +
                 QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    const QStringList lines =
        QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    if (lines.size() < 2) {
        *error = QStringLiteral("dbus-daemon printed no address and pid");
        return false;
    }
    address_ = lines[0].trimmed();
    pid_ = lines[1].trimmed().toLong();
    // toLong() gives 0 for text that is not a number, which counts as a failed start.
    return pid_ > 0;
}

bool BusDaemon::pause() {
    return pid_ > 0 && ::kill(static_cast<pid_t>(pid_), SIGSTOP) == 0;
}

void BusDaemon::resume() {
    if (pid_ > 0)
        ::kill(static_cast<pid_t>(pid_), SIGCONT);
}

} // namespace korvan::test
