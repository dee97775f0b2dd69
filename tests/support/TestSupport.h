#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

namespace korvan::test {

// Paths of the source and build trees, for fixtures and the built programs.
inline QString sourceDir() { return QStringLiteral(KORVAN_SOURCE_DIR); }
inline QString buildDir() { return QStringLiteral(KORVAN_BUILD_DIR); }

// Polls `done` every `stepMs` until it holds; false when `timeoutMs` passed
// first.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs, int stepMs = 50) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(static_cast<unsigned long>(stepMs));
    }
    return true;
}

// Switches the process's working directory to a fresh temporary folder for
// the lifetime of the object (the log and User.dat live in the working
// directory).
class ScopedWorkingDir {
public:
    ScopedWorkingDir() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScopedWorkingDir() { QDir::setCurrent(previous_); }
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// A program run to its end: its exit code (-1 when it crashed or did not end
// within timeoutMs, and was killed) and what it printed on either channel.
struct ProgramRun {
    int code = -1;
    QString output;
};

inline ProgramRun
RunProgram(const QString& program, const QStringList& args,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
           int timeoutMs = 300000) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {-1, QString::fromLocal8Bit(p.readAll())};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAll())};
}

} // namespace korvan::test
