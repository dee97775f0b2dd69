#pragma once

#include "core/AnsiCodec.h"
#include "core/LogManagement.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace korvan::test {

// Sends the operation log to a temporary folder at a fixed moment for the
// lifetime of the object, and reads back what was written. Header-only so
// that unit tests, which link the core alone, can use it too.
class OperationLog {
public:
    OperationLog() {
        LogSettings s;
        s.enabled = true;
        s.directory = dir_.path();
        s.now = [] { return QDateTime(QDate(2013, 4, 18), QTime(9, 5, 7)); };
        InstallLogSettings(s);
    }
    ~OperationLog() { InstallLogSettings(LogSettings{}); }
    OperationLog(const OperationLog&) = delete;
    OperationLog& operator=(const OperationLog&) = delete;

    // The messages written so far, in order, without the time prefix.
    QStringList messages() const { return MessagesOf(QStringLiteral("log2013418.txt")); }

    // The messages of every daily log in `dir` (a program's working folder),
    // file by file in name order.
    static QStringList MessagesIn(const QString& dir) {
        QStringList out;
        const QDir d(dir);
        for (const QString& name : d.entryList({QStringLiteral("log*.txt")}, QDir::Files))
            out << MessagesOfFile(d.filePath(name));
        return out;
    }

private:
    QStringList MessagesOf(const QString& name) const {
        return MessagesOfFile(QDir(dir_.path()).filePath(name));
    }
    static QStringList MessagesOfFile(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QString text = AnsiCodec::toUnicode(line.endsWith('\r') ? line.chopped(1) : line);
            out << text.mid(text.indexOf(QLatin1Char(',')) + 1);
        }
        return out;
    }

    QTemporaryDir dir_;
};

} // namespace korvan::test
