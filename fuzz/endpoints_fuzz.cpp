// The endpoints override file (KORVAN_ENDPOINTS). Whatever it holds, every
// setting the reader takes builds URLs that work: valid, http or https, with
// the host and port the setting names, and, for the host settings, exactly
// as a browser reports them back (the portal's pages are recognised by
// comparing the location character for character). A pin or key it takes is
// the base64 of 32 bytes.

#include "FuzzSupport.h"
#include "core/Endpoints.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

using namespace korvan;
using namespace korvan::fuzz;

namespace {

QString overrideFile() {
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("endpoints.ini"));
}

void checkUrl(const QString& built, const QString& host, int port, const QByteArray& input) {
    const QUrl url(built, QUrl::StrictMode);
    const QByteArray detail = Show(built) + " from " + Show(input);
    FUZZ_CHECK(url.isValid(), detail);
    FUZZ_CHECK(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"),
               detail);
    FUZZ_CHECK(!url.host().isEmpty() && url.host() == host && url.port() == port, detail);
}

// A host setting, "host" or "host:port", as used in "http://" + setting +
// path: the URL must come back from a parser exactly as built.
void checkHostSetting(const QString& setting, const QStringList& built, int fixedPort,
                      const QByteArray& input) {
    QString host = setting;
    int port = fixedPort;
    if (fixedPort < 0) {
        const qsizetype colon = setting.lastIndexOf(u':');
        if (colon >= 0) {
            host = setting.left(colon);
            bool ok = false;
            port = setting.mid(colon + 1).toInt(&ok);
            FUZZ_CHECK(ok, Show(setting) + " from " + Show(input));
        }
    }
    for (const QString& url : built) {
        checkUrl(url, host, port, input);
        FUZZ_CHECK(QUrl(url).toString(QUrl::FullyEncoded) == url,
                   Show(url) + " comes back as " + Show(QUrl(url).toString(QUrl::FullyEncoded)));
    }
}

// A URL setting; the URLs built from it keep its host and port.
void checkUrlSetting(const QString& setting, const QStringList& built, const QByteArray& input) {
    const QUrl url(setting, QUrl::StrictMode);
    checkUrl(setting, url.host(), url.port(), input);
    for (const QString& b : built)
        checkUrl(b, url.host(), url.port(), input);
}

void checkKey(const QString& setting, const QByteArray& input) {
    if (setting.isEmpty())
        return;
    const auto decoded =
        QByteArray::fromBase64Encoding(setting.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    FUZZ_CHECK(decoded && decoded.decoded.size() == 32 &&
                   decoded.decoded.toBase64() == setting.toLatin1(),
               Show(setting) + " from " + Show(input));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Bytes(data, size);
    {
        QFile f(overrideFile());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(input) != input.size())
            std::abort();
    }
    QStringList errors;
    const Endpoints e(
        Endpoints::applyOverrideFile(Endpoints::buildDefaults(), overrideFile(), &errors));
    checkHostSetting(e.PortalHost(), {e.PortalLogonUrl()}, 8001, input);
    checkHostSetting(e.PortalHost(),
                     {e.PortalMobileLogonUrl(), e.PortalDisclaimerUrl(), e.PortalNewUserUrl()},
                     8443, input);
    checkHostSetting(e.ContentHost(),
                     {e.AdDescriptionUrl(), e.FunPageUrl(), e.HelpPageUrl(), e.OnlinePageUrl(),
                      e.MobilePageUrl(), e.SelfPageUrl()},
                     -1, input);
    checkHostSetting(e.ServiceHost(), {e.UsageReportUrl(), e.WeiboLinkUrl(), e.FeedbackUrl()}, -1,
                     input);
    checkHostSetting(e.UpdateHost(), {e.UpdateInfoUrl()}, -1, input);
    checkUrlSetting(e.ProbeUrl(), {e.ProbeCheckUrl(), e.ProbeNavigateUrl()}, input);
    checkUrlSetting(e.OperatorHomeUrl(), {}, input);
    checkUrlSetting(e.DefaultWeiboUrl(), {}, input);
    checkKey(e.PortalCertPin(), input);
    checkKey(e.UpdatePublicKey(), input);
    for (const QString& error : errors)
        FUZZ_CHECK(error.startsWith(overrideFile() + u':'), Show(error));
    return 0;
}
