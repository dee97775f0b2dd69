// The WLAN service and the connected-state query against the real
// NetworkManager, so that what the mock (testbed/nm-mock) assumes of the
// daemon is checked against the daemon itself where it can be.
//
// The daemon runs in a network namespace that the test makes at its start,
// on a message bus of the test's own, with its own configuration and state
// files, and with /run and its state folder replaced by empty ones in a
// mount namespace of its own: nothing of the host is read or changed.
// Without udev every device is unmanaged, and these machines have no WiFi
// hardware, so what can be shown is what a daemon without WiFi devices
// answers: its global state, a device list without wireless devices, the
// look-ups by an interface GUID that none has, and the permanent address of
// a device that has none (a veth end), against the kernel's.

// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include "platform/linux/SharedBus.h"
// clang-format on

#include "core/InterfaceGuid.h"
#include "platform/linux/NmInternetChecks.h"
#include "platform/linux/NmWlanApi.h"
#include "platform/linux/SysfsIpHelper.h"
#include "platform/linux/SystemBusWatch.h"
#include "support/BusDaemon.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sched.h>
#include <unistd.h>
#include <utility>

using namespace korvan;

namespace {

const char* const kNmService = "org.freedesktop.NetworkManager";
const char* const kNmPath = "/org/freedesktop/NetworkManager";

// Whether main() moved the test into a network namespace of its own.
bool g_ownNetwork = false;

int Ip(const QStringList& args) {
    return QProcess::execute(QStringLiteral("ip"), args);
}

// One NetworkManager for the whole program: it takes seconds to start.
class RealNm {
public:
    // Empty when the daemon runs; otherwise why not.
    QString start() {
        if (!g_ownNetwork)
            return QStringLiteral("needs root to make a network namespace of its own");
        const QString daemon = QStringLiteral("/usr/sbin/NetworkManager");
        if (!QFileInfo(daemon).isExecutable())
            return QStringLiteral("NetworkManager is not installed (scripts/install-deps)");
        if (!dir_.isValid() || dir_.path().startsWith(QStringLiteral("/run")) ||
            !QFileInfo(QStringLiteral("/var/lib/NetworkManager")).isDir())
            return QStringLiteral("no folder for the daemon's files outside /run");
        QString error;
        if (!bus_.start(&error))
            return error;
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().toUtf8());

        // Devices made before the daemon starts are found at its start, as
        // a system's adapters are.
        if (Ip({"link", "add", "kvnm0", "type", "veth", "peer", "name", "kvnm1"}) != 0)
            return QStringLiteral("cannot make a veth pair");
        veth_ = true;

        QFile conf(dir_.filePath(QStringLiteral("nm.conf")));
        QDir(dir_.path()).mkpath(QStringLiteral("connections"));
        QDir(dir_.path()).mkpath(QStringLiteral("conf.d"));
        const QByteArray text = "[main]\n"
                                "plugins=keyfile\n"
                                "auth-polkit=false\n"
                                "dns=none\n"
                                "rc-manager=unmanaged\n"
                                "systemd-resolved=false\n"
                                "hostname-mode=none\n"
                                "no-auto-default=*\n"
                                "[keyfile]\n"
                                "path=" +
                                dir_.filePath(QStringLiteral("connections")).toUtf8() +
                                "\n"
                                "[connectivity]\n"
                                "enabled=false\n";
        if (!conf.open(QIODevice::WriteOnly) || conf.write(text) != text.size())
            return QStringLiteral("cannot write the daemon's configuration");
        conf.close();

