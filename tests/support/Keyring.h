#pragma once

#include <QString>

namespace korvan::test {

// A gnome-keyring Secret Service on the session bus, with its login keyring
// created and unlocked, living in the current HOME. Stopped with the object.
class KeyringDaemon {
public:
    KeyringDaemon() = default;
    ~KeyringDaemon();
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;
    bool start(QString* error);
    void stop();

private:
    long pid_ = 0;
};

} // namespace korvan::test
