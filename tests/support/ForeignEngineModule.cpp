// A web engine module built for another layout of the view interface: the
// client must refuse it rather than call into it.
#include "ui/EngineView.h"

namespace {

korvan::EngineView* NoView(QWidget*) {
    return nullptr;
}

const korvan::EngineModuleTable kTable{korvan::kEngineModuleAbi + 1, &NoView};

} // namespace

extern "C" Q_DECL_EXPORT const korvan::EngineModuleTable* korvan_engine_module() {
    return &kTable;
}
