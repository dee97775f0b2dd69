// The web engine module's entry: what the client finds when it loads
// korvan-webengine.so for its first web view.
#include "webengine/QtEngineView.h"

namespace {

const korvan::EngineModuleTable kTable{korvan::kEngineModuleAbi, &korvan::QtEngineView::Create};

} // namespace

extern "C" Q_DECL_EXPORT const korvan::EngineModuleTable* korvan_engine_module() {
    return &kTable;
}
