#pragma once

#include <QString>
#include <QStringList>

namespace korvan {

// Every network address the client talks to. The values are compiled in from
// the build's KORVAN_* settings; a test or a distributor's smoke run can point
// the client elsewhere with an INI file named by KORVAN_ENDPOINTS (section
// [endpoints], keys named like the settings below).
//
// Hosts are dotted IPv4 addresses or lower-case DNS names; the content,
// service and update hosts may carry ":port", the portal host may not (its
// ports are fixed). A pin or key is the standard base64 text of 32 bytes.
// The override file's values are checked by these rules; one that breaks
// them is reported and the build's value stays.
//
// The built URLs are compared character for character with the portal
// browser's location, so every slash of them matters, including the doubled
// ones on the portal's mobile and new-user pages.
class Endpoints {
public:
    struct Settings {
        QString PortalHost;
        QString ProbeUrl;
        QString ContentHost;
        QString ServiceHost;
        QString UpdateHost;
        QString OperatorHomeUrl;
        QString DefaultWeiboUrl;
        // Optional base64 SHA-256 of the portal certificate's public key; empty
        // means the portal is verified against the system's trust stores only.
        QString PortalCertPin;
        // Base64 of the maker's raw 32-byte Ed25519 public key that offered
        // updates must be signed with; empty refuses every update.
        QString UpdatePublicKey;
    };

    // The compiled-in values.
    static Settings buildDefaults();

    // Reads the override file named by KORVAN_ENDPOINTS, if the variable is
    // set. Problems are returned as "file:line: reason" texts; the settings
    // the file got wrong keep their build-time values.
    static Settings fromEnvironment(QStringList* errors);
    static Settings applyOverrideFile(Settings base, const QString& path, QStringList* errors);

    explicit Endpoints(Settings settings) : s_(std::move(settings)) {}

    const QString& PortalHost() const { return s_.PortalHost; }
    const QString& ProbeUrl() const { return s_.ProbeUrl; }
    const QString& ContentHost() const { return s_.ContentHost; }
    const QString& ServiceHost() const { return s_.ServiceHost; }
    const QString& UpdateHost() const { return s_.UpdateHost; }
    const QString& OperatorHomeUrl() const { return s_.OperatorHomeUrl; }
    const QString& DefaultWeiboUrl() const { return s_.DefaultWeiboUrl; }
    const QString& PortalCertPin() const { return s_.PortalCertPin; }
    const QString& UpdatePublicKey() const { return s_.UpdatePublicKey; }

    QString PortalLogonUrl() const;       // http://host:8001/showlogin.do
    QString PortalMobileLogonUrl() const; // https://host:8443//mobilelogin.do
    QString PortalDisclaimerUrl() const;  // https://host:8443/newwlan/pc/disclaimer.jsp
    QString PortalNewUserUrl() const;     // https://host:8443//NewUserLogin
    QString ProbeCheckUrl() const;        // ProbeUrl + "/"
    QString ProbeNavigateUrl() const;     // ProbeUrl as it is
    QString AdDescriptionUrl() const;     // http://content/pcgg/
    QString FunPageUrl() const;           // http://content/pcsjyydh/
    QString HelpPageUrl() const;          // http://content/pcbz (no trailing slash)
    QString OnlinePageUrl() const;        // http://content/pcwzdh/
    QString MobilePageUrl() const;        // http://content/pcsjzs/
    QString SelfPageUrl() const;          // http://content/pczzyyt/
    QString UsageReportUrl() const;       // http://service/quillpost/gather
    QString WeiboLinkUrl() const;         // http://service/quillpost/getWeiboUrl
    QString FeedbackUrl() const;          // http://service/quillpost/feedback
    QString UpdateInfoUrl() const;        // http://update/d/wlan1.htm

private:
    Settings s_;
};

} // namespace korvan
