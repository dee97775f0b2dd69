#include "core/SecretWipe.h"

#include <cstring>

namespace korvan {

namespace {

// The whole block from the first element on, spare room included: what was
// cut off the end (a line end, a longer text before) is there too.
template <typename String> void wipe(String& s) {
    if (s.isDetached()) {
        auto& d = s.data_ptr();
        const qsizetype room = d.constAllocatedCapacity() - d.freeSpaceAtBegin();
        if (room > 0)
            ::explicit_bzero(d.data(), static_cast<size_t>(room) * sizeof(*d.data()));
    }
    s.clear();
}

} // namespace

void WipeSecret(QByteArray& bytes) {
    wipe(bytes);
}

void WipeSecret(QString& text) {
    wipe(text);
}

} // namespace korvan
