#include "support/PortalTestbed.h"

#include "services/CurlHttpClient.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace korvan::test {

namespace {

QString g_tlsDir;

// Gives up early when `process` (if any) has ended: it will not write the file.
bool waitForFile(const QString& path, int timeoutMs, QProcess* process = nullptr) {
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(path)) {
        if (t.elapsed() > timeoutMs)
            return false;
        if (process && process->state() == QProcess::NotRunning)
            return QFile::exists(path);
        if (process)
            process->waitForFinished(20);
        else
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
                 QStringLiteral("--set"), QStringLiteral("content.port=0"),
                 QStringLiteral("--set"), QStringLiteral("service.port=0"),
                 QStringLiteral("--set"), QStringLiteral("update.port=0"),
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
    // Before the test's settings, which win when they name a file of their own.
    args << QStringLiteral("--set")
         << QStringLiteral("update.pubkey-out=") + dir_.path() + "/update-public-key";
    for (const QString& s : settings_)
        args << QStringLiteral("--set") << s;
    const QString ready = dir_.path() + QStringLiteral("/ready");
    args << QStringLiteral("--journal") << journalDir() << QStringLiteral("--ready-file") << ready;
    proc_ = std::make_unique<QProcess>();
    proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_->start(buildDir() + QStringLiteral("/karu-testbed"), args);
    if (!proc_->waitForStarted(10000)) {
        *error = QStringLiteral("karu-testbed did not start: ") + proc_->errorString();
        return false;
    }
    if (!waitForFile(ready, 15000, proc_.get())) {
        *error = proc_->state() == QProcess::NotRunning
                     ? QStringLiteral("karu-testbed exited with code %1").arg(proc_->exitCode())
                     : QStringLiteral("karu-testbed did not come up");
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
    const QList<QByteArray> all = rawRequests(methodAndTarget);
    return all.isEmpty() ? QByteArray() : all.first();
}

QList<QByteArray> PortalTestbed::rawRequests(const QString& methodAndTarget) const {
    QList<QByteArray> out;
    const QDir dir(journalDir());
    for (const QString& line : journal()) {
        if (!line.endsWith(QLatin1Char(' ') + methodAndTarget))
            continue;
        const QStringList files =
            dir.entryList({line.section(QLatin1Char(' '), 0, 0) + QStringLiteral("-*.req")});
        QFile f(files.isEmpty() ? QString() : dir.filePath(files.first()));
        out << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    return out;
}

QString PortalTestbed::updatePublicKeyFile() const {
    QString file = dir_.path() + QStringLiteral("/update-public-key");
    for (const QString& s : settings_)
        if (s.startsWith(QStringLiteral("update.pubkey-out=")))
            file = s.section(QLatin1Char('='), 1);
    return file;
}

QString PortalTestbed::updatePublicKey() const {
    QFile f(updatePublicKeyFile());
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
}

bool PortalTestbed::endSession() const {
    QString port = QStringLiteral("8001");
    for (const QString& s : settings_)
        if (s.startsWith(QStringLiteral("portal.http_port=")))
            port = s.section(QLatin1Char('='), 1);
    try {
        CurlHttpClient client;
        return client.Post("http://127.0.0.1:" + port + "/testbed/end-session", {}, 64).body ==
               "ended";
    } catch (const std::exception&) {
        return false;
    }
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
