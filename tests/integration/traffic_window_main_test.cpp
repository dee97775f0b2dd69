// The sampler and gauge inside the real window: the adapter NetworkManager
// reports (nm-mock's demo radio on lo) is the one whose kernel counter the
// window watches, and the speed timer keeps sampling while a gauge sweep it
// started is still running.
#include "browser/WebEngineModule.h"
#include "core/Endpoints.h"
#include "core/InterfaceGuid.h"
#include "platform/IpHelper.h"
#include "platform/Platform.h"
#include "platform/linux/NmWlanApi.h"
#include "platform/linux/SysfsIpHelper.h"
#include "support/Fakes.h"
#include "support/NmMock.h"
#include "support/TestSupport.h"
#include "ui/MainForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvan;

namespace {

bool gOwnSysfs = false;

// Counts the adapter queries and notes which of them ran during a sweep.
class CountingIpHelper final : public IpHelper {
public:
    std::function<bool()> sweeping;
    int queries = 0;
    int queriesDuringSweep = 0;
    std::uint32_t GetAdaptersInfo(std::vector<IpAdapterInfo>& buffer,
                                  std::uint32_t& sizeBytes) override {
        if (sizeBytes < kAdapterInfoBytes) {
            sizeBytes = kAdapterInfoBytes;
            return kErrorBufferOverflow;
        }
        ++queries;
        if (sweeping && sweeping())
            ++queriesDuringSweep;
        buffer = {IpAdapterInfo{1}};
        return kNoError;
    }
    std::uint32_t GetIfEntry(MibIfRow&) override { return kErrorNotFound; }
};

void runLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// count datagrams that occupy 1024 bytes each in loopback's counter.
void sendOverLoopback(int count) {
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
    char buf[1024 - 28] = {};
    for (int i = 0; i < count; ++i) {
        ::sendto(tx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::recv(rx, buf, sizeof buf, 0);
    }
    ::close(tx);
    ::close(rx);
}

// A working folder with the window's pictures, as ./run sets it up.
class ClientFolder {
public:
    ClientFolder() {
        QFile::link(test::sourceDir() + "/resources/images", cwd_.path() + "/images");
    }

private:
    test::ScopedWorkingDir cwd_;
};

} // namespace

TEST(TrafficWindow, WatchesTheCounterOfTheAdapterNetworkManagerReports) {
    if (!gOwnSysfs ||
        QDir("/sys/class/net").entryList(QDir::Dirs | QDir::NoDotAndDotDot) != QStringList{"lo"})
        GTEST_SKIP() << "needs root in a network namespace of its own";
    QFile scene(test::sourceDir() + "/testbed/scenes/demo.ini");
    ASSERT_TRUE(scene.open(QIODevice::ReadOnly));
    test::NmMock mock;
    ASSERT_TRUE(mock.start(QString::fromUtf8(scene.readAll()))) << mock.error().toStdString();
    mock.exportAddress();

    ClientFolder folder;
    Platform platform;
    platform.wlan = std::make_unique<NmWlanApi>();
    platform.ipHelper = std::make_unique<SysfsIpHelper>();
    test::FakeClock manual;
    test::FakeNotifier notifier;
    const Endpoints endpoints{Endpoints::buildDefaults()};
    TMainForm form(endpoints, platform, manual, notifier, 0);
    ASSERT_TRUE(form.FormCreate());
    form.TimerSpeed->stop(); // the test ticks by hand
    EXPECT_EQ(guidText(form.state().WlanInterfaceGuid),
              guidText(interfaceGuidFor(QString(), QStringLiteral("lo"))));

    form.state().LoggedOn = true;
    form.show();
    form.ImageNetClick(form.ImageNet);
    // A counter still at 0 counts as no reading yet (as on Windows), and lo
    // in a fresh namespace starts at 0.
    sendOverLoopback(1);
    form.TimerSpeedTimer(); // records the counter
    sendOverLoopback(300);
    manual.advance(1000);
    form.TimerSpeedTimer();
    // Whatever else crossed lo in that second (the start-up's own requests
    // to the absent testbed) is far below a kilobyte.
    EXPECT_GE(form.state().CurrentSpeed, 300);
    EXPECT_LE(form.state().CurrentSpeed, 301);
    EXPECT_EQ(form.state().Bandwidth, 2);

    form.TimerSpeedTimer(); // the gauge shows the sample, the needle at class 2
    const QString dir = test::buildDir() + "/screenshots";
    QDir().mkpath(dir);
    EXPECT_TRUE(form.grab().save(dir + "/traffic-window-net-panel.png"));
}

TEST(TrafficWindow, SpeedTimerKeepsSamplingDuringASweepItStarted) {
    ClientFolder folder;
    Platform platform;
    auto ip = std::make_unique<CountingIpHelper>();
    CountingIpHelper& counting = *ip;
    platform.ipHelper = std::move(ip);
    test::FakeNotifier notifier;
    const Endpoints endpoints{Endpoints::buildDefaults()};
    SystemClock clock;
    TMainForm form(endpoints, platform, clock, notifier, 0);
    counting.sweeping = [&] { return form.speedGauge().GaugeBusy(); };
    form.state().LoggedOn = true;
    form.state().Bandwidth = 3; // 0 -> 30 degrees: 31 frames, about 1.6 s
    form.TimerSpeed->setInterval(50);
    QElapsedTimer t;
    t.start();
    runLoopFor(2500);
    form.TimerSpeed->stop();
    EXPECT_EQ(form.speedGauge().NeedleAngle(), 30) << "the sweep ran";
    // A tick every 50 ms during a 1.6 s sweep; Qt would hold them all back
    // if the handler ran inside the timer's own event.
    EXPECT_GE(counting.queriesDuringSweep, 10) << "of " << counting.queries;
}

int main(int argc, char** argv) {
    // A sysfs of this network namespace, mounted privately while still
    // single-threaded, so loopback's counter is the one we send through.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0)
        gOwnSysfs = true;
    PrepareWebEngine();
    QApplication app(argc, argv);
    WebEngineAppStarted();
    SetEngineModuleFolder(test::buildDir());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
