#pragma once

// korvan-cli keep-online as the benches run it: a copy of the program and
// its web engine module in a folder of its own (its data.ini and banner stay
// out of the build tree),
// the class A demo subscriber's password on standard input, its stderr
// collected; SIGTERM when it goes.

#include "support/PortalTestbed.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <signal.h>
#include <unistd.h>

namespace korvan::test {

inline const QByteArray kBenchPassword = "karu2026";

class KeepOnlineProcess {
public:
    KeepOnlineProcess(const QString& dir, const QString& runtime, int intervalS,
                      const QByteArray& password = kBenchPassword) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        p_.setProcessEnvironment(env);
        p_.setChildProcessModifier([] { ::setsid(); });
        const QString program = dir + "/korvan-cli";
        QFile::copy(buildDir() + "/korvan-cli", program);
        // The web engine module is found beside the program.
        QFile::copy(buildDir() + "/korvan-webengine.so", dir + "/korvan-webengine.so");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        p_.start(program, {"keep-online", "--number", kPortalNumberA, "--password-stdin",
                           "--interval", QString::number(intervalS), "--dir", dir});
        p_.write(password + "\n");
        p_.closeWriteChannel();
    }
    ~KeepOnlineProcess() {
        ::kill(static_cast<pid_t>(p_.processId()), SIGTERM);
        if (!p_.waitForFinished(30000))
            p_.kill();
        p_.waitForFinished(5000);
    }
    KeepOnlineProcess(const KeepOnlineProcess&) = delete;
    KeepOnlineProcess& operator=(const KeepOnlineProcess&) = delete;

    // How often it has said "signed on again" so far (the first logon too).
    int signedOn() {
        p_.waitForReadyRead(10);
        err_ += QString::fromUtf8(p_.readAllStandardError());
        return static_cast<int>(err_.count("signed on again"));
    }
    bool running() const { return p_.state() != QProcess::NotRunning; }
    qint64 pid() const { return p_.processId(); }
    const QString& err() const { return err_; }

private:
    QProcess p_;
    QString err_;
};

} // namespace korvan::test
