// Web engine modules the client must refuse without running any of their
// code: built for another interface (KORVAN_TEST_MODULE_INTERFACE is the
// identity of a different set of headers), or for the right one but put in
// place by another user. Loading either runs its constructor, which leaves
// a marker file where $KORVAN_MODULE_MARKER says: the tests look for it.
#include "browser/EngineView.h"
#include "core/ModuleNote.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

KORVAN_MODULE_INTERFACE_NOTE(KORVAN_TEST_MODULE_INTERFACE);

namespace {

korvan::EngineView* NoView(QWidget*) {
    return nullptr;
}

const korvan::EngineModuleTable kTable{&NoView};

__attribute__((constructor)) void LeaveMarker() {
    if (const char* marker = std::getenv("KORVAN_MODULE_MARKER")) {
        const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace

extern "C" Q_DECL_EXPORT const korvan::EngineModuleTable* korvan_engine_module() {
    return &kTable;
}
