#pragma once

#include <QString>

namespace korvan::test {

// Runs this test program again under a session bus of its own (dbus-run-session),
// unless it already is: a keyring daemon that an earlier test on the shared
// bus activated must not answer for ours. Call first thing in main().
void RunOnOwnSessionBus(int argc, char** argv);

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
