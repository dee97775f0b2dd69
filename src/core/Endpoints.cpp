#include "core/Endpoints.h"

#include "EndpointDefaults.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <QUrl>
#include <algorithm>

// Set by the build: 1 in builds made for the tests and the demo, which point
// the update check at the testbed and its own signing key; 0 in a release.
#ifndef KORVAN_TEST_OVERRIDES
#define KORVAN_TEST_OVERRIDES 0
#endif

namespace korvan {

namespace {

// The settings that decide which updates are trusted. In a release build a
// file named by an environment variable must not be able to swap the
// maker's key or send the update check elsewhere, so only builds for tests
// and the demo take them from the override file.
bool TestBuildOnly(const QString& key) {
    return key == QLatin1String("UpdatePublicKey") || key == QLatin1String("UpdateHost");
}

QString* settingByKey(Endpoints::Settings& s, const QString& key) {
    if (key == QLatin1String("PortalHost"))
        return &s.PortalHost;
    if (key == QLatin1String("ProbeUrl"))
        return &s.ProbeUrl;
    if (key == QLatin1String("ContentHost"))
        return &s.ContentHost;
    if (key == QLatin1String("ServiceHost"))
        return &s.ServiceHost;
    if (key == QLatin1String("UpdateHost"))
        return &s.UpdateHost;
    if (key == QLatin1String("OperatorHomeUrl"))
        return &s.OperatorHomeUrl;
    if (key == QLatin1String("DefaultWeiboUrl"))
        return &s.DefaultWeiboUrl;
    if (key == QLatin1String("PortalCertPin"))
        return &s.PortalCertPin;
    if (key == QLatin1String("UpdatePublicKey"))
        return &s.UpdatePublicKey;
    return nullptr;
}

// A host as the built URLs need it: a dotted IPv4 address or a DNS name in
// lower case. The browser lower-cases the host of every location it reports,
// and the portal's certificate pin is matched against that host, so a name
// written with capitals would never match the pages it builds.
QString hostProblem(const QString& host) {
    static const QRegularExpression ipv4(
        QStringLiteral("^((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}"
                       "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])$"));
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (ipv4.match(host).hasMatch())
        return {};
    const QStringList labels = host.split(QLatin1Char('.'));
    const bool wellFormed = host.size() <= 253 &&
                            std::all_of(labels.begin(), labels.end(),
                                        [](const QString& l) { return label.match(l).hasMatch(); });
    if (!wellFormed)
        return QStringLiteral("not an IPv4 address or host name");
    // URL parsers read a name ending in a number as an IPv4 address.
    if (digits.match(labels.last()).hasMatch())
        return QStringLiteral("not a valid IPv4 address");
    if (host != host.toLower())
        return QStringLiteral("host names are written in lower case");
    return {};
}

// host, or host:port where the setting allows a port (1 to 65535).
QString hostSettingProblem(const QString& value, bool portAllowed) {
    static const QRegularExpression port(QStringLiteral("^[1-9][0-9]{0,4}$"));
    QString host = value;
    const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        if (!portAllowed)
            return QStringLiteral("a host without a port (the portal's ports are fixed)");
        const QString p = value.mid(colon + 1);
        if (!port.match(p).hasMatch() || p.toInt() > 65535)
            return QStringLiteral("not a port from 1 to 65535");
        host = value.left(colon);
    }
    return hostProblem(host);
}

bool validHttpUrl(const QString& v) {
    static const QRegularExpression re(QStringLiteral("^https?://[^\\s/]+(/\\S*)?$"));
    // The URL parser has the last word: "http://a:b" or a host of stray
    // characters passes the pattern but is no address at all.
    const QUrl url(v, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return re.match(v).hasMatch();
}

// Empty, or the standard base64 text of exactly 32 bytes.
bool emptyOrBase64Of32Bytes(const QString& v) {
    if (v.isEmpty())
        return true;
    const auto decoded =
        QByteArray::fromBase64Encoding(v.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32 && decoded.decoded.toBase64() == v.toLatin1();
}

QString validate(const QString& key, const QString& value) {
    const bool portal = key == QLatin1String("PortalHost");
    if (portal || key == QLatin1String("ContentHost") || key == QLatin1String("ServiceHost") ||
        key == QLatin1String("UpdateHost")) {
        const QString why = hostSettingProblem(value, !portal);
        return why.isEmpty() ? QString() : QStringLiteral("\"%1\": %2").arg(value, why);
    }
    if (key == QLatin1String("ProbeUrl")) {
        if (!validHttpUrl(value) || value.endsWith(QLatin1Char('/')))
            return QStringLiteral("not an http URL without trailing slash: \"%1\"").arg(value);
        return {};
    }
    if (key == QLatin1String("OperatorHomeUrl") || key == QLatin1String("DefaultWeiboUrl"))
        return validHttpUrl(value) ? QString()
                                   : QStringLiteral("not an http URL: \"%1\"").arg(value);
    if (key == QLatin1String("PortalCertPin"))
        return emptyOrBase64Of32Bytes(value)
                   ? QString()
                   : QStringLiteral("not the base64 of a 32-byte SHA-256 digest: \"%1\"")
                         .arg(value);
    if (key == QLatin1String("UpdatePublicKey"))
        return emptyOrBase64Of32Bytes(value)
                   ? QString()
                   : QStringLiteral("not the base64 of a 32-byte Ed25519 key: \"%1\"").arg(value);
    return {};
}

} // namespace

Endpoints::Settings Endpoints::buildDefaults() {
    Settings s;
    s.PortalHost = QString::fromUtf8(defaults::PortalHost);
    s.ProbeUrl = QString::fromUtf8(defaults::ProbeUrl);
    s.ContentHost = QString::fromUtf8(defaults::ContentHost);
    s.ServiceHost = QString::fromUtf8(defaults::ServiceHost);
    s.UpdateHost = QString::fromUtf8(defaults::UpdateHost);
    s.OperatorHomeUrl = QString::fromUtf8(defaults::OperatorHomeUrl);
    s.DefaultWeiboUrl = QString::fromUtf8(defaults::DefaultWeiboUrl);
    s.PortalCertPin = QString::fromUtf8(defaults::PortalCertPin);
    s.UpdatePublicKey = QString::fromUtf8(defaults::UpdatePublicKey);
    return s;
}

Endpoints::Settings Endpoints::fromEnvironment(QStringList* errors) {
    Settings s = buildDefaults();
    const QString path = qEnvironmentVariable("KORVAN_ENDPOINTS");
    if (path.isEmpty())
        return s;
    return applyOverrideFile(std::move(s), path, errors);
}

Endpoints::Settings Endpoints::applyOverrideFile(Settings base, const QString& path,
                                                 QStringList* errors) {
    auto report = [&](int line, const QString& why) {
        if (errors)
            errors->append(line > 0 ? QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(why)
                                    : QStringLiteral("%1: %2").arg(path, why));
    };
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        report(0, QStringLiteral("cannot read endpoint override file: %1").arg(f.errorString()));
        return base;
    }
    // A hand-rolled reader rather than QSettings: QSettings accepts almost
    // anything silently, and a typo in a key must be reported, not ignored.
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    QString section;
    int lineNo = 0;
    while (!in.atEnd()) {
        const QString raw = in.readLine();
        ++lineNo;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                report(lineNo, QStringLiteral("malformed section header"));
                section.clear();
                continue;
            }
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            report(lineNo, QStringLiteral("expected key=value"));
            continue;
        }
        if (section != QLatin1String("endpoints"))
            continue; // other sections belong to other readers
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        QString* target = settingByKey(base, key);
        if (!target) {
            report(lineNo, QStringLiteral("unknown setting \"%1\"").arg(key));
            continue;
        }
        if (!KORVAN_TEST_OVERRIDES && TestBuildOnly(key)) {
            report(lineNo, QStringLiteral("%1 is ignored: a release build keeps its own (only "
                                          "builds for tests and the demo take it from here)")
                               .arg(key));
            continue;
        }
        const QString why = validate(key, value);
        if (!why.isEmpty()) {
            report(lineNo, QStringLiteral("%1: %2").arg(key, why));
            continue;
        }
        *target = value;
    }
    return base;
}

