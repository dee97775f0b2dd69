#pragma once

// What /proc says about the programs a test or bench started: the tree of
// processes under one (the web engine's helpers are grandchildren), and
// their files read whole.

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

} // namespace korvan::test
