// korvan-services.so: the network, crypto and keyring services for the
// window, which loads this module while it builds its controls.
#include "ModuleInterfaces.h"
#include "core/ModuleNote.h"
#include "platform/ServiceFactory.h"

#include <QtGlobal>

KORVAN_MODULE_INTERFACE_NOTE(KORVAN_SERVICES_INTERFACE);

namespace {

korvan::ServiceFactory* Factory() {
    return &korvan::LinkedServices();
}

} // namespace

extern "C" Q_DECL_EXPORT const korvan::ServicesModuleTable* korvan_services_module() {
    static const korvan::ServicesModuleTable table{&Factory};
    return &table;
}
