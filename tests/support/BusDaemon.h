#pragma once

#include <QString>

namespace korvan::test {

// A dbus-daemon of the test's own (session configuration), to be stopped:
// pause() sends it SIGSTOP, after which it still takes connections and
// answers nothing, as a hung bus does. Killed with the object.
class BusDaemon {
public:
    BusDaemon() = default;
    ~BusDaemon();
    BusDaemon(const BusDaemon&) = delete;
    BusDaemon& operator=(const BusDaemon&) = delete;

    bool start(QString* error);
    QString address() const { return address_; }
    bool pause();
    void resume();

private:
    long pid_ = 0;
    QString address_;
};

} // namespace korvan::test
