#include "core/LogManagement.h"

#include "core/AnsiCodec.h"
#include "core/RegularFile.h"
#include "core/Text.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvan {

namespace {

LogSettings& settingsStore() {
    static LogSettings s;
    return s;
}

constexpr int kTimeBytes = 20;
constexpr int kMessageUnits = 255;
constexpr int kMessageBytes = 255;

// Opens, appends and closes: nothing stays open or buffered between lines,
// so a line is on disk when WriteLog returns. Returns an error text or empty.
QString appendLine(const LogSettings& s, const QDateTime& moment, const QString& message) {
    const QString path = QDir(s.directory).filePath(LogFileName(s, moment));
    // Only ever a regular file: a FIFO of the day's name would hold the
    // window's thread in open(), a device would swallow the lines. Never
    // through a link, which could lead the lines into any file the user may
    // write; and readable by the user alone, as User.dat.
    QString why;
    const int fd =
        OpenRegularFile(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, &why, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return why;
    // A log an earlier client made readable by all becomes the user's alone.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    QFile f;
    if (!f.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return f.errorString();
    }
    const QByteArray line = LogLineBytes(s, moment, message);
    const qint64 written = f.write(line);
    // QFile buffers; flushing here is where a full disk shows up.
    const bool flushed = f.flush();
    QString error;
    if (written != line.size() || !flushed)
        error = f.errorString();
    f.close();
    return error;
}

void writeLogOnce(const QString& message, bool isRetry) {
    const LogSettings& s = settingsStore();
    if (!s.enabled)
        return;
    try {
        const QDateTime moment = s.now ? s.now() : QDateTime::currentDateTime();
        const QString error = appendLine(s, moment, message);
        if (!error.isEmpty() && !isRetry)
            writeLogOnce(QStringLiteral("操作日志,exception:") + error, true);
    } catch (const std::exception& e) {
        if (!isRetry)
            writeLogOnce(QStringLiteral("操作日志,exception:") + QString::fromUtf8(e.what()), true);
    } catch (...) {
        // The log never raises to its caller.
    }
}

} // namespace

void InstallLogSettings(const LogSettings& settings) {
    settingsStore() = settings;
}

const LogSettings& CurrentLogSettings() {
    return settingsStore();
}

QString LogFileName(const LogSettings& settings, const QDateTime& moment) {
    QString name = QStringLiteral("log") + moment.date().toString(settings.shortDateFormat) +
                   QStringLiteral(".txt");
    name.remove(QLatin1Char('/'));
    return name;
}

QByteArray LogLineBytes(const LogSettings& settings, const QDateTime& moment,
                        const QString& message) {
    QByteArray line =
        AnsiCodec::fromUnicodeBounded(moment.time().toString(settings.longTimeFormat), kTimeBytes);
    line.append(',');
    // Much of what is logged comes from outside (a server's status line, an
    // error text, a URL): its control characters are written as escapes, so
    // that no message can break the log's lines or drive the terminal of
    // whoever reads the log.
    const QString printable = PrintableText(message);
    // Cut to 255 UTF-16 units first, then to 255 bytes; the byte cut keeps
    // whole characters only, so a line never ends in half a character.
    line.append(AnsiCodec::fromUnicodeBounded(printable.left(kMessageUnits), kMessageBytes));
    line.append("\r\n");
    return line;
}

void WriteLog(const QString& message) {
    writeLogOnce(message, false);
}

} // namespace korvan
