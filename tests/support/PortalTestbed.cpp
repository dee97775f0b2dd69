#include "support/PortalTestbed.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace korvan::test {

namespace {

QString g_tlsDir;

bool waitForFile(const QString& path, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(path)) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

QString PortalTrust::TlsDir() {
    return g_tlsDir;
}

QString PortalTrust::Install() {
    if (!g_tlsDir.isEmpty())
        return g_tlsDir;
    static QTemporaryDir root;
    const QString tls = root.path() + QStringLiteral("/tls");
    const QString home = root.path() + QStringLiteral("/home");
    // One short testbed run makes the CA and the portal's certificate; every
    // later testbed of this process serves the same files.
    {
        QTemporaryDir ready;
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(buildDir() + QStringLiteral("/karu-testbed"),
                {QStringLiteral("--set"), QStringLiteral("portal.tls_dir=") + tls,
                 QStringLiteral("--set"), QStringLiteral("portal.http_port=0"),
                 QStringLiteral("--set"), QStringLiteral("portal.https_port=0"),
                 QStringLiteral("--set"), QStringLiteral("probe.port=0"),
                 QStringLiteral("--ready-file"), ready.path() + QStringLiteral("/r")});
        waitForFile(ready.path() + QStringLiteral("/r"), 15000);
        p.terminate();
        p.waitForFinished(5000);
    }
    const QString db = home + QStringLiteral("/.pki/nssdb");
    QDir().mkpath(db);
    run(QStringLiteral("certutil"),
        {QStringLiteral("-N"), QStringLiteral("-d"), QStringLiteral("sql:") + db,
         QStringLiteral("--empty-password")});
    run(QStringLiteral("certutil"),
        {QStringLiteral("-A"), QStringLiteral("-d"), QStringLiteral("sql:") + db,
         QStringLiteral("-n"), QStringLiteral("karu-testbed-ca"), QStringLiteral("-t"),
         QStringLiteral("C,,"), QStringLiteral("-i"), tls + QStringLiteral("/ca.pem")});
    qputenv("HOME", home.toUtf8());
    g_tlsDir = tls;
    return tls;
}

PortalTestbed::PortalTestbed(QStringList settings, QStringList extraArgs)
    : settings_(std::move(settings)), extraArgs_(std::move(extraArgs)) {}

PortalTestbed::~PortalTestbed() {
    stop();
}

bool PortalTestbed::start(QString* error) {
    QStringList args = extraArgs_;
    const QString tls = PortalTrust::TlsDir();
    const bool ownCert = !settings_.filter(QStringLiteral("portal.tls_dir=")).isEmpty() ||
                         !settings_.filter(QStringLiteral("portal.cert=")).isEmpty();
    if (ownCert)
        ;
    else if (!tls.isEmpty() && QFile::exists(tls + QStringLiteral("/portal.pem")))
        args << QStringLiteral("--set") << QStringLiteral("portal.cert=") + tls + "/portal.pem"
             << QStringLiteral("--set") << QStringLiteral("portal.key=") + tls + "/portal.key";
    else
        args << QStringLiteral("--set") << QStringLiteral("portal.tls_dir=") + dir_.path() + "/tls";
    for (const QString& s : settings_)
        args << QStringLiteral("--set") << s;
    const QString ready = dir_.path() + QStringLiteral("/ready");
    args << QStringLiteral("--journal") << journalDir() << QStringLiteral("--ready-file") << ready;
    proc_ = std::make_unique<QProcess>();
    proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_->start(buildDir() + QStringLiteral("/karu-testbed"), args);
    if (!proc_->waitForStarted(10000) || !waitForFile(ready, 15000)) {
        *error = QStringLiteral("karu-testbed did not come up: ") + proc_->errorString();
        return false;
    }
    return true;
}

void PortalTestbed::stop() {
    if (proc_ && proc_->state() != QProcess::NotRunning) {
        proc_->terminate();
        if (!proc_->waitForFinished(5000))
            proc_->kill();
        proc_->waitForFinished(2000);
    }
}

QStringList PortalTestbed::journal() const {
    QFile f(journalDir() + QStringLiteral("/journal.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray PortalTestbed::rawRequest(const QString& methodAndTarget) const {
    for (const QString& line : journal()) {
        if (!line.endsWith(QLatin1Char(' ') + methodAndTarget))
            continue;
        const QStringList parts = line.split(QLatin1Char(' '));
        QDir dir(journalDir());
        const QStringList files = dir.entryList({parts[0] + QStringLiteral("-*.req")});
        if (files.isEmpty())
            return {};
        QFile f(dir.filePath(files.first()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    return {};
}

int PortalTestbed::count(const QString& methodAndTarget) const {
    int n = 0;
    for (const QString& line : journal())
        n += line.endsWith(QLatin1Char(' ') + methodAndTarget) ? 1 : 0;
    return n;
}

QStringList PortalAccounts(const QString& password) {
    const QString pw = QString::fromLatin1(password.toUtf8().toPercentEncoding());
    QStringList out;
    for (const auto& [number, cls] :
         {std::pair{kPortalNumberA, "A"}, std::pair{kPortalNumberB, "B"}})
        out << "portal.user." + number + ".password=" + pw
            << "portal.user." + number + ".class=" + QLatin1String(cls);
    return out;
}

QString FormField(const QByteArray& body, const QString& name) {
    for (const QByteArray& pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        auto decode = [](QByteArray v) {
            v.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(v));
        };
        if (decode(pair.left(eq)) == name)
            return decode(pair.mid(eq + 1));
    }
    return {};
}

} // namespace korvan::test