QString Endpoints::PortalLogonUrl() const {
    return QStringLiteral("http://") + s_.PortalHost + QStringLiteral(":8001/showlogin.do");
}
QString Endpoints::PortalMobileLogonUrl() const {
    return QStringLiteral("https://") + s_.PortalHost + QStringLiteral(":8443//mobilelogin.do");
}
QString Endpoints::PortalDisclaimerUrl() const {
    return QStringLiteral("https://") + s_.PortalHost +
           QStringLiteral(":8443/newwlan/pc/disclaimer.jsp");
}
QString Endpoints::PortalNewUserUrl() const {
    return QStringLiteral("https://") + s_.PortalHost + QStringLiteral(":8443//NewUserLogin");
}
QString Endpoints::ProbeCheckUrl() const {
    return s_.ProbeUrl + QLatin1Char('/');
}
QString Endpoints::ProbeNavigateUrl() const {
    return s_.ProbeUrl;
}
QString Endpoints::AdDescriptionUrl() const {
    return QStringLiteral("http://") + s_.ContentHost + QStringLiteral("/pcgg/");
}
QString Endpoints::FunPageUrl() const {
    return QStringLiteral("http://") + s_.ContentHost + QStringLiteral("/pcsjyydh/");
}
QString Endpoints::HelpPageUrl() const {
    return QStringLiteral("http://") + s_.ContentHost + QStringLiteral("/pcbz");
}
QString Endpoints::OnlinePageUrl() const {
    return QStringLiteral("http://") + s_.ContentHost + QStringLiteral("/pcwzdh/");
}
QString Endpoints::MobilePageUrl() const {
    return QStringLiteral("http://") + s_.ContentHost + QStringLiteral("/pcsjzs/");
}
QString Endpoints::SelfPageUrl() const {
    return QStringLiteral("http://") + s_.ContentHost + QStringLiteral("/pczzyyt/");
}
QString Endpoints::UsageReportUrl() const {
    return QStringLiteral("http://") + s_.ServiceHost + QStringLiteral("/quillpost/gather");
}
QString Endpoints::WeiboLinkUrl() const {
    return QStringLiteral("http://") + s_.ServiceHost + QStringLiteral("/quillpost/getWeiboUrl");
}
QString Endpoints::FeedbackUrl() const {
    return QStringLiteral("http://") + s_.ServiceHost + QStringLiteral("/quillpost/feedback");
}
QString Endpoints::UpdateInfoUrl() const {
    return QStringLiteral("http://") + s_.UpdateHost + QStringLiteral("/d/wlan1.htm");
}

} // namespace korvan
