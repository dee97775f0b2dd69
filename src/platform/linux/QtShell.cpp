#include "platform/linux/QtShell.h"

#include "core/LogManagement.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUrl>
#include <cstdio>

namespace korvan {

namespace {

// What the user is told when no program took the address: one line, in the
// operation log and on standard error, instead of the opener's own output.
// `code` is xdg-open's exit status, -1 when it crashed, -2 when it is not
// installed.
void ReportNotOpened(const QString& url, int code) {
    QString why, whyLogged;
    if (code == 3) { // xdg-open's "a required tool could not be found"
        why = QStringLiteral("no web browser is installed");
        whyLogged = QStringLiteral("没有可用的浏览器");
    } else if (code == -2) {
        why = QStringLiteral("xdg-open is not installed");
        whyLogged = QStringLiteral("没有xdg-open");
    } else {
        why = QStringLiteral("xdg-open failed (%1)")
                  .arg(code < 0 ? QStringLiteral("crashed")
                                : QStringLiteral("exit status %1").arg(code));
        whyLogged = QStringLiteral("xdg-open失败(%1)").arg(code);
    }
    WriteLog(QStringLiteral("打开网址失败:%1,%2").arg(url, whyLogged));
    std::fprintf(stderr, "Korvan: no program opened %s: %s\n", url.toLocal8Bit().constData(),
                 why.toLocal8Bit().constData());
}

} // namespace

void QtShell::OpenUrl(const QString& url) {
    // Strict parsing: an address the URL parser would have to guess at is
    // not handed to another program.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return;
    const QString address = parsed.toString(QUrl::FullyEncoded);
    // xdg-open, as Qt would run it, but watched: never waited for (the
    // window goes on at once), its chatter dropped, its failure told once.
    // Its output goes to /dev/null rather than a pipe, so a browser it
    // starts outlives us without writing into a closed pipe.
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({address});
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, address](int code, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         if (status != QProcess::NormalExit)
                             ReportNotOpened(address, -1);
                         else if (code != 0)
                             ReportNotOpened(address, code);
                     });
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, address](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         opener->deleteLater();
                         ReportNotOpened(address, -2);
                     });
    opener->start();
}

void QtShell::RunScriptHidden(const QString& script, const QString& directory,
                              const QStringList& arguments) {
    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments(QStringList{script} + arguments);
    process.setWorkingDirectory(directory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
}

} // namespace korvan