        const QString files = dir_.path();
        const QString command =
            QStringLiteral(
                "mount -t tmpfs none /run && mount -t tmpfs none /var/lib/NetworkManager && "
                "exec %1 --no-daemon --config=%2/nm.conf --config-dir=%2/conf.d "
                "--system-config-dir=%2/conf.d --intern-config=%2/intern.conf "
                "--state-file=%2/NetworkManager.state --pid-file=%2/nm.pid")
                .arg(daemon, files);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus_.address());
        nm_.setProcessEnvironment(env);
        nm_.setStandardOutputFile(dir_.filePath(QStringLiteral("nm.log")));
        nm_.setStandardErrorFile(dir_.filePath(QStringLiteral("nm.log")), QIODevice::Append);
        nm_.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--"),
                                              QStringLiteral("sh"), QStringLiteral("-c"), command});
        if (!nm_.waitForStarted(10000))
            return QStringLiteral("unshare did not start");
        // Up when its device list has our veth end.
        const bool up =
            test::WaitFor([this] { return !devicePath("kvnm0").isEmpty(); }, 30000, 200);
        if (!up)
            return QStringLiteral("the daemon did not come up: ") + log();
        return {};
    }

    ~RealNm() { stop(); }

    void stop() {
        if (std::exchange(veth_, false))
            Ip({"link", "del", "kvnm0"});
        if (nm_.state() != QProcess::NotRunning) {
            nm_.terminate();
            if (!nm_.waitForFinished(10000)) {
                nm_.kill();
                nm_.waitForFinished(5000);
            }
        }
    }

    QString log() const {
        QFile f(dir_.filePath(QStringLiteral("nm.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
    }

    // A property of the daemon's own object or of one of its devices.
    static GVariant* property(const QString& path, const char* iface, const char* name) {
        GError* error = nullptr;
        GVariant* reply = SharedBus::System().Call(
            QString::fromLatin1(kNmService), path,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
            g_variant_new("(ss)", iface, name), QDeadlineTimer(5000), &error);
        g_clear_error(&error);
        if (!reply)
            return nullptr;
        GVariant* boxed = g_variant_get_child_value(reply, 0);
        GVariant* value = g_variant_get_variant(boxed);
        g_variant_unref(boxed);
        g_variant_unref(reply);
        return value;
    }

    static QString stringProperty(const QString& path, const char* iface, const char* name,
                                  bool* present = nullptr) {
        GVariant* v = property(path, iface, name);
        if (present)
            *present = v != nullptr;
        if (!v)
            return {};
        const QString text = QString::fromUtf8(g_variant_get_string(v, nullptr));
        g_variant_unref(v);
        return text;
    }

    // The object path of the device with that interface name; empty when
    // the daemon does not list it (or does not answer).
    static QString devicePath(const QString& interfaceName) {
        GError* error = nullptr;
        GVariant* reply =
            SharedBus::System().Call(QString::fromLatin1(kNmService), QString::fromLatin1(kNmPath),
                                     QString::fromLatin1(kNmService), QStringLiteral("GetDevices"),
                                     nullptr, QDeadlineTimer(2000), &error);
        g_clear_error(&error);
        if (!reply)
            return {};
        QString found;
        GVariantIter* it = nullptr;
        const gchar* path = nullptr;
        g_variant_get(reply, "(ao)", &it);
        while (found.isEmpty() && g_variant_iter_next(it, "&o", &path)) {
            if (stringProperty(QString::fromUtf8(path), "org.freedesktop.NetworkManager.Device",
                               "Interface") == interfaceName)
                found = QString::fromUtf8(path);
        }
        g_variant_iter_free(it);
        g_variant_unref(reply);
        return found;
    }

private:
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/korvan-nm-XXXXXX")};
    test::BusDaemon bus_;
    QProcess nm_;
    bool veth_ = false;
};

RealNm* g_nm = nullptr;
QString g_whyNot;

class RealNetworkManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_whyNot.isEmpty())
            GTEST_SKIP() << "the real NetworkManager cannot run here: " << g_whyNot.toStdString();
    }
};

} // namespace

TEST_F(RealNetworkManager, WithoutAConnectionTheStateIsNotConnected) {
    // The daemon's global State, 20 (disconnected) with every device
    // unmanaged: the mock starts in the same state.
    GVariant* state = RealNm::property(kNmPath, kNmService, "State");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(g_variant_get_uint32(state), 20u);
    g_variant_unref(state);

    NmInternetChecks checks;
    std::uint32_t word = 0;
    ASSERT_TRUE(checks.QueryConnectedState(&word));
    EXPECT_EQ(word, InternetChecks::kStateDisconnected);
}

TEST_F(RealNetworkManager, WithoutWirelessDevicesTheListIsEmptyAndLookUpsFindNothing) {
    NmWlanApi api;
    WlanHandle handle = 0;
    std::uint32_t version = 0;
    ASSERT_EQ(api.WlanOpenHandle(2, &version, &handle), WlanError::Success);

    // The veth ends and lo are devices of other types, passed over.
    WLAN_INTERFACE_INFO_LIST* list = nullptr;
    ASSERT_EQ(api.WlanEnumInterfaces(handle, &list), WlanError::Success);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->dwNumberOfItems, 0u);
    EXPECT_TRUE(list->InterfaceInfo.empty());
    api.WlanFreeMemory(list);

    // Look-ups by the GUID a wireless device of that name would have.
    const QUuid guid = interfaceGuidFor(QString(), QStringLiteral("kvnm0"));
    WLAN_AVAILABLE_NETWORK_LIST* networks = nullptr;
    EXPECT_EQ(api.WlanGetAvailableNetworkList(handle, guid, 0, &networks), WlanError::NotFound);
    EXPECT_EQ(networks, nullptr);
    EXPECT_EQ(api.WlanDisconnect(handle, guid), WlanError::NotFound);
    EXPECT_EQ(api.WlanCloseHandle(handle), WlanError::Success);
}

