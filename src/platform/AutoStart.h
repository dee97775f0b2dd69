#pragma once

#include <QString>

namespace korvan {

// The start-at-login entry "Korvan". Linux: an XDG autostart file.
class AutoStart {
public:
    virtual ~AutoStart() = default;
    // True when the entry exists.
    virtual bool Exists() const = 0;
    // Creates or replaces the entry so that the program at `programPath`
    // (quoted in the entry) starts at login, in the working folder of this
    // run; throws KorvanError with a message for the user when it cannot be
    // written.
    virtual void Write(const QString& programPath) = 0;
    // Removes the entry; nothing to do when there is none. Throws KorvanError
    // when an existing entry cannot be removed.
    virtual void Delete() = 0;
};

} // namespace korvan
