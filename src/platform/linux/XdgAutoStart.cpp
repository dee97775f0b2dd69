#include "platform/linux/XdgAutoStart.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace korvan {

QString XdgAutoStart::Directory() {
    // Per the base-directory rules a relative XDG_CONFIG_HOME is ignored.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

QString XdgAutoStart::FilePath() {
    return Directory() + QStringLiteral("/Korvan.desktop");
}

QString XdgAutoStart::ExecValue(const QString& programPath) {
    // Two levels, as the Desktop Entry format reads them back. The Exec
    // level: one quoted argument, inside which ", `, $ and \ are escaped with
    // a backslash, and '%' (which starts a field code) is written "%%". The
    // string level: a backslash is written doubled and a newline, tab or
    // carriage return as \n, \t, \r, so no character of the path can end
    // the line and start a key of its own.
    QString quoted;
    for (QChar c : programPath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'\n', QStringLiteral("\\n"));
    quoted.replace(u'\t', QStringLiteral("\\t"));
    quoted.replace(u'\r', QStringLiteral("\\r"));
    return u'"' + quoted + u'"';
}

bool XdgAutoStart::Representable(const QString& programPath) {
    // The format has no way to write the other control characters.
    return std::none_of(programPath.begin(), programPath.end(), [](QChar c) {
        return (c.unicode() < 0x20 && c != u'\n' && c != u'\t' && c != u'\r') ||
               c.unicode() == 0x7f;
    });
}

namespace {

// A desktop-file string value: a backslash and the control characters that
// would end or bend the line are written as escapes.
QByteArray DesktopString(const QString& text) {
    QString out;
    for (QChar c : text) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out.toUtf8();
}

} // namespace

bool XdgAutoStart::Exists() const {
    return QFileInfo::exists(FilePath());
}

void XdgAutoStart::Write(const QString& programPath) {
    if (!Representable(programPath))
        throw KorvanError(
            QStringLiteral("无法设置开机启动：程序路径“%1”含有控制字符。").arg(programPath));
    const QString dir = Directory();
    if (!QDir().mkpath(dir))
        throw KorvanError(QStringLiteral("无法设置开机启动：不能创建文件夹“%1”。").arg(dir));
    const QString path = FilePath();
    QSaveFile file(path);
    const QByteArray text = "[Desktop Entry]\n"
                            "Type=Application\n"
                            // Named and drawn as the menu entry is: the
                            // desktop's session settings list it so.
                            "Name=Tessaly\n"
                            "Comment=Connect to the KARU public WiFi hotspot and sign "
                            "on with one click\n"
                            "Icon=korvan\n"
                            "Exec=" +
                            ExecValue(programPath).toUtf8() +
                            "\n"
                            // Started where this run works, so the login's
                            // start finds the same User.dat and log.
                            "Path=" +
                            DesktopString(QDir::currentPath()) +
                            "\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n";
    // Written whole or not at all: a half-written entry would start nothing.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw KorvanError(
            QStringLiteral("无法设置开机启动：不能写入“%1”（%2）。").arg(path, file.errorString()));
}

void XdgAutoStart::Delete() {
    const QString path = FilePath();
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.remove())
        throw KorvanError(
            QStringLiteral("无法取消开机启动：不能删除“%1”（%2）。").arg(path, file.errorString()));
}

} // namespace korvan