TEST_F(RealNetworkManager, ADeviceWithoutAPermanentAddressHasNoneOnEitherSide) {
    // A veth end has no permanent address: the daemon reports an empty
    // PermHwAddress (not its current address, not zeros), as the mock does
    // for a device scene without a mac, and the kernel reports none. Both
    // sides then derive the same interface GUID.
    const QString path = RealNm::devicePath(QStringLiteral("kvnm0"));
    ASSERT_FALSE(path.isEmpty());
    bool present = false;
    const QString current = RealNm::stringProperty(path, "org.freedesktop.NetworkManager.Device",
                                                   "HwAddress", &present);
    ASSERT_TRUE(present);
    EXPECT_FALSE(current.isEmpty());
    const QString permanent = RealNm::stringProperty(
        path, "org.freedesktop.NetworkManager.Device.Wired", "PermHwAddress", &present);
    ASSERT_TRUE(present) << "the wired interface of a veth device has PermHwAddress";
    EXPECT_EQ(permanent, QString());

    SysfsIpHelper kernel;
    EXPECT_EQ(kernel.PermanentAddress(QStringLiteral("kvnm0")), QString());
    EXPECT_EQ(interfaceGuidFor(permanent, QStringLiteral("kvnm0")),
              interfaceGuidFor(kernel.PermanentAddress(QStringLiteral("kvnm0")),
                               QStringLiteral("kvnm0")));
    // The current address never stands in for a permanent one.
    EXPECT_NE(interfaceGuidFor(permanent, QStringLiteral("kvnm0")),
              interfaceGuidFor(current.toLower(), QStringLiteral("kvnm0")));
}

// keep-online's subscription is made against the daemon, and its StateChanged
// reaches it: networking turned off (asleep, 10) and on again, as `nmcli
// networking off/on` does with the Enable call.
TEST_F(RealNetworkManager, KeepOnlineHearsNetworkingTurnedOffAndOn) {
    SystemBusWatch watch("KARU");
    QStringList said;
    std::vector<LinkSignal> heard;
    watch.Start([&](LinkSignal s) { heard.push_back(s); }, [&](const QString& s) { said << s; });
    ASSERT_TRUE(watch.Listening()) << said.join('\n').toStdString();
    EXPECT_EQ(watch.NmState(), 20u);
    const auto enable = [](bool on) {
        GError* error = nullptr;
        GVariant* reply =
            SharedBus::System().Call(QString::fromLatin1(kNmService), QString::fromLatin1(kNmPath),
                                     QString::fromLatin1(kNmService), QStringLiteral("Enable"),
                                     g_variant_new("(b)", on), QDeadlineTimer(5000), &error);
        const QString why = GErrorText(error);
        g_clear_error(&error);
        if (reply)
            g_variant_unref(reply);
        return why;
    };
    // Only the signal moves the watch's state: it reads the state once, at
    // its start.
    const auto stateBecomes = [&](quint32 state) {
        return test::WaitFor(
            [&] {
                QCoreApplication::processEvents();
                return watch.NmState() == state;
            },
            10000, 20);
    };
    ASSERT_EQ(enable(false), QString());
    EXPECT_TRUE(stateBecomes(10)) << "state " << watch.NmState().value_or(0);
    ASSERT_EQ(enable(true), QString());
    EXPECT_TRUE(stateBecomes(20)) << "state " << watch.NmState().value_or(0);
    // Asleep and awake without a connection: the link never came up or went down.
    EXPECT_TRUE(heard.empty());
    // This bus has no logind; nothing else was said (no bus lost).
    EXPECT_EQ(said, QStringList{"no logind on the system bus: waking from sleep is noticed by "
                                "the timer alone"});
}

// Defined last, so run last: the daemon is stopped here.
TEST_F(RealNetworkManager, WhenTheDaemonEndsTheServiceIsNotActive) {
    g_nm->stop();
    ASSERT_TRUE(test::WaitFor([] { return RealNm::devicePath(QStringLiteral("lo")).isEmpty(); },
                              10000, 100));
    NmWlanApi api;
    WlanHandle handle = 0;
    std::uint32_t version = 0;
    EXPECT_EQ(api.WlanOpenHandle(2, &version, &handle), WlanError::ServiceNotActive);
    NmInternetChecks checks;
    std::uint32_t word = 0;
    EXPECT_FALSE(checks.QueryConnectedState(&word));
}

int main(int argc, char** argv) {
    // A network namespace of the test's own, made while still single-threaded:
    // the devices made here and the daemon started here see nothing else,
    // and the host's network sees nothing of them.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0) {
        g_ownNetwork = true;
        Ip({"link", "set", "lo", "up"});
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    auto nm = std::make_unique<RealNm>();
    g_whyNot = nm->start();
    if (!g_whyNot.isEmpty())
        std::fprintf(stderr, "real NetworkManager: %s\n", g_whyNot.toLocal8Bit().constData());
    g_nm = nm.get();
    const int rc = RUN_ALL_TESTS();
    nm.reset();
    return rc;
}
