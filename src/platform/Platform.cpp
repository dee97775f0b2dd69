#include "platform/Platform.h"

#include "platform/AutoStart.h"
#include "platform/Downloader.h"
#include "platform/HttpClient.h"
#include "platform/InternetChecks.h"
#include "platform/IpHelper.h"
#include "platform/ProbeCheck.h"
#include "platform/SecretStore.h"
#include "platform/Shell.h"
#include "platform/UpdateVerifier.h"
#include "platform/WindowFinder.h"
#include "platform/WlanApi.h"
#include "portal/KeepOnlinePeer.h"

namespace korvan {

Platform::Platform() = default;
Platform::~Platform() = default;
Platform::Platform(Platform&&) noexcept = default;
Platform& Platform::operator=(Platform&&) noexcept = default;

} // namespace korvan
