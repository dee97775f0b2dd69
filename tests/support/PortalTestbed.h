#pragma once

// The testbed as the tests use it: a karu-testbed process with a scene, a
// journal to read back, and a test CA that a temporary HOME's NSS database
// trusts, so the browser verifies the portal's HTTPS for real. Besides the
// portal and the probe site it runs the maker's content (8081), service
// (8082) and update (8083) hosts.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace korvan::test {

// The temporary HOME with an NSS database that trusts the portal test CA.
// Call PortalTrust::Install() before the first QtWebEngine object exists
// (Chromium reads the database once): it makes the CA and sets HOME.
class PortalTrust {
public:
    // Creates it once per process; returns the folder of the portal's
    // certificate files (ca.pem, portal.pem, portal.key, pin.txt).
    static QString Install();
    static QString TlsDir();
};

class PortalTestbed {
public:
    // Scene settings as "key=value"; the demo scene is not loaded unless
    // given with "--scene" in extraArgs.
    explicit PortalTestbed(QStringList settings = {}, QStringList extraArgs = {});
    ~PortalTestbed();
    PortalTestbed(const PortalTestbed&) = delete;
    PortalTestbed& operator=(const PortalTestbed&) = delete;

    // False, with the reason, when the testbed does not come up (a bad scene
    // makes it exit at once, which is reported without waiting).
    bool start(QString* error);
    void stop();

    // journal.log lines: "NNNNNN site port METHOD target".
    QStringList journal() const;
    // The raw bytes of the first journaled request whose summary line ends
    // with "METHOD target" (e.g. "POST /login.do"); empty when none.
    QByteArray rawRequest(const QString& methodAndTarget) const;
    // All of them, in arrival order.
    QList<QByteArray> rawRequests(const QString& methodAndTarget) const;
    int count(const QString& methodAndTarget) const;
    // Ends the subscriber's portal session as the operator's portal does on
    // its own; false when there was none (or the portal did not answer).
    bool endSession() const;
    // The update host's public key of this run (base64 of the raw 32 bytes),
    // as the client's UpdatePublicKey endpoint setting takes it.
    QString updatePublicKey() const;
    QString journalDir() const { return dir_.path() + QStringLiteral("/journal"); }
    QString updatePublicKeyFile() const;

private:
    QStringList settings_, extraArgs_;
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> proc_;
};

// The two test subscribers: kPortalNumberA signs on at the mobile page
// (class A), kPortalNumberB goes through the terms pages (class B).
inline const QString kPortalNumberA = QStringLiteral("13800138000");
inline const QString kPortalNumberB = QStringLiteral("13900139000");
// Scene settings giving both subscribers this password.
QStringList PortalAccounts(const QString& password);

// The value of a form field in an x-www-form-urlencoded body, decoded.
QString FormField(const QByteArray& body, const QString& name);

} // namespace korvan::test
