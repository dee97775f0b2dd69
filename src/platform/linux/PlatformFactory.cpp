#include "platform/linux/PlatformFactory.h"

#include "core/Endpoints.h"
#include "platform/AutoStart.h"
#include "platform/Downloader.h"
#include "platform/HttpClient.h"
#include "platform/InternetChecks.h"
#include "platform/IpHelper.h"
#include "platform/ProbeCheck.h"
#include "platform/SecretStore.h"
#include "platform/ServiceFactory.h"
#include "platform/Shell.h"
#include "platform/UpdateVerifier.h"
#include "platform/WlanApi.h"
#include "platform/linux/KeepOnlineChannel.h"
#include "platform/linux/NmInternetChecks.h"
#include "platform/linux/NmWlanApi.h"
#include "platform/linux/QtShell.h"
#include "platform/linux/SysfsIpHelper.h"
#include "platform/linux/X11WindowFinder.h"
#include "platform/linux/XdgAutoStart.h"

namespace korvan {

Platform CreateLinuxPlatform(const Endpoints& endpoints, ServiceFactory& services) {
    Platform p;
    p.wlan = std::make_unique<NmWlanApi>();
    p.windowFinder = std::make_unique<X11WindowFinder>();
    p.ipHelper = std::make_unique<SysfsIpHelper>();
    p.autoStart = std::make_unique<XdgAutoStart>();
    p.internet = std::make_unique<NmInternetChecks>();
    p.secretStore = services.MakeSecretStore();
    p.shell = std::make_unique<QtShell>();
    p.IdHTTP1 = services.MakeHttpClient();
    p.IdHTTPAD = services.MakeHttpClient();
    p.IdHTTPData = services.MakeHttpClient();
    p.downloader = services.MakeDownloader();
    p.updateVerifier = services.MakeUpdateVerifier(endpoints.UpdatePublicKey());
    p.probe = services.MakeProbeCheck();
    p.keepOnline = std::make_unique<SocketKeepOnlinePeer>();
    return p;
}

} // namespace korvan
