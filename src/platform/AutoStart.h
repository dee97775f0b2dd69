#pragma once

namespace korvan {

// The start-at-login entry "Korvan". Linux: an XDG autostart file.
class AutoStart {
public:
    virtual ~AutoStart() = default;
};

} // namespace korvan
