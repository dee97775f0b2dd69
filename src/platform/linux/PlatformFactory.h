#pragma once

#include "platform/Platform.h"

namespace korvan {

class Endpoints;
class ServiceFactory;

// The one place that picks the Linux implementations of the platform services.
// The update verifier takes the maker's key from the endpoints; the network,
// crypto and keyring services come from `services` (linked in, or the
// window's module).
Platform CreateLinuxPlatform(const Endpoints& endpoints, ServiceFactory& services);

} // namespace korvan
