// The wireless link's five operations against a scripted WLAN service: the
// log lines and results on every failing call, the SSID rule, the choice of
// interface, the profile text, and that every handle and list goes back.

#include "core/InterfaceGuid.h"
#include "platform/WlanApi.h"
#include "support/OperationLog.h"
#include "wlan/NetworkManagement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <set>

// Readable failure messages for texts.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

using namespace korvan;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A WLAN service whose answers a test scripts. It journals the calls and
// checks that handles and lists are used and given back correctly.
class FakeWlan final : public WlanApi {
public:
    std::map<QString, WlanCode> failing; // call name -> code it returns
    std::vector<WLAN_INTERFACE_INFO> interfaces;
    std::uint32_t dwIndex = 0;
    std::map<QUuid, std::vector<WLAN_AVAILABLE_NETWORK>> networks;

    QStringList calls;
    std::set<WlanHandle> openHandles;
    int listsOut = 0;
    std::uint32_t requestedVersion = 0;
    std::uint32_t listFlags = 0;
    QUuid profileGuid, connectGuid, disconnectGuid;
    QString profile;
    std::uint32_t profileFlags = 99;
    bool overwrite = false;
    WLAN_CONNECTION_PARAMETERS parameters;

    WlanCode WlanOpenHandle(std::uint32_t version, std::uint32_t* negotiated,
                            WlanHandle* handle) override {
        calls << "open";
        requestedVersion = version;
        if (WlanCode c = code("open"))
            return c;
        *negotiated = 2;
        *handle = nextHandle_++;
        openHandles.insert(*handle);
        return 0;
    }
    WlanCode WlanEnumInterfaces(WlanHandle h, WLAN_INTERFACE_INFO_LIST** list) override {
        calls << "enum";
        checkHandle(h);
        if (WlanCode c = code("enum"))
            return c;
        auto* out = new WLAN_INTERFACE_INFO_LIST;
        out->dwNumberOfItems = static_cast<std::uint32_t>(interfaces.size());
        out->dwIndex = dwIndex;
        out->InterfaceInfo = interfaces;
        ++listsOut;
        *list = out;
        return 0;
    }
    WlanCode WlanGetAvailableNetworkList(WlanHandle h, const QUuid& guid, std::uint32_t flags,
                                         WLAN_AVAILABLE_NETWORK_LIST** list) override {
        calls << "list " + guidText(guid);
        checkHandle(h);
        listFlags = flags;
        if (WlanCode c = code("list"))
            return c;
        auto* out = new WLAN_AVAILABLE_NETWORK_LIST;
        out->Network = networks[guid];
        out->dwNumberOfItems = static_cast<std::uint32_t>(out->Network.size());
        ++listsOut;
        *list = out;
        return 0;
    }
    WlanCode WlanSetProfile(WlanHandle h, const QUuid& guid, std::uint32_t flags,
                            const QString& xml, bool over, std::uint32_t* reason) override {
        calls << "profile " + guidText(guid);
        checkHandle(h);
        profileGuid = guid;
        profileFlags = flags;
        profile = xml;
        overwrite = over;
        *reason = 0;
        return code("profile");
    }
    WlanCode WlanConnect(WlanHandle h, const QUuid& guid,
                         const WLAN_CONNECTION_PARAMETERS& p) override {
        calls << "connect " + guidText(guid);
        checkHandle(h);
        connectGuid = guid;
        parameters = p;
        return code("connect");
    }
    WlanCode WlanDisconnect(WlanHandle h, const QUuid& guid) override {
        calls << "disconnect " + guidText(guid);
        checkHandle(h);
        disconnectGuid = guid;
        return code("disconnect");
    }
    WlanCode WlanCloseHandle(WlanHandle h) override {
        calls << "close";
        EXPECT_EQ(openHandles.erase(h), 1u) << "closing a handle that is not open";
        return 0;
    }
    void WlanFreeMemory(WlanMemory* memory) override {
        calls << "free";
        EXPECT_NE(memory, nullptr);
        --listsOut;
        delete memory;
    }

private:
    WlanCode code(const QString& call) const {
        auto it = failing.find(call);
        return it == failing.end() ? 0 : it->second;
    }
    void checkHandle(WlanHandle h) const {
        EXPECT_TRUE(openHandles.count(h)) << "call on a handle that is not open";
    }
    WlanHandle nextHandle_ = 0x100;
};

WLAN_INTERFACE_INFO interfaceInfo(const QUuid& guid, const QString& description) {
    WLAN_INTERFACE_INFO info;
    info.InterfaceGuid = guid;
    const QString cut = description.left(255);
    std::copy(cut.utf16(), cut.utf16() + cut.size(), info.strInterfaceDescription);
    return info;
}

