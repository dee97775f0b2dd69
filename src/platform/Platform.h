#pragma once

#include <memory>

namespace korvan {

class WlanApi;
class IpHelper;
class InternetChecks;
class Shell;
class WindowFinder;
class AutoStart;
class SecretStore;
class HttpClient;
class Downloader;
class UpdateVerifier;
class ProbeCheck;
class KeepOnlinePeer;

// The platform services the window is given at construction. The app's
// factory fills it with the Linux implementations; tests fill it with fakes.
// A member left null is a service this build does not provide yet.
struct Platform {
    Platform();
    ~Platform();
    Platform(Platform&&) noexcept;
    Platform& operator=(Platform&&) noexcept;

    std::unique_ptr<WlanApi> wlan;
    std::unique_ptr<IpHelper> ipHelper;
    std::unique_ptr<InternetChecks> internet;
    std::unique_ptr<Shell> shell;
    std::unique_ptr<WindowFinder> windowFinder;
    std::unique_ptr<AutoStart> autoStart;
    std::unique_ptr<SecretStore> secretStore;
    // The window's three named HTTP clients: update info and feedback, ad
    // description and microblog link, usage report. Each keeps its own
    // cookies and request settings for the run.
    std::unique_ptr<HttpClient> IdHTTP1;
    std::unique_ptr<HttpClient> IdHTTPAD;
    std::unique_ptr<HttpClient> IdHTTPData;
    std::unique_ptr<Downloader> downloader;
    std::unique_ptr<UpdateVerifier> updateVerifier;
    // The probe page request of the headless client (status, keep-online).
    std::unique_ptr<ProbeCheck> probe;
    // The user's own running keep-online, which the window's logon and
    // logoff go through while it runs.
    std::unique_ptr<KeepOnlinePeer> keepOnline;
};

} // namespace korvan
