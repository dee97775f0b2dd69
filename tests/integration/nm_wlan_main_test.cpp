// The WLAN service over NetworkManager, against testbed/nm-mock: devices,
// access points, the KARU profile and connection, disconnect, NetworkManager
// absent, answering with errors or stalling, and its bus stopped. The link's own logic
// (NetworkManagement) runs on top where the log lines matter.

#include "core/InterfaceGuid.h"
#include "platform/linux/NmErrors.h"
#include "platform/linux/NmInternetChecks.h"
#include "platform/linux/NmWlanApi.h"
#include "platform/linux/WlanProfile.h"
#include "support/NmMock.h"
#include "support/OperationLog.h"
#include "wlan/NetworkManagement.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

using namespace korvan;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using NmSettings = QMap<QString, QVariantMap>;

const char* const kScene = R"(
[ethernet eth0]

[device wlan0]
interface = lo
product = Korvan test adapter

[device wlan1]
interface = wlp9s0
mac = 02:00:00:00:00:02
product =
driver = iwlwifi

[ap karu]
ssid = KARU
strength = 70

[ap karu_weak]
ssid = KARU
strength = 40

[ap lower]
ssid = karu
strength = 90

[ap blank]
ssid_hex = 4B41525520
strength = 95

[ap high]
ssid_hex = 4B415255C9
strength = 60

[ap hidden]
ssid_hex =
strength = 15

[ap elsewhere]
device = wlan1
ssid = KARU
strength = 99
)";

// The GUIDs the traffic side derives from /sys for the same devices.
QUuid loGuid() {
    return interfaceGuidFor(QStringLiteral("00:00:00:00:00:00"), QStringLiteral("lo"));
}
QUuid wlp9s0Guid() {
    return interfaceGuidFor(QStringLiteral("02:00:00:00:00:02"), QStringLiteral("wlp9s0"));
}

struct OpenHandle {
    explicit OpenHandle(WlanApi& api) : api_(api) {
        std::uint32_t negotiated = 0;
        code = api.WlanOpenHandle(1, &negotiated, &handle);
    }
    ~OpenHandle() {
        if (code == 0)
            api_.WlanCloseHandle(handle);
    }
    WlanApi& api_;
    WlanHandle handle = 0;
    WlanCode code = 0;
};

class NmWlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mock.start(QString::fromUtf8(kScene))) << mock.error().toStdString();
        mock.exportAddress();
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("inspect")); }

    // Reads the mock's side directly, as a second client on its bus.
    QVariantList nm(const QString& path, const QString& iface, const QString& method,
                    const QVariantList& args = {}) {
        QDBusConnection bus =
            QDBusConnection::connectToBus(mock.address(), QStringLiteral("inspect"));
        QDBusMessage m = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.NetworkManager"), path, iface, method);
        m.setArguments(args);
        const QDBusMessage reply = bus.call(m, QDBus::Block, 5000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments();
    }
    uint property(const QString& path, const QString& iface, const QString& name) {
        const QVariantList r = nm(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                  QStringLiteral("Get"), {iface, name});
        return r.value(0).value<QDBusVariant>().variant().toUInt();
    }
    uint globalState() {
        return property(QStringLiteral("/org/freedesktop/NetworkManager"),
                        QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("State"));
    }
    uint deviceState() {
        return property(QStringLiteral("/org/freedesktop/NetworkManager/Devices/wlan0"),
                        QStringLiteral("org.freedesktop.NetworkManager.Device"),
                        QStringLiteral("State"));
    }
    // Stored connections: "path id uuid" per line.
    QStringList connections() {
        return mock.ctl({QStringLiteral("connections")}).split('\n', Qt::SkipEmptyParts);
    }
    NmSettings settingsOf(const QString& path) {
        qDBusRegisterMetaType<NmSettings>();
        const QVariantList r =
            nm(path, QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection"),
               QStringLiteral("GetSettings"));
        return qdbus_cast<NmSettings>(r.value(0).value<QDBusArgument>());
    }
    void ctlOk(const QStringList& args) {
        bool ok = false;
        mock.ctl(args, &ok);
        ASSERT_TRUE(ok) << args.join(' ').toStdString();
    }

    test::NmMock mock;
    test::OperationLog log;
    NmWlanApi api;
    NetworkManagement link{api};
};

