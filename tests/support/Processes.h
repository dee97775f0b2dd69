#pragma once

// What /proc says about the programs a test or bench started: the tree of
// processes under one (the web engine's helpers are grandchildren), their
// files read whole, their memory, open files and threads.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

namespace korvan::test {

inline QByteArray ReadWholeFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fields of /proc/PID/stat after the command's name, from "state" on
// (so field 1 is the parent's pid, 11 and 12 utime and stime).
inline QList<QByteArray> ProcessStat(qint64 pid) {
    const QByteArray s = ReadWholeFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype end = s.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : s.mid(end + 2).trimmed().split(' ');
}

// `pid` and every process under it.
inline QList<qint64> ProcessTree(qint64 pid) {
    QList<qint64> tree{pid};
    const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (qsizetype i = 0; i < tree.size(); ++i)
        for (const QString& entry : all) {
            const QList<QByteArray> f = ProcessStat(entry.toLongLong());
            if (f.size() > 1 && f[1].toLongLong() == tree[i])
                tree << entry.toLongLong();
        }
    return tree;
}

// Proportional set size in kB of one process (smaps_rollup's Pss line).
inline long long PssKb(qint64 pid) {
    for (const QByteArray& line :
         ReadWholeFile(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)).split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    return 0;
}

// The same for `pid` and every process under it.
inline long long TreePssKb(qint64 pid) {
    long long total = 0;
    for (qint64 p : ProcessTree(pid))
        total += PssKb(p);
    return total;
}

// The files a process holds open.
inline int OpenFds(qint64 pid) {
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                .size());
}

// Its threads (the status file's Threads line).
inline int Threads(qint64 pid) {
    for (const QByteArray& line :
         ReadWholeFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return 0;
}

} // namespace korvan::test
