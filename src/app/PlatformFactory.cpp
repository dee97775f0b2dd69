#include "app/PlatformFactory.h"

#include "core/Endpoints.h"
#include "platform/AutoStart.h"
#include "platform/Downloader.h"
#include "platform/HttpClient.h"
#include "platform/InternetChecks.h"
#include "platform/IpHelper.h"
#include "platform/ProbeCheck.h"
#include "platform/SecretStore.h"
#include "platform/Shell.h"
#include "platform/UpdateVerifier.h"
#include "platform/WlanApi.h"
#include "platform/linux/CurlDownloader.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/CurlProbeCheck.h"
#include "platform/linux/LibsecretStore.h"
#include "platform/linux/NmInternetChecks.h"
#include "platform/linux/NmWlanApi.h"
#include "platform/linux/OpenSslUpdateVerifier.h"
#include "platform/linux/SysfsIpHelper.h"
#include "platform/linux/X11WindowFinder.h"
#include "platform/linux/XdgAutoStart.h"
#include "ui/QtShell.h"

namespace korvan {

Platform CreateLinuxPlatform(const Endpoints& endpoints) {
    Platform p;
    p.wlan = std::make_unique<NmWlanApi>();
    p.windowFinder = std::make_unique<X11WindowFinder>();
    p.ipHelper = std::make_unique<SysfsIpHelper>();
    p.autoStart = std::make_unique<XdgAutoStart>();
    p.internet = std::make_unique<NmInternetChecks>();
    p.secretStore = std::make_unique<LibsecretStore>();
    p.shell = std::make_unique<QtShell>();
    p.IdHTTP1 = std::make_unique<CurlHttpClient>();
    p.IdHTTPAD = std::make_unique<CurlHttpClient>();
    p.IdHTTPData = std::make_unique<CurlHttpClient>();
    p.downloader = std::make_unique<CurlDownloader>();
    p.updateVerifier = std::make_unique<OpenSslUpdateVerifier>(endpoints.UpdatePublicKey());
    p.probe = std::make_unique<CurlProbeCheck>();
    return p;
}

} // namespace korvan