TEST_F(NmWlanTest, InterfacesAreTheWifiDevicesWithTheSharedGuidRule) {
    OpenHandle h(api);
    ASSERT_EQ(h.code, 0u);
    WLAN_INTERFACE_INFO_LIST* list = nullptr;
    ASSERT_EQ(api.WlanEnumInterfaces(h.handle, &list), 0u);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->dwNumberOfItems, 2u);
    EXPECT_EQ(list->dwIndex, 0u);
    ASSERT_EQ(list->InterfaceInfo.size(), 2u);
    EXPECT_EQ(list->InterfaceInfo[0].InterfaceGuid, loGuid());
    EXPECT_EQ(QString::fromUtf16(list->InterfaceInfo[0].strInterfaceDescription),
              QStringLiteral("Korvan test adapter"));
    EXPECT_EQ(list->InterfaceInfo[1].InterfaceGuid, wlp9s0Guid());
    EXPECT_EQ(QString::fromUtf16(list->InterfaceInfo[1].strInterfaceDescription),
              QStringLiteral("iwlwifi")); // no product text: the driver
    api.WlanFreeMemory(list);

    EXPECT_EQ(link.GetWlanInterfaceName(), QStringLiteral("Korvan test adapter"));
    EXPECT_EQ(link.GetWlanInterfaceGuid(), loGuid());
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(NmWlanTest, NetworksAreTheCachedAccessPointsWithRawSsidBytes) {
    OpenHandle h(api);
    WLAN_AVAILABLE_NETWORK_LIST* list = nullptr;
    ASSERT_EQ(api.WlanGetAvailableNetworkList(h.handle, loGuid(), 0, &list), 0u);
    ASSERT_NE(list, nullptr);
    QStringList seen;
    for (const WLAN_AVAILABLE_NETWORK& n : list->Network)
        seen << QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(n.dot11Ssid.ucSSID),
                                               n.dot11Ssid.uSSIDLength)
                                        .toHex()) +
                    "/" + QString::number(n.wlanSignalQuality);
    EXPECT_EQ(seen, QStringList({"4b415255/70", "4b415255/40", "6b617275/90", "4b41525520/95",
                                 "4b415255c9/60", "/15"}));
    EXPECT_EQ(list->dwNumberOfItems, 6u);
    api.WlanFreeMemory(list);

    // The examined interface is wlan0; its look-alikes do not count.
    EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 70);
    EXPECT_EQ(link.GetSignal(QStringLiteral(u"KARU\u00C9")), 60);

    // The scene changes while the client runs.
    ctlOk({"set-strength", "ap:karu", "35"});
    EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 40);
    ctlOk({"add-ap", "KARU", "88", "wlan0"});
    EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 88);
    ctlOk({"remove-ap", "KARU"});
    EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 0);
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(NmWlanTest, ConnectTwiceReplacesTheProfileThenDisconnectDropsTheLink) {
    EXPECT_EQ(globalState(), 20u);
    ASSERT_TRUE(link.ConnectKaru());
    EXPECT_EQ(link.ConnectInterfaceGuid(), loGuid());
    EXPECT_EQ(globalState(), 70u);
    EXPECT_EQ(deviceState(), 100u);
    const QStringList first = connections();
    ASSERT_EQ(first.size(), 1);
    const QString path = first[0].section(' ', 0, 0);
    EXPECT_EQ(first[0].section(' ', 1, 1), QStringLiteral("KARU"));

    const NmSettings s = settingsOf(path);
    EXPECT_EQ(s["connection"]["type"].toString(), QStringLiteral("802-11-wireless"));
    EXPECT_EQ(s["connection"]["interface-name"].toString(), QStringLiteral("lo"));
    EXPECT_TRUE(s["connection"]["autoconnect"].toBool());
    EXPECT_EQ(s["802-11-wireless"]["ssid"].toByteArray(), QByteArray("KARU"));
    EXPECT_EQ(s["802-11-wireless"]["mode"].toString(), QStringLiteral("infrastructure"));
    EXPECT_FALSE(s["802-11-wireless"]["hidden"].toBool());

    ASSERT_TRUE(link.ConnectKaru());
    EXPECT_EQ(connections(), first) << "the profile must be replaced, not added again";
    EXPECT_EQ(globalState(), 70u);

    EXPECT_TRUE(link.DisConnect());
    EXPECT_EQ(globalState(), 20u);
    EXPECT_EQ(deviceState(), 30u);

    // Nothing left to disconnect, and KARU gone from the air: both refused.
    EXPECT_FALSE(link.DisConnect());
    ctlOk({"remove-ap", "KARU"});
    EXPECT_FALSE(link.ConnectKaru());
    const QString guid = guidText(loGuid());
    EXPECT_THAT(log.messages(),
                ElementsAre("max signal network:" + guid, "max signal network:" + guid, "断开连接",
                            "断开连接", "DisConnect WlanDisconnect Error:5023",
                            "ConnectKaru WlanConnect Error 1168"));
}

