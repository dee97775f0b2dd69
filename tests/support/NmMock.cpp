#include "support/NmMock.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <csignal>

namespace korvan::test {

NmMock::~NmMock() {
    stop();
}

bool NmMock::start(const QString& sceneText, const QStringList& options) {
    const QString scene = dir_.filePath(QStringLiteral("scene.ini"));
    const QString addressFile = dir_.filePath(QStringLiteral("address"));
    QFile f(scene);
    if (!f.open(QIODevice::WriteOnly) || f.write(sceneText.toUtf8()) < 0) {
        error_ = QStringLiteral("cannot write the scene file");
        return false;
    }
    f.close();
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(sourceDir() + QStringLiteral("/testbed/nm-mock"),
                   QStringList{QStringLiteral("--scene"), scene, QStringLiteral("--address-file"),
                               addressFile} +
                       options);
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QFile a(addressFile);
        if (a.open(QIODevice::ReadOnly)) {
            address_ = QString::fromUtf8(a.readAll()).trimmed();
            if (!address_.isEmpty())
                return true;
        }
        if (process_.state() == QProcess::NotRunning) {
            error_ = QStringLiteral("nm-mock exited with %1").arg(process_.exitCode());
            return false;
        }
        QThread::msleep(50);
    }
    error_ = QStringLiteral("nm-mock did not come up");
    stop();
    return false;
}

bool NmMock::pauseBus() {
    // nm-mock's own dbus-daemon is its child.
    const QString parent = QString::number(process_.processId());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": comm may hold blanks, so split after it.
        const QString text = QString::fromUtf8(stat.readAll());
        const QStringList rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (text.contains(QStringLiteral("(dbus-daemon)")) && rest.value(1) == parent) {
            pausedBus_ = pid.toLong();
            return ::kill(static_cast<pid_t>(pausedBus_), SIGSTOP) == 0;
        }
    }
    return false;
}

void NmMock::resumeBus() {
    if (pausedBus_ > 0)
        ::kill(static_cast<pid_t>(pausedBus_), SIGCONT);
    pausedBus_ = 0;
}

void NmMock::stop() {
    resumeBus();
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void NmMock::exportAddress() const {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
}

QString NmMock::DemoScene() {
    QFile f(sourceDir() + QStringLiteral("/testbed/scenes/demo.ini"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString NmMock::ctl(const QStringList& arguments, bool* ok) const {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(sourceDir() + QStringLiteral("/testbed/nm-mock-ctl"),
            QStringList{address_} + arguments);
    const bool done =
        p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace korvan::test
