#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

namespace korvan {

// The daily operation log: "log" + short date (without "/") + ".txt" in the
// current working directory, one CR LF line per call in code page 936, written
// only when the program was started with at least one argument.
struct LogSettings {
    bool enabled = false; // argument count >= 1
    QString shortDateFormat = QStringLiteral("yyyy/M/d");
    QString longTimeFormat = QStringLiteral("H:mm:ss");
    QString directory = QStringLiteral("."); // resolved at each call
    std::function<QDateTime()> now;          // null: the system clock
};

// Installed once by main(); tests install their own.
void InstallLogSettings(const LogSettings& settings);
const LogSettings& CurrentLogSettings();

// The file name for a moment, e.g. "log2013418.txt".
QString LogFileName(const LogSettings& settings, const QDateTime& moment);

// The bytes of one line (time, ",", message, CR LF) as WriteLog writes it;
// control characters and direction overrides of the message are written as
// escapes ("\x0D", "\u202E"; PrintableText).
QByteArray LogLineBytes(const LogSettings& settings, const QDateTime& moment,
                        const QString& message);

// Appends one line to today's log; never throws. A failed write is reported
// once more through the log itself ("操作日志,exception:" + reason), and a
// failure of that is dropped.
void WriteLog(const QString& message);

} // namespace korvan
