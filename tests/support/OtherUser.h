#pragma once

// Another local user, for tests of what a second user of the machine can do
// to the client's files and sockets: made with useradd for the lifetime of
// the object (a name of this process's own, so tests running side by side
// never share one) and removed again. Only root can make one; a test without
// one skips, saying why.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace korvan::test {

class OtherUser {
public:
    OtherUser() : name_(QStringLiteral("korvan-t%1").arg(::getpid())) {
        if (::geteuid() != 0) {
            why_ = QStringLiteral("needs root to create a second user (runs as uid %1)")
                       .arg(::geteuid());
            return;
        }
        QProcess add;
        add.setProcessChannelMode(QProcess::MergedChannels);
        add.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                   QStringLiteral("--user-group"), QStringLiteral("--shell"),
                   QStringLiteral("/usr/sbin/nologin"), name_});
        if (!add.waitForFinished(30000) || add.exitCode() != 0) {
            why_ = QStringLiteral("useradd %1 failed: %2")
                       .arg(name_, QString::fromLocal8Bit(add.readAll()).trimmed());
            return;
        }
        made_ = true;
        const QByteArray n = name_.toLocal8Bit();
        if (const passwd* pw = ::getpwnam(n.constData())) {
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
        } else {
            why_ = QStringLiteral("useradd made %1, but it cannot be looked up").arg(name_);
        }
    }
    ~OtherUser() {
        if (made_)
            QProcess::execute(QStringLiteral("userdel"), {name_});
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool ok() const { return why_.isEmpty(); }
    // Why there is none.
    QString why() const { return why_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    QString name() const { return name_; }

    // A child process of this user holding shared flocks; it is ended when
    // this goes.
    class SharedLocks {
    public:
        SharedLocks(pid_t child, QStringList locked) : child_(child), locked_(std::move(locked)) {}
        ~SharedLocks() {
            if (child_ > 0) {
                ::kill(child_, SIGKILL);
                ::waitpid(child_, nullptr, 0);
            }
        }
        SharedLocks(const SharedLocks&) = delete;
        SharedLocks& operator=(const SharedLocks&) = delete;
        // Whether the child could be made.
        bool held() const { return child_ > 0; }
        // The files it holds.
        const QStringList& files() const { return locked_; }

    private:
        pid_t child_;
        QStringList locked_;
    };

    // In a child process of this user: a shared flock on each of files that
    // it can open, held until the result goes.
    std::unique_ptr<SharedLocks> holdSharedLocks(const QStringList& files) const {
        std::vector<QByteArray> names;
        for (const QString& f : files)
            names.push_back(QFile::encodeName(f));
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return std::make_unique<SharedLocks>(-1, QStringList());
        const pid_t child = ::fork();
        if (child == 0) {
            // Only its own locks: an inherited descriptor would hold ours on.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != pipeFds[1])
                    ::close(fd);
            if (!become())
                ::_exit(127);
            for (quint32 i = 0; i < names.size(); ++i) {
                const int fd = ::open(names[i].constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
                if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0 &&
                    ::write(pipeFds[1], &i, sizeof i) != sizeof i)
                    ::_exit(126);
            }
            ::close(pipeFds[1]);
            for (;;)
                ::pause();
        }
        ::close(pipeFds[1]);
        QStringList locked;
        quint32 index = 0;
        while (child > 0 && ::read(pipeFds[0], &index, sizeof index) == sizeof index)
            if (index < static_cast<quint32>(files.size()))
                locked << files[static_cast<qsizetype>(index)];
        ::close(pipeFds[0]);
        return std::make_unique<SharedLocks>(child, locked);
    }

    // For a child process between fork and exec (async-signal-safe calls
    // only): becomes this user. False when a step failed.
    bool become() const {
        return ::setgroups(0, nullptr) == 0 && ::setgid(gid_) == 0 && ::setuid(uid_) == 0;
    }

private:
    QString name_, why_;
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

} // namespace korvan::test
