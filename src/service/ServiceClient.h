#pragma once

#include "portal/PortalView.h"
#include "service/UsageReport.h"

#include <QString>
#include <optional>

namespace korvan {

class BannerView;
class Clock;
class Downloader;
class Endpoints;
class EventPump;
class HttpClient;
struct OnlineState;

struct ServiceDeps {
    HttpClient& IdHTTPAD;   // the ad description and the microblog link
    HttpClient& IdHTTPData; // the usage report
    Downloader& downloader; // the banner picture
    EventPump& pump;        // the window's events while the banner downloads
    const Endpoints& endpoints;
    OnlineState& state;
    BannerView& banner;
    // data.ini and images/ad1.png: beside the program file where that folder
    // is the client's own and writable, else the per-user folder.
    QString identityDir;
    const Clock& clock; // today's date for a new identity
    GuidFactory newGuid = [] { return QUuid::createUuid(); };
};

// The exchanges with the maker's service that follow every logon, as the
// post-logon routine runs them one after another.
class ServiceClient final : public PostLogonServices {
public:
    explicit ServiceClient(ServiceDeps deps);

    void FetchAdBanner() override;
    void FetchWeiboUrl() override;
    // Reads (and, once per installation, creates) the identity in data.ini.
    void LoadInstallIdentity() override;
    // Raises KorvanError when no identity has been loaded.
    void BuildUsageReport(const QString& number) override;
    // Sends the report built above; does nothing when none was built.
    void PostUsageReport() override;
    void ReleaseUsageReport() override;

    QString DataIniPath() const;

private:
    ServiceDeps d_;
    std::optional<InstallIdentity> identity_;
    QString report_;
};

} // namespace korvan
