#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace korvan::test {

// testbed/nm-mock running a radio scene for the lifetime of the object (see
// the script's header for the scene format). start() returns once the mock
// is on its bus; exportAddress() points DBUS_SYSTEM_BUS_ADDRESS at it, so
// anything that talks to NetworkManager from then on talks to the mock.
class NmMock {
public:
    NmMock() = default;
    ~NmMock();
    NmMock(const NmMock&) = delete;
    NmMock& operator=(const NmMock&) = delete;

    // False with error() set when the mock did not come up within 30 s.
    // `options` go to testbed/nm-mock as they are (--socket PATH, --logind).
    bool start(const QString& sceneText, const QStringList& options = {});
    void stop();
    QString address() const { return address_; }
    QString error() const { return error_; }
    void exportAddress() const;

    // Runs testbed/nm-mock-ctl against this mock; returns its standard
    // output, *ok tells whether it succeeded.
    QString ctl(const QStringList& arguments, bool* ok = nullptr) const;

    // Stops the mock's bus daemon (SIGSTOP): it keeps accepting connections
    // and answers nothing, as a hung system bus does. Resumed by
    // resumeBus() and before the mock stops.
    bool pauseBus();
    void resumeBus();

    // The demo's radio (testbed/scenes/demo.ini): KARU at 70 and two
    // neighbours, the adapter on the loopback interface.
    static QString DemoScene();

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString address_;
    QString error_;
    long pausedBus_ = 0;
};

} // namespace korvan::test
