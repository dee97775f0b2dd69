#pragma once

#include "platform/Platform.h"

namespace korvan {

// The one place that picks the Linux implementations of the platform services.
Platform CreateLinuxPlatform();

} // namespace korvan
