// The adapter counters read from sysfs: a fabricated class directory for the
// odd cases, and the kernel's own loopback interface, whose counter must grow
// by exactly the bytes sent over it and feed the sampler the speed it carried.
#include "core/Clock.h"
#include "core/InterfaceGuid.h"
#include "core/OnlineState.h"
#include "platform/linux/NmWlanApi.h"
#include "platform/linux/SysfsIpHelper.h"
#include "support/Fakes.h"
#include "support/NmMock.h"
#include "traffic/ThroughputSampler.h"
#include "wlan/NetworkManagement.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvan;

namespace {

// sysfs shows the interfaces of the namespace it was mounted in, so the test
// mounts its own when it can (root, before any thread starts).
bool gOwnSysfs = false;

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void addFakeInterface(const QString& dir, const QString& name, const QByteArray& index,
                      const QByteArray& address, const QByteArray& rxBytes) {
    writeFile(dir + '/' + name + "/ifindex", index + '\n');
    writeFile(dir + '/' + name + "/address", address + '\n');
    if (!rxBytes.isEmpty())
        writeFile(dir + '/' + name + "/statistics/rx_bytes", rxBytes + '\n');
}

QString rowName(const QString& mac, const QString& name) {
    return QStringLiteral("\\DEVICE\\TCPIP_") + guidText(interfaceGuidFor(mac, name));
}

// Only loopback and nothing else talking on it: the counters are ours alone.
bool isolatedLoopback() {
    return gOwnSysfs &&
           QDir("/sys/class/net").entryList(QDir::Dirs | QDir::NoDotAndDotDot) == QStringList{"lo"};
}

// Sends count datagrams of payload bytes to a socket on 127.0.0.1 and reads
// them back, so they have all crossed the interface when it returns.
void sendOverLoopback(int count, int payload) {
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<char> buf(static_cast<size_t>(payload), 'x');
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(::sendto(tx, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                           sizeof addr),
                  payload);
        ASSERT_EQ(::recv(rx, buf.data(), buf.size(), 0), payload);
    }
    ::close(tx);
    ::close(rx);
}

// What one UDP datagram occupies in the loopback counter: payload plus the
// UDP and IPv4 headers.
constexpr int kUdpIpHeaders = 28;

} // namespace

TEST(SysfsIpHelperFake, ListsEveryInterfaceInTwoCalls) {
    QTemporaryDir dir;
    addFakeInterface(dir.path(), "fake1", "7", "02:11:22:33:44:55", "1");
    addFakeInterface(dir.path(), "fake0", "3", "02:11:22:33:44:56", "2");
    SysfsIpHelper ip(dir.path());
    std::vector<IpAdapterInfo> list;
    std::uint32_t size = 4;
    EXPECT_EQ(ip.GetAdaptersInfo(list, size), IpHelper::kErrorBufferOverflow);
    EXPECT_EQ(size, 2 * IpHelper::kAdapterInfoBytes);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(ip.GetAdaptersInfo(list, size), IpHelper::kNoError);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ComboIndex, 3u);
    EXPECT_EQ(list[1].ComboIndex, 7u);

    QTemporaryDir empty;
    SysfsIpHelper none(empty.path());
    EXPECT_EQ(none.GetAdaptersInfo(list, size), IpHelper::kErrorNoData);
}

TEST(SysfsIpHelperFake, RowsCarryTheLowCounterBitsAndTheInterfaceGuid) {
    QTemporaryDir dir;
    // Names that no real interface has, so only the files speak. The kernel
    // knows no permanent address for them, and a current address (the
    // "address" file) never stands in for one: the GUID comes from the name.
    addFakeInterface(dir.path(), "kvfake0", "3", "02:11:22:33:44:5A", "4294968530"); // 2^32+1234
    addFakeInterface(dir.path(), "kvfake1", "4", "00:00:00:00:00:00", "99");
    addFakeInterface(dir.path(), "kvfake2", "5", "", "7");
    addFakeInterface(dir.path(), "kvfake3", "6", "02:00:00:00:00:01", ""); // no counter
    SysfsIpHelper ip(dir.path());

    MibIfRow row;
    row.dwIndex = 3;
    ASSERT_EQ(ip.GetIfEntry(row), IpHelper::kNoError);
    EXPECT_EQ(row.dwInOctets, 1234u);
    EXPECT_EQ(row.wszName, rowName("", "kvfake0"));

    for (auto [index, name] : {std::pair{4u, "kvfake1"}, std::pair{5u, "kvfake2"}}) {
        MibIfRow r;
        r.dwIndex = index;
        ASSERT_EQ(ip.GetIfEntry(r), IpHelper::kNoError) << name;
        EXPECT_EQ(r.wszName, rowName("", name));
    }

    MibIfRow broken;
    broken.dwIndex = 6;
    EXPECT_NE(ip.GetIfEntry(broken), IpHelper::kNoError);
    MibIfRow gone;
    gone.dwIndex = 42;
    EXPECT_NE(ip.GetIfEntry(gone), IpHelper::kNoError);
}

TEST(SysfsIpHelperKernel, LoopbackRowIsNamedByTheInterfaceName) {
    SysfsIpHelper ip;
    EXPECT_EQ(ip.PermanentAddress("lo"), QString()) << "all-zero address counts as none";
    std::vector<IpAdapterInfo> list;
    std::uint32_t size = 4;
    ip.GetAdaptersInfo(list, size);
    ASSERT_EQ(ip.GetAdaptersInfo(list, size), IpHelper::kNoError);
    MibIfRow row;
    row.dwIndex = if_nametoindex("lo");
    ASSERT_EQ(ip.GetIfEntry(row), IpHelper::kNoError);
    EXPECT_EQ(row.wszName, rowName("", "lo"));
    // The same text the wireless side derives for a device called lo with no
    // permanent address.
    EXPECT_EQ(row.wszName, QStringLiteral("\\DEVICE\\TCPIP_") +
                               guidText(interfaceGuidFor("00:00:00:00:00:00", "lo")));
}