TEST_F(NmWlanTest, NetworkManagerErrorsBecomeTheirCodes) {
    struct Case {
        const char* method;
        const char* error;
        bool connect; // ConnectKaru, else GetSignal
        QString line;
    };
    const QString weird = QStringLiteral("com.example.Weird");
    const std::vector<Case> cases = {
        {"AddConnection", "org.freedesktop.NetworkManager.Settings.PermissionDenied", true,
         "ConnectKaru WlanSetProfile Error 5"},
        {"AddConnection", "org.freedesktop.NetworkManager.Settings.Connection.InvalidProperty",
         true, "ConnectKaru WlanSetProfile Error 1206"},
        {"ActivateConnection", "org.freedesktop.NetworkManager.PermissionDenied", true,
         "ConnectKaru WlanConnect Error 5"},
        {"GetDevices", "org.freedesktop.DBus.Error.AccessDenied", true,
         "ConnectKaru WlanEnumInterfaces Error:5"},
        {"GetAllAccessPoints", "com.example.Weird", false,
         "GetSignal WlanGetAvailableNetworkList Error " +
             QString::number(wlanCodeForDBusError(weird))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        ctlOk({"fail", c.method, c.error});
        const int before = static_cast<int>(log.messages().size());
        if (c.connect)
            EXPECT_FALSE(link.ConnectKaru());
        else
            EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 0);
        EXPECT_EQ(log.messages().mid(before).filter("Error"), QStringList{c.line});
        ctlOk({"clear-faults"});
    }
    EXPECT_EQ(globalState(), 20u) << "no failed connect may leave the link up";
}

// One limit per operation of the link, however many calls it makes. Stalls
// a little under the limit on every method GetSignal uses would each pass a
// per-call limit and add up to several; a stall past the limit on one method
// ends the operation there. Either way the operation ends within its limit
// and logs the timeout code.
TEST_F(NmWlanTest, AStalledNetworkManagerCostsAnOperationOneLimit) {
    const qint64 limit = NmWlanApi::kOperationLimit.count();
    struct Case {
        QStringList stalled;
        const char* seconds;
        std::function<void()> operation;
        QString line;
    };
    const std::vector<Case> cases = {
        {{"GetDevices", "GetAll", "GetAllAccessPoints"},
         "1.5",
         [&] { EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 0); },
         "GetSignal WlanEnumInterfaces Error 1460"},
        {{"GetAllAccessPoints"},
         "3",
         [&] { EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 0); },
         "GetSignal WlanGetAvailableNetworkList Error 1460"},
        {{"AddConnection"},
         "3",
         [&] { EXPECT_FALSE(link.ConnectKaru()); },
         "ConnectKaru WlanSetProfile Error 1460"},
        {{"Disconnect"},
         "3",
         [&] { EXPECT_FALSE(link.DisConnect()); },
         "DisConnect WlanDisconnect Error:1460"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stalled.join(' ').toStdString());
        for (const QString& method : c.stalled)
            ctlOk({"delay", method, c.seconds});
        const qsizetype before = log.messages().size();
        QElapsedTimer t;
        t.start();
        c.operation();
        EXPECT_LT(t.elapsed(), limit + 2000);
        EXPECT_EQ(log.messages().mid(before).filter("Error"), QStringList{c.line});
        // Waits until the mock has slept off the calls it still holds.
        ctlOk({"clear-faults"});
    }
}

