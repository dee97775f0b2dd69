#pragma once

#include "core/Clock.h"

#include <memory>

namespace korvan {

class WlanApi;
class IpHelper;
class InternetChecks;
class Shell;
class WindowFinder;
class AutoStart;
class SecretStore;

// The platform services the window is given at construction. The app's
// factory fills it with the Linux implementations; tests fill it with fakes.
// A member left null is a service this build does not provide yet.
struct Platform {
    Platform();
    ~Platform();
    Platform(Platform&&) noexcept;
    Platform& operator=(Platform&&) noexcept;

    std::unique_ptr<Clock> clock;
    std::unique_ptr<WlanApi> wlan;
    std::unique_ptr<IpHelper> ipHelper;
    std::unique_ptr<InternetChecks> internet;
    std::unique_ptr<Shell> shell;
    std::unique_ptr<WindowFinder> windowFinder;
    std::unique_ptr<AutoStart> autoStart;
    std::unique_ptr<SecretStore> secretStore;
};

} // namespace korvan
