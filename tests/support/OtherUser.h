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
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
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

    // In a child process of this user: a shared flock on each of files that
    // it can open, held until the child is ended (by the pid returned, -1
    // when it could not be made). *locked gets the files it holds.
    pid_t holdSharedLocks(const QStringList& files, QStringList* locked) const {
        std::vector<QByteArray> names;
        for (const QString& f : files)
            names.push_back(QFile::encodeName(f));
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            // Only its own locks: an inherited descriptor would hold ours on.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != pipeFds[1])
                    ::close(fd);
            if (!become())
                ::_exit(127);
            for (size_t i = 0; i < names.size(); ++i) {
                const int fd = ::open(names[i].constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
                const unsigned char index = static_cast<unsigned char>(i);
                if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0 &&
                    ::write(pipeFds[1], &index, 1) != 1)
                    ::_exit(126);
            }
            ::close(pipeFds[1]);
            for (;;)
                ::pause();
        }
        ::close(pipeFds[1]);
        unsigned char index = 0;
        while (child > 0 && ::read(pipeFds[0], &index, 1) == 1)
            if (index < files.size())
                *locked << files[index];
        ::close(pipeFds[0]);
        return child;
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
