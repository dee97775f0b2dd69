#pragma once

#include <QString>
#include <utility>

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

    // Locks the default collection through the Secret Service API, as a
    // session does when the screen locks.
    bool lock();
    // How many items carry userdat = key: unlocked, locked.
    std::pair<int, int> items(const QString& key);

private:
    long pid_ = 0;
};

// Records, while it lives, every call on the session bus that would show or
// wait on a Secret Service prompt (Unlock, Prompt).
class PromptWatch {
public:
    PromptWatch();
    ~PromptWatch();
    PromptWatch(const PromptWatch&) = delete;
    PromptWatch& operator=(const PromptWatch&) = delete;
    // The calls seen so far ("member=Unlock", "member=Prompt"), one a line.
    QString calls();

private:
    struct Monitor;
    Monitor* monitor_;
};

} // namespace korvan::test