// A bus that accepts and never answers (its daemon stopped): every call on
// a handle opened before, opening one, and the connected-state query each
// give up at the limit with their failure.
TEST_F(NmWlanTest, AStoppedBusFailsEachCallWithinItsLimit) {
    const qint64 limit = NmWlanApi::kOperationLimit.count();
    const QString profile = QStringLiteral(
        R"(<?xml version="1.0"?> <WLANProfile xmlns="http://www.microsoft.com/networking/WLAN/profile/v1">)"
        "<name>KARU</name><SSIDConfig><SSID><hex>4B415255</hex></SSID></SSIDConfig>"
        "<connectionType>ESS</connectionType><MSM><security><authEncryption>"
        "<authentication>open</authentication><encryption>none</encryption>"
        "<useOneX>false</useOneX></authEncryption></security></MSM></WLANProfile>");
    WLAN_CONNECTION_PARAMETERS karu;
    karu.strProfile = QStringLiteral("KARU");
    std::vector<WlanMemory*> lists;
    struct Case {
        const char* call;
        std::function<WlanCode(WlanHandle)> run;
    };
    const std::vector<Case> cases = {
        {"WlanEnumInterfaces",
         [&](WlanHandle h) {
             WLAN_INTERFACE_INFO_LIST* list = nullptr;
             return api.WlanEnumInterfaces(h, &list);
         }},
        {"WlanGetAvailableNetworkList",
         [&](WlanHandle h) {
             WLAN_AVAILABLE_NETWORK_LIST* list = nullptr;
             return api.WlanGetAvailableNetworkList(h, loGuid(), 0, &list);
         }},
        {"WlanSetProfile",
         [&](WlanHandle h) {
             std::uint32_t reason = 0;
             return api.WlanSetProfile(h, loGuid(), 0, profile, true, &reason);
         }},
        {"WlanConnect", [&](WlanHandle h) { return api.WlanConnect(h, loGuid(), karu); }},
        {"WlanDisconnect", [&](WlanHandle h) { return api.WlanDisconnect(h, loGuid()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        OpenHandle h(api);
        ASSERT_EQ(h.code, 0u);
        ASSERT_TRUE(mock.pauseBus());
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(c.run(h.handle), 1460u);
        EXPECT_LT(t.elapsed(), limit + 2000);
        mock.resumeBus();
    }

    ASSERT_TRUE(mock.pauseBus());
    QElapsedTimer t;
    t.start();
    std::uint32_t negotiated = 0;
    WlanHandle handle = 0;
    EXPECT_EQ(api.WlanOpenHandle(1, &negotiated, &handle), 1460u);
    EXPECT_LT(t.elapsed(), limit + 2000);

    NmInternetChecks checks;
    std::uint32_t word = 0;
    t.restart();
    EXPECT_FALSE(checks.QueryConnectedState(&word));
    EXPECT_LT(t.elapsed(), NmInternetChecks::kStateLimit.count() + 2000);
    mock.resumeBus();
}

// The reported hang: a bus stopped before this process ever connected to it
// held the connect, and with it the window's creation, for good.
TEST(NmWlanStoppedBus, ConnectingToABusThatNeverAnswersEndsAtTheLimit) {
    test::NmMock mock;
    ASSERT_TRUE(mock.start(QStringLiteral("[device wlan0]\ninterface = lo\n")))
        << mock.error().toStdString();
    mock.exportAddress(); // a bus this process has not connected to yet
    ASSERT_TRUE(mock.pauseBus());
    test::OperationLog log;
    NmWlanApi api;
    NetworkManagement link(api);
    NmInternetChecks checks;
    const qint64 limit = NmWlanApi::kOperationLimit.count();

    QElapsedTimer t;
    t.start();
    EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 0);
    EXPECT_LT(t.elapsed(), limit + 2000);
    t.restart();
    EXPECT_TRUE(link.GetWlanInterfaceGuid().isNull());
    EXPECT_LT(t.elapsed(), limit + 2000);
    std::uint32_t word = 0;
    t.restart();
    EXPECT_FALSE(checks.QueryConnectedState(&word));
    EXPECT_LT(t.elapsed(), NmInternetChecks::kStateLimit.count() + 2000);
    EXPECT_THAT(log.messages(), ElementsAre("GetSignal WlanOpenHandle Error1460",
                                            "GetSignal WlanOpenHandle Error1460"));

    // Once the bus answers again, so does the service.
    mock.resumeBus();
    EXPECT_EQ(link.GetWlanInterfaceName(), QStringLiteral("Korvan testbed WLAN adapter"));
}

TEST_F(NmWlanTest, ProfilesAndHandlesAreChecked) {
    OpenHandle h(api);
    std::uint32_t reason = 0;
    EXPECT_EQ(
        api.WlanSetProfile(h.handle, loGuid(), 0, QStringLiteral("<WLANProfile/>"), true, &reason),
        1206u);
    EXPECT_NE(reason, 0u);
    EXPECT_EQ(api.WlanDisconnect(h.handle, QUuid()), 1168u) << "no device has the zero GUID";

    const WlanHandle stillOpen = h.handle;
    OpenHandle other(api);
    EXPECT_EQ(api.WlanCloseHandle(other.handle), 0u);
    other.code = 1; // already closed
    EXPECT_EQ(api.WlanCloseHandle(other.handle), 6u);
    WLAN_INTERFACE_INFO_LIST* list = nullptr;
    EXPECT_EQ(api.WlanEnumInterfaces(other.handle, &list), 6u);
    EXPECT_EQ(api.WlanEnumInterfaces(stillOpen, &list), 0u);
    api.WlanFreeMemory(list);
}

TEST(NmWlanNoWifi, AWiredOnlyMachineListsNoInterface) {
    test::NmMock mock;
    ASSERT_TRUE(mock.start(QStringLiteral("[ethernet eth0]\n"))) << mock.error().toStdString();
    mock.exportAddress();
    test::OperationLog log;
    NmWlanApi api;
    NetworkManagement link(api);
    EXPECT_EQ(link.GetWlanInterfaceName(), QString());
    EXPECT_TRUE(link.GetWlanInterfaceGuid().isNull());
    EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 0);
    EXPECT_FALSE(link.ConnectKaru());
    EXPECT_THAT(log.messages(), ElementsAre("ConnectKaru WlanSetProfile Error 1168"));
}

TEST(NmWlanAbsent, NoNetworkManagerOnTheBusIsServiceNotActive) {
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    QStringList buses = {QStringLiteral("unix:path=/nonexistent/korvan-test-bus")};
    // A bus that runs but has no NetworkManager: the test session's own.
    if (!qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").isEmpty())
        buses << qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    for (const QString& bus : buses) {
        SCOPED_TRACE(bus.toStdString());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.toUtf8());
        test::OperationLog log;
        NmWlanApi api;
        NetworkManagement link(api);
        std::uint32_t negotiated = 0;
        WlanHandle handle = 0;
        EXPECT_EQ(api.WlanOpenHandle(1, &negotiated, &handle), 1062u);
        EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 0);
        EXPECT_FALSE(link.ConnectKaru());
        EXPECT_THAT(log.messages(), ElementsAre("GetSignal WlanOpenHandle Error1062",
                                                "ConnectKaru WlanOpenHandle Error:1062"));
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
}

TEST(NmProfile, OnlyOpenInfrastructureProfilesAreAccepted) {
    const QString head = QStringLiteral(
        R"(<?xml version="1.0"?> <WLANProfile xmlns="http://www.microsoft.com/networking/WLAN/profile/v1">)");
    const auto profile = [&](const QString& ssid, const QString& mode, const QString& auth,
                             const QString& tail = QString()) {
        return head + "<name>KARU</name><SSIDConfig><SSID>" + ssid +
               "</SSID><nonBroadcast>false</nonBroadcast></SSIDConfig>"
               "<connectionType>ESS</connectionType><connectionMode>" +
               mode + "</connectionMode><MSM><security><authEncryption><authentication>" + auth +
               "</authentication><encryption>none</encryption><useOneX>false</useOneX>"
               "</authEncryption></security></MSM>" +
               tail + "</WLANProfile>";
    };
    const auto ok = parseWlanProfile(profile("<hex>4B415255</hex>", "auto", "open"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->name, QStringLiteral("KARU"));
    EXPECT_EQ(ok->ssid, QByteArray("KARU"));
    EXPECT_TRUE(ok->autoConnect);
    EXPECT_FALSE(ok->hidden);

    const auto manual = parseWlanProfile(profile("<name>Caf\u00e9</name>", "manual", "open"));
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->ssid, QByteArray("Caf\xC3\xA9"));
    EXPECT_FALSE(manual->autoConnect);

    const QStringList refused = {
        profile("<hex>4B415255</hex>", "auto", "WPA2PSK"),
        profile("<hex>4B41525</hex>", "auto", "open"),
        profile("<hex>" + QString(66, 'A') + "</hex>", "auto", "open"),
        profile("", "auto", "open"),
        profile("<hex>4B415255</hex>", "sometimes", "open"),
        profile("<hex>4B415255</hex>", "auto", "open", "<broken>"),
        QString(profile("<hex>4B415255</hex>", "auto", "open")).replace("profile/v1", "profile/v9"),
        // Security read from elements of another namespace is no security.
        QString(profile("<hex>4B415255</hex>", "auto", "open"))
            .replace("<MSM>", "<MSM xmlns=\"urn:other\">"),
        profile("<hex>4B415255</hex>", "auto", "WPA2PSK",
                "<MSM xmlns=\"urn:other\"><security><authEncryption><authentication>open"
                "</authentication></authEncryption></security></MSM>"),
        // Nor is it the last of two that say different things.
        profile("<hex>4B415255</hex>", "auto", "WPA2PSK",
                "<MSM><security><authEncryption><authentication>open"
                "</authentication></authEncryption></security></MSM>"),
        QStringLiteral("not a profile"),
    };
    for (const QString& xml : refused)
        EXPECT_FALSE(parseWlanProfile(xml)) << xml.toStdString();
}

TEST(NmErrors, EachNameHasAStableNonZeroCode) {
    EXPECT_EQ(wlanCodeForDBusError("org.freedesktop.DBus.Error.ServiceUnknown"), 1062u);
    EXPECT_EQ(wlanCodeForDBusError("org.freedesktop.DBus.Error.NoReply"), 1460u);
    EXPECT_EQ(wlanCodeForDBusError("org.freedesktop.NetworkManager.UnknownConnection"), 1168u);
    EXPECT_EQ(wlanCodeForDBusError("org.freedesktop.NetworkManager.Device.NotActive"), 5023u);
    const WlanCode a = wlanCodeForDBusError("com.example.One");
    const WlanCode b = wlanCodeForDBusError("com.example.Two");
    EXPECT_EQ(a, wlanCodeForDBusError("com.example.One"));
    EXPECT_NE(a, b);
    EXPECT_EQ(a & 0xFF000000u, 0x20000000u);
    EXPECT_EQ(wlanCodeForDBusError(QString()) & 0xFF000000u, 0x20000000u);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