WLAN_AVAILABLE_NETWORK network(const QByteArray& ssid, std::uint32_t quality) {
    WLAN_AVAILABLE_NETWORK n;
    n.dot11Ssid.uSSIDLength = static_cast<std::uint32_t>(ssid.size());
    std::copy(ssid.begin(), ssid.begin() + std::min<qsizetype>(ssid.size(), 32),
              n.dot11Ssid.ucSSID);
    n.wlanSignalQuality = quality;
    return n;
}

const QUuid kGuidA(QStringLiteral("{0a1b2c3d-0000-4000-8000-00000000000a}"));
const QUuid kGuidB(QStringLiteral("{0a1b2c3d-0000-4000-8000-00000000000b}"));
const QString kGuidAText = QStringLiteral("{0A1B2C3D-0000-4000-8000-00000000000A}");
const QString kZeroGuidText = QStringLiteral("{00000000-0000-0000-0000-000000000000}");

class NetworkManagementTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_THAT(wlan.openHandles, IsEmpty()) << "a handle was left open";
        EXPECT_EQ(wlan.listsOut, 0) << "a list was not given back";
    }

    QStringList logged() const { return log_.messages(); }

    void oneInterfaceWith(std::vector<WLAN_AVAILABLE_NETWORK> nets) {
        wlan.interfaces = {interfaceInfo(kGuidA, QStringLiteral("Adapter A"))};
        wlan.networks[kGuidA] = std::move(nets);
    }

    FakeWlan wlan;
    NetworkManagement link{wlan};

private:
    test::OperationLog log_;
};

