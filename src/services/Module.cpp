// korvan-services.so: the network, crypto and keyring services for the
// window, which loads this module while it builds its controls.
#include "platform/ServiceFactory.h"

#include <QtGlobal>

namespace {

korvan::ServiceFactory* Factory() {
    return &korvan::LinkedServices();
}

} // namespace

extern "C" Q_DECL_EXPORT const korvan::ServicesModuleTable*
korvan_services_module() {
    static const korvan::ServicesModuleTable table{korvan::kServicesModuleAbi, &Factory};
    return &table;
}
