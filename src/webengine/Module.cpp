// The web engine module's entry: what the client finds when it loads
// korvan-webengine.so for its first web view.
#include "ModuleInterfaces.h"
#include "core/ModuleNote.h"
#include "webengine/QtEngineView.h"

KORVAN_MODULE_INTERFACE_NOTE(KORVAN_ENGINE_INTERFACE);

namespace {

const korvan::EngineModuleTable kTable{&korvan::QtEngineView::Create};

} // namespace

extern "C" Q_DECL_EXPORT const korvan::EngineModuleTable* korvan_engine_module() {
    return &kTable;
}