// Each failing service call: the one log line (with its own ending: none, a
// blank or a colon, and the code as an unsigned number) and the failure result.
TEST_F(NetworkManagementTest, EachFailingCallLogsItsLineAndFails) {
    struct Case {
        const char* operation;
        const char* failingCall;
        WlanCode code;
        QStringList lines;
    };
    const std::vector<Case> cases = {
        {"name", "open", 1062, {"GetSignal WlanOpenHandle Error1062"}},
        {"name", "enum", 5, {"GetSignal WlanEnumInterfaces Error 5"}},
        {"guid", "open", 1062, {"GetSignal WlanOpenHandle Error1062"}},
        {"guid", "enum", 0x80070005u, {"GetSignal WlanEnumInterfaces Error 2147942405"}},
        {"signal", "open", 1062, {"GetSignal WlanOpenHandle Error1062"}},
        {"signal", "enum", 1460, {"GetSignal WlanEnumInterfaces Error 1460"}},
        {"signal", "list", 1168, {"GetSignal WlanGetAvailableNetworkList Error 1168"}},
        {"connect", "open", 1062, {"ConnectKaru WlanOpenHandle Error:1062"}},
        {"connect", "enum", 5, {"ConnectKaru WlanEnumInterfaces Error:5"}},
        {"connect", "list", 1460, {"ConnectKaru WlanGetAvailableNetworkList Error 1460"}},
        {"connect",
         "profile",
         1206,
         {"max signal network:" + kGuidAText, "ConnectKaru WlanSetProfile Error 1206"}},
        {"connect",
         "connect",
         5023,
         {"max signal network:" + kGuidAText, "ConnectKaru WlanConnect Error 5023"}},
        {"disconnect", "open", 1062, {"断开连接", "DisConnect WlanOpenHandle Error:1062"}},
        {"disconnect", "disconnect", 1168, {"断开连接", "DisConnect WlanDisconnect Error:1168"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " / " + c.failingCall);
        FakeWlan fake;
        fake.interfaces = {interfaceInfo(kGuidA, QStringLiteral("Adapter A"))};
        fake.networks[kGuidA] = {network("KARU", 70)};
        fake.failing[QString::fromLatin1(c.failingCall)] = c.code;
        NetworkManagement l(fake);
        const QString op = QString::fromLatin1(c.operation);
        const int before = static_cast<int>(logged().size());
        if (op == "name")
            EXPECT_EQ(l.GetWlanInterfaceName(), QString());
        else if (op == "guid")
            EXPECT_TRUE(l.GetWlanInterfaceGuid().isNull());
        else if (op == "signal")
            EXPECT_EQ(l.GetSignal(QStringLiteral("KARU")), 0);
        else if (op == "connect")
            EXPECT_FALSE(l.ConnectKaru());
        else
            EXPECT_FALSE(l.DisConnect());
        EXPECT_EQ(logged().mid(before), c.lines);
        EXPECT_THAT(fake.openHandles, IsEmpty()) << "handle left open";
        EXPECT_EQ(fake.listsOut, 0) << "list not given back";
        // Only a service that is not there at all (1062 on opening) is
        // missing; one that answered with a failure is not.
        EXPECT_EQ(l.ServiceMissing(), c.code == 1062);
        // The next operation that reaches the service says it is back.
        fake.failing.clear();
        EXPECT_EQ(l.GetSignal(QStringLiteral("KARU")), 70);
        EXPECT_FALSE(l.ServiceMissing());
    }
}

TEST_F(NetworkManagementTest, StartUpLookUpsReadTheFirstInterface) {
    EXPECT_EQ(link.GetWlanInterfaceName(), QString());
    EXPECT_TRUE(link.GetWlanInterfaceGuid().isNull());

    wlan.interfaces = {interfaceInfo(kGuidA, QStringLiteral("无线网卡 A")),
                       interfaceInfo(kGuidB, QStringLiteral("Adapter B"))};
    wlan.dwIndex = 1; // the current item does not matter here: position 0 does
    EXPECT_EQ(link.GetWlanInterfaceName(), QStringLiteral("无线网卡 A"));
    EXPECT_EQ(link.GetWlanInterfaceGuid(), kGuidA);

    // A description filling all 256 units has no terminator: read no further.
    WLAN_INTERFACE_INFO full;
    std::fill(std::begin(full.strInterfaceDescription), std::end(full.strInterfaceDescription),
              u'x');
    wlan.interfaces = {full};
    EXPECT_EQ(link.GetWlanInterfaceName(), QString(256, QLatin1Char('x')));
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_EQ(wlan.requestedVersion, 1u);
}

TEST_F(NetworkManagementTest, SignalIsTheBestEntryOfExactlyThatSsid) {
    struct Case {
        const char* what;
        std::vector<WLAN_AVAILABLE_NETWORK> nets;
        QString wanted;
        int expected;
    };
    const std::vector<Case> cases = {
        {"none listed", {}, "KARU", 0},
        {"equal entries", {network("KARU", 60), network("KARU", 60)}, "KARU", 60},
        {"stronger later",
         {network("KARU", 40), network("Other", 90), network("KARU", 70)},
         "KARU",
         70},
        {"case and blank differ", {network("karu", 80), network("KARU ", 90)}, "KARU", 0},
        {"byte per character",
         {network("caf\xE9", 33), network("caf\xC3\xA9", 44)},
         QStringLiteral(u"caf\u00E9"),
         33},
        {"empty ssid", {network("", 25), network("KARU", 50)}, "", 25},
        {"32 bytes", {network(QByteArray(32, 'K'), 61)}, QString(32, QLatin1Char('K')), 61},
        {"quality zero", {network("KARU", 0)}, "KARU", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWlan fake;
        fake.interfaces = {interfaceInfo(kGuidA, QStringLiteral("A"))};
        fake.networks[kGuidA] = c.nets;
        NetworkManagement l(fake);
        EXPECT_EQ(l.GetSignal(c.wanted), c.expected);
        EXPECT_EQ(fake.listFlags, WLAN_AVAILABLE_NETWORK_INCLUDE_ALL_ADHOC_PROFILES);
        EXPECT_EQ(fake.listsOut, 0);
    }
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(NetworkManagementTest, OversizedSsidLengthReadsNoFurtherThanTheSsid) {
    WLAN_AVAILABLE_NETWORK bad = network(QByteArray(32, 'K'), 50);
    bad.dot11Ssid.uSSIDLength = 4000;
    oneInterfaceWith({bad});
    EXPECT_EQ(link.GetSignal(QString(32, QLatin1Char('K'))), 50);
}

TEST_F(NetworkManagementTest, TheListsCurrentItemIsTheOnlyInterfaceExamined) {
    wlan.interfaces = {interfaceInfo(kGuidA, QStringLiteral("A")),
                       interfaceInfo(kGuidB, QStringLiteral("B"))};
    wlan.networks[kGuidA] = {network("KARU", 90)};
    wlan.networks[kGuidB] = {network("KARU", 30)};

    wlan.dwIndex = 1;
    EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 30);
    EXPECT_TRUE(link.ConnectKaru());
    EXPECT_EQ(link.ConnectInterfaceGuid(), kGuidB);

    // An index past the end designates nothing: no list is asked for, and the
    // connect goes on with the interface adopted earlier.
    wlan.dwIndex = 2;
    wlan.calls.clear();
    EXPECT_EQ(link.GetSignal(QStringLiteral("KARU")), 0);
    EXPECT_TRUE(link.ConnectKaru());
    EXPECT_EQ(wlan.connectGuid, kGuidB);
    for (const QString& call : wlan.calls)
        EXPECT_FALSE(call.startsWith("list")) << call.toStdString();
}

TEST_F(NetworkManagementTest, ConnectLogsEachStrongerKaruEntry) {
    struct Case {
        const char* what;
        std::vector<WLAN_AVAILABLE_NETWORK> nets;
        int lines;
    };
    const std::vector<Case> cases = {
        {"60 then 60", {network("KARU", 60), network("KARU", 60)}, 1},
        {"40 then 70", {network("KARU", 40), network("KARU", 70)}, 2},
        {"70 then 40", {network("KARU", 70), network("KARU", 40)}, 1},
        {"look-alikes", {network("karu", 80), network("KARU ", 90), network("KARU", 0)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = static_cast<int>(logged().size());
        FakeWlan fake;
        fake.interfaces = {interfaceInfo(kGuidA, QStringLiteral("A"))};
        fake.networks[kGuidA] = c.nets;
        NetworkManagement l(fake);
        EXPECT_TRUE(l.ConnectKaru());
        const QStringList lines = logged().mid(before);
        EXPECT_EQ(lines, QStringList(c.lines, "max signal network:" + kGuidAText));
        EXPECT_EQ(fake.profileGuid, c.lines ? kGuidA : QUuid());
    }
}

TEST_F(NetworkManagementTest, ConnectStoresTheProfileThenConnectsOnTheAdoptedInterface) {
    oneInterfaceWith({network("KARU", 70)});
    EXPECT_TRUE(link.ConnectKaru());

    const QString expectedProfile = QStringLiteral(
        R"(<?xml version="1.0"?> <WLANProfile xmlns="http://www.microsoft.com/networking/WLAN/profile/v1">)"
        R"(     <name>KARU</name>     <SSIDConfig>         <SSID>             <hex>4B415255</hex>)"
        R"(             <name>KARU</name>         </SSID>         <nonBroadcast>false</nonBroadcast>)"
        R"(     </SSIDConfig>     <connectionType>ESS</connectionType>)"
        R"(     <connectionMode>auto</connectionMode>     <autoSwitch>false</autoSwitch>     <MSM>)"
        R"(         <security>             <authEncryption>)"
        R"(                 <authentication>open</authentication>)"
        R"(                 <encryption>none</encryption>                 <useOneX>false</useOneX>)"
        R"(             </authEncryption>         </security>     </MSM> </WLANProfile>)");
    EXPECT_EQ(wlan.profile, expectedProfile);
    EXPECT_EQ(wlan.profileFlags, 0u);
    EXPECT_TRUE(wlan.overwrite);
    EXPECT_EQ(wlan.parameters.wlanConnectionMode, wlan_connection_mode_profile);
    EXPECT_EQ(wlan.parameters.strProfile, QStringLiteral("KARU"));
    EXPECT_EQ(wlan.parameters.pDot11Ssid, nullptr);
    EXPECT_EQ(wlan.parameters.pDesiredBssidList, nullptr);
    EXPECT_EQ(wlan.parameters.dot11BssType, dot11_BSS_type_infrastructure);
    EXPECT_EQ(wlan.parameters.dwFlags, 0u);
    EXPECT_EQ(link.ConnectInterfaceGuid(), kGuidA);
    // The lists go back before the profile is stored; the handle closes last.
    EXPECT_EQ(wlan.calls, QStringList({"open", "enum", "list " + kGuidAText, "free", "free",
                                       "profile " + kGuidAText, "connect " + kGuidAText, "close"}));

    // Gone from the air later: the adopted interface is used again.
    wlan.networks[kGuidA] = {};
    EXPECT_TRUE(link.ConnectKaru());
    EXPECT_EQ(wlan.profileGuid, kGuidA);
    EXPECT_EQ(wlan.connectGuid, kGuidA);
}

TEST_F(NetworkManagementTest, FreshConnectWithoutInterfaceGoesToTheProfileOnTheZeroGuid) {
    wlan.failing["profile"] = 1168;
    EXPECT_FALSE(link.ConnectKaru());
    EXPECT_EQ(wlan.calls,
              QStringList({"open", "enum", "free", "profile " + kZeroGuidText, "close"}));
    EXPECT_THAT(logged(), ElementsAre("ConnectKaru WlanSetProfile Error 1168"));
}

TEST_F(NetworkManagementTest, DisconnectActsOnTheAdoptedInterfaceOrTheZeroGuid) {
    EXPECT_TRUE(link.DisConnect());
    EXPECT_EQ(wlan.calls, QStringList({"open", "disconnect " + kZeroGuidText, "close"}));

    oneInterfaceWith({network("KARU", 50)});
    ASSERT_TRUE(link.ConnectKaru());
    EXPECT_TRUE(link.DisConnect());
    EXPECT_EQ(wlan.disconnectGuid, kGuidA);
    EXPECT_THAT(logged(), ElementsAre("断开连接", "max signal network:" + kGuidAText, "断开连接"));
}

} // namespace
