#pragma once

#include "platform/ServiceFactory.h"

namespace korvan {

// The window's network, crypto and keyring services live in
// korvan-services.so (beside the program, or where the installation puts
// its modules). Linking them in would load libcurl, its TLS stack and the
// rest before main, most of the time to the window's first paint; the
// module loads on a thread of its own while the window builds its
// controls, and the services made here load nothing until first used.

// Starts loading the module; after QCoreApplication exists. Idempotent.
void StartLoadingServices();

// A factory whose services wait for the module at their first use (almost
// always loaded by then) and then forward to the module's. A module that
// cannot be loaded makes every use fail with KorvanError saying why.
ServiceFactory& DeferredServices();

} // namespace korvan