TEST(SysfsIpHelperKernel, DeviceWithoutPermanentAddressIsNamedByItsInterface) {
    if (!isolatedLoopback())
        GTEST_SKIP() << "needs root in a network namespace of its own";
    // A veth end created with an address has no permanent one of its own;
    // its current address does not count.
    ASSERT_EQ(QProcess::execute("ip", {"link", "add", "kvdummy0", "address", "02:aa:bb:cc:dd:ee",
                                       "type", "veth", "peer", "name", "kvdummy1"}),
              0);
    SysfsIpHelper ip;
    EXPECT_EQ(ip.PermanentAddress("kvdummy0"), QString());
    MibIfRow row;
    row.dwIndex = if_nametoindex("kvdummy0");
    ASSERT_EQ(ip.GetIfEntry(row), IpHelper::kNoError);
    EXPECT_EQ(row.wszName, rowName("", "kvdummy0"));
    QProcess::execute("ip", {"link", "del", "kvdummy0"});
}

TEST(InterfaceGuids, InterfacesOnTheWifiDeviceHaveGuidsOfTheirOwnOnBothSides) {
    if (!isolatedLoopback())
        GTEST_SKIP() << "needs root in a network namespace of its own";
    // The "WiFi device" is a veth end; a bridge over it shows its address, as
    // a VLAN on it does (where this kernel has VLANs).
    const auto ip = [](const QStringList& args) { return QProcess::execute("ip", args); };
    ASSERT_EQ(ip({"link", "add", "kvwifi0", "type", "veth", "peer", "name", "kvwifi1"}), 0);
    ASSERT_EQ(ip({"link", "add", "kvbr0", "type", "bridge"}), 0);
    ASSERT_EQ(ip({"link", "set", "kvwifi0", "master", "kvbr0"}), 0);
    const bool vlan =
        ip({"link", "add", "link", "kvwifi0", "name", "kvwifi0.7", "type", "vlan", "id", "7"}) == 0;
    const auto address = [](const QString& name) {
        QFile f("/sys/class/net/" + name + "/address");
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    };
    ASSERT_EQ(address("kvbr0"), address("kvwifi0")) << "the bridge shows the device's address";
    if (vlan) {
        EXPECT_EQ(address("kvwifi0.7"), address("kvwifi0"));
    }

    test::NmMock nm;
    ASSERT_TRUE(nm.start("[device wlan0]\ninterface = kvwifi0\n\n[ap karu]\nssid = KARU\n"))
        << nm.error().toStdString();
    nm.exportAddress();
    NmWlanApi api;
    NetworkManagement link(api);
    const QUuid wifi = link.GetWlanInterfaceGuid();
    ASSERT_FALSE(wifi.isNull());

    // The counters' side: every interface a row name of its own, and only
    // the WiFi device's holds the WLAN side's GUID.
    SysfsIpHelper counters;
    std::vector<IpAdapterInfo> list;
    std::uint32_t size = 4;
    counters.GetAdaptersInfo(list, size);
    ASSERT_EQ(counters.GetAdaptersInfo(list, size), IpHelper::kNoError);
    QStringList names;
    QList<std::uint32_t> matching;
    for (const IpAdapterInfo& a : list) {
        MibIfRow row;
        row.dwIndex = a.ComboIndex;
        ASSERT_EQ(counters.GetIfEntry(row), IpHelper::kNoError);
        names << row.wszName;
        if (row.wszName.contains(guidText(wifi)))
            matching << a.ComboIndex;
    }
    EXPECT_EQ(names.size(), vlan ? 5 : 4); // lo, the veth pair, the bridge (and the VLAN)
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size())
        << names.join(' ').toStdString();
    EXPECT_EQ(matching, QList<std::uint32_t>{if_nametoindex("kvwifi0")});

    // Run after run, the same GUIDs.
    EXPECT_EQ(NetworkManagement(api).GetWlanInterfaceGuid(), wifi);
    ip({"link", "del", "kvwifi0"});
    ip({"link", "del", "kvbr0"});
}

TEST(SysfsIpHelperKernel, LoopbackCounterFeedsTheSamplerTheBytesSent) {
    if (!isolatedLoopback())
        GTEST_SKIP() << "needs root in a network namespace of its own";
    SysfsIpHelper ip;
    MibIfRow before;
    before.dwIndex = if_nametoindex("lo");
    ASSERT_EQ(ip.GetIfEntry(before), IpHelper::kNoError);
    sendOverLoopback(100, 1024 - kUdpIpHeaders);
    MibIfRow after = before;
    ASSERT_EQ(ip.GetIfEntry(after), IpHelper::kNoError);
    EXPECT_EQ(after.dwInOctets - before.dwInOctets, 100u * 1024);

    // The sampler watching lo: 200 KB over a second is 200 KB/s.
    test::FakeClock clock;
    OnlineState state;
    state.WlanInterfaceGuid = interfaceGuidFor("", "lo");
    ThroughputSampler sampler(ip, clock, state);
    sampler.Sample();
    sendOverLoopback(200, 1024 - kUdpIpHeaders);
    clock.advance(1000);
    sampler.Sample();
    EXPECT_EQ(state.CurrentSpeed, 200);
    EXPECT_EQ(state.PeakSpeed, 200);
    EXPECT_EQ(state.Bandwidth, 1);
}

int main(int argc, char** argv) {
    // A private mount namespace with a fresh sysfs, while still single-threaded.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0)
        gOwnSysfs = true;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
