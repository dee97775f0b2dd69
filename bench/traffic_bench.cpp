// Throughput sampler and speed gauge, measured:
//   accuracy  a steady paced UDP transfer over loopback for 20 s; how far each
//             2 s sample strays from the paced rate (needs root: it measures in
//             a mount namespace with its own sysfs, run it under scripts/test-env)
//   sweep     the needle from -30 to 125 degrees in the real window: frames,
//             time, CPU, and the longest wait of a click posted during it
//   idle      CPU over 60 s, logged on, all three timers running
// Usage: traffic_bench [accuracy] [sweep] [idle]   (default: all three)
#include "core/Clock.h"
#include "core/Endpoints.h"
#include "core/InterfaceGuid.h"
#include "core/OnlineState.h"
#include "platform/Platform.h"
#include "platform/linux/SysfsIpHelper.h"
#include "support/Fakes.h"
#include "support/TestSupport.h"
#include "traffic/ThroughputSampler.h"
#include "ui/MainForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace korvan;

namespace {

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A local loop: quitting the application would close its windows.
void runLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---------------------------------------------------------------------------

// Sends datagrams of a fixed wire size to a local socket on an absolute
// schedule, and drains them on another thread.
class PacedSender {
public:
    PacedSender(int wireBytes, int perSecond) : wireBytes_(wireBytes), perSecond_(perSecond) {
        rx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        tx_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(rx_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
        socklen_t len = sizeof addr_;
        ::getsockname(rx_, reinterpret_cast<sockaddr*>(&addr_), &len);
        int big = 8 << 20;
        ::setsockopt(rx_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        drain_ = std::thread([this] {
            std::vector<char> buf(65536);
            while (::recv(rx_, buf.data(), buf.size(), 0) > 0) {
            }
        });
        send_ = std::thread([this] {
            std::vector<char> buf(static_cast<size_t>(wireBytes_ - 28), 'k');
            const auto start = std::chrono::steady_clock::now();
            const auto step = std::chrono::nanoseconds(1'000'000'000LL / perSecond_);
            for (long i = 0; !stop_; ++i) {
                std::this_thread::sleep_until(start + i * step);
                ::sendto(tx_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&addr_),
                         sizeof addr_);
            }
        });
    }
    ~PacedSender() {
        stop_ = true;
        send_.join();
        ::shutdown(rx_, SHUT_RDWR);
        drain_.join();
        ::close(tx_);
        ::close(rx_);
    }
    double kbPerSecond() const { return double(wireBytes_) * perSecond_ / 1024.0; }

private:
    int wireBytes_;
    int perSecond_;
    int rx_ = -1;
    int tx_ = -1;
    sockaddr_in addr_{};
    std::atomic<bool> stop_{false};
    std::thread send_;
    std::thread drain_;
};

void benchAccuracy(bool ownSysfs) {
    if (!ownSysfs ||
        QDir("/sys/class/net").entryList(QDir::Dirs | QDir::NoDotAndDotDot) != QStringList{"lo"}) {
        std::printf("sampler_accuracy: skipped (needs root in a network namespace of its own)\n");
        return;
    }
    std::vector<double> worst, typical;
    for (int run = 0; run < 3; ++run) {
        SysfsIpHelper ip;
        SystemClock clock;
        OnlineState state;
        state.WlanInterfaceGuid = interfaceGuidFor(QString(), QStringLiteral("lo"));
        ThroughputSampler sampler(ip, clock, state);
        // 4096 bytes on the wire x 200 a second = 800 KB/s, class 6.
        PacedSender sender(4096, 200);
        std::vector<double> errors;
        QTimer tick;
        tick.setInterval(2000);
        int ticks = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            sampler.Sample();
            if (++ticks >= 2) // the first tick only records
                errors.push_back(std::abs(state.CurrentSpeed - sender.kbPerSecond()) /
                                 sender.kbPerSecond() * 100.0);
        });
        // Let the pace settle before the first reading.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        tick.start();
        runLoopFor(2000 * 10 + 500); // 10 computed samples over 20 s
        tick.stop();
        worst.push_back(*std::max_element(errors.begin(), errors.end()));
        typical.push_back(median(errors));
    }
    std::printf("sampler_true_rate: %.0f KB/s\n", 4096 * 200 / 1024.0);
    std::printf("sampler_worst_tick_error: %.3f %% (median of 3 runs; worst run %.3f %%)\n",
                median(worst), *std::max_element(worst.begin(), worst.end()));
    std::printf("sampler_median_tick_error: %.3f %%\n", median(typical));
}

// ---------------------------------------------------------------------------

// A click stand-in: posted from another thread with the moment it was made,
// as input arrives from the window system while the sweep runs.
class ClickEvent final : public QEvent {
public:
    static QEvent::Type type() {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    explicit ClickEvent(qint64 postedNs) : QEvent(type()), posted(postedNs) {}
    qint64 posted;
};

class ClickTarget final : public QObject {
public:
    QElapsedTimer clock;
    qint64 maxDelayNs = 0;
    int clicks = 0;
    bool event(QEvent* e) override {
        if (e->type() != ClickEvent::type())
            return QObject::event(e);
        maxDelayNs =
            std::max(maxDelayNs, clock.nsecsElapsed() - static_cast<ClickEvent*>(e)->posted);
        ++clicks;
        return true;
    }
};

// The Net tab as a click on it leaves it, whether or not the tab pictures
// are installed here.
void showNetPanel(TMainForm& form) {
    form.ImageNetClick(form.ImageNet);
    form.PanelNet->setGeometry(0, 72, 334, 333);
    form.PanelNet->raise();
    form.PanelNet->show();
}

class FrameCounter final : public QObject {
public:
    int frames = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++frames;
        return false;
    }
};

void benchSweep() {
    std::vector<double> seconds, cpu, delay;
    int frames = 0;
    for (int run = 0; run < 3; ++run) {
        Platform platform;
        SystemClock clock;
        test::FakeNotifier notifier;
        notifier.echoErrors = true;
        const Endpoints endpoints{Endpoints::buildDefaults()};
        TMainForm form(endpoints, platform, clock, notifier, 0);
        form.show();
        form.state().LoggedOn = true;
        showNetPanel(form); // the needle settles at -30
        runLoopFor(300);
        FrameCounter counter;
        form.PanelNet->GaugeLayer()->installEventFilter(&counter);

        ClickTarget target;
        target.clock.start();
        std::atomic<bool> stop{false};
        std::thread clicker([&] {
            while (!stop) {
                QCoreApplication::postEvent(&target, new ClickEvent(target.clock.nsecsElapsed()));
                std::this_thread::sleep_for(std::chrono::milliseconds(7));
            }
        });
        form.state().Bandwidth = 10;
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        form.DrawSpeedGauge();
        const double elapsed = wall.nsecsElapsed() / 1e9;
        const double cpuUsed = cpuSeconds() - cpu0;
        stop = true;
        clicker.join();
        QCoreApplication::removePostedEvents(&target);
        form.PanelNet->GaugeLayer()->removeEventFilter(&counter);
        frames = counter.frames;
        seconds.push_back(elapsed);
        cpu.push_back(cpuUsed / elapsed * 100.0);
        delay.push_back(target.maxDelayNs / 1e6);
    }
    std::printf("gauge_sweep_frames: %d frames (painted on the panel, last run)\n", frames);
    std::printf("gauge_sweep_time: %.3f s (goal 7.8 s +- 5 %%)\n", median(seconds));
    std::printf("gauge_sweep_cpu: %.2f %% of one core\n", median(cpu));
    std::printf("gauge_sweep_click_delay_max: %.1f ms (median of 3 runs; worst %.1f ms; goal <= 16 "
                "ms)\n",
                median(delay), *std::max_element(delay.begin(), delay.end()));
}

// ---------------------------------------------------------------------------

void benchIdle() {
    Platform platform;
    platform.ipHelper = std::make_unique<SysfsIpHelper>();
    SystemClock clock;
    test::FakeNotifier notifier;
    notifier.echoErrors = true;
    const Endpoints endpoints{Endpoints::buildDefaults()};
    TMainForm form(endpoints, platform, clock, notifier, 0);
    form.show();
    form.state().WlanInterfaceGuid = interfaceGuidFor(QString(), QStringLiteral("lo"));
    form.state().LoggedOn = true;
    showNetPanel(form);
    runLoopFor(4500); // settle: the first samples and the needle
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runLoopFor(60000);
    const double pct = (cpuSeconds() - cpu0) / (wall.nsecsElapsed() / 1e9) * 100.0;
    std::printf("idle_cpu_logged_on: %.3f %% of one core (60 s, one run)\n", pct);
}

} // namespace

int main(int argc, char** argv) {
    // A sysfs of this network namespace, mounted privately while still
    // single-threaded, so loopback's counter is the one we send through.
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show as they come
    bool ownSysfs = false;
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0)
        ownSysfs = true;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window's pictures are found relative to the working directory.
    QDir::setCurrent(test::sourceDir() + QStringLiteral("/resources"));

    QStringList which = app.arguments().mid(1);
    if (which.isEmpty())
        which = {"accuracy", "sweep", "idle"};
    if (which.contains("accuracy"))
        benchAccuracy(ownSysfs);
    if (which.contains("sweep"))
        benchSweep();
    if (which.contains("idle"))
        benchIdle();
    return 0;
}
