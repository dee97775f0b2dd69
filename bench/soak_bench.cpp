// Whether the client holds steady over a long run, as a user leaves it:
//   keep_online_*  korvan-cli keep-online (check every 5 s) against the
//                  testbed portal, which ends the session 20 s after each
//                  sign-on, so keep-online signs on again about every 25 s;
//   window_*       the window signed on (class A), online, with traffic on
//                  the watched adapter (loopback) so that the gauge moves.
// For each: the PSS of the process tree (the web engine's helpers
// included), the open files and threads of the program's own process, at
// the start (after the first sign-on has settled) and at the end, and for
// keep-online their growth per re-sign-on (least-squares slope over a
// sample taken after every re-sign-on, so single outliers weigh little).
// The aim is no growth beyond noise: a few MB, no file or thread.
// Usage (as root, under scripts/test-env, the testbed's ports free; without
// a DISPLAY it runs itself on a private Xvfb):
//   build/bench/soak_bench [minutes] [keep-online|window]   (default 30, both)

#include "KeepOnlineProcess.h"
#include "support/E2eClient.h"
#include "support/Keyring.h"
#include "support/NmMock.h"
#include "support/PortalTestbed.h"
#include "support/Processes.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace korvan;
using namespace korvan::test;

namespace {

struct Sample {
    double x = 0; // re-sign-ons so far, or minutes
    double pssMb = 0;
    int fds = 0;
    int threads = 0;
};

Sample Take(qint64 pid, double x) {
    return Sample{x, TreePssKb(pid) / 1024.0, OpenFds(pid), Threads(pid)};
}

// Least-squares slope of value over x.
template <typename F> double Slope(const std::vector<Sample>& s, F value) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample& p : s) {
        sx += p.x;
        sy += value(p);
        sxx += p.x * p.x;
        sxy += p.x * value(p);
    }
    const double n = static_cast<double>(s.size());
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

void PrintEnds(const char* name, const std::vector<Sample>& s) {
    std::printf("%s_pss_start: %.1f MB\n%s_pss_end: %.1f MB\n", name, s.front().pssMb, name,
                s.back().pssMb);
    std::printf("%s_fds_start: %d count\n%s_fds_end: %d count\n", name, s.front().fds, name,
                s.back().fds);
    std::printf("%s_threads_start: %d count\n%s_threads_end: %d count\n", name, s.front().threads,
                name, s.back().threads);
}

bool KeepOnlineSoak(int minutes) {
    NmMock nm;
    PortalTestbed portal(PortalAccounts(QString::fromLatin1(kBenchPassword)) +
                         QStringList{"portal.session_s=20"});
    QTemporaryDir dir, runtime;
    QString error;
    if (!nm.start(NmMock::DemoScene()) || (nm.exportAddress(), !portal.start(&error))) {
        std::fprintf(stderr, "soak_bench: cannot start: %s %s\n", qPrintable(nm.error()),
                     qPrintable(error));
        return false;
    }
    KeepOnlineProcess keep(dir.path(), runtime.path(), 5);
    if (!WaitFor([&] { return keep.signedOn() >= 1; }, 120000)) {
        std::fprintf(stderr, "soak_bench: keep-online did not sign on:\n%s\n",
                     qPrintable(keep.err()));
        return false;
    }
    // Settled: the page let go after the logon, the routine done.
    QThread::sleep(3);
    std::vector<Sample> samples{Take(keep.pid(), 0)};
    QElapsedTimer t;
    t.start();
    int seen = keep.signedOn();
    while (t.elapsed() < qint64(minutes) * 60000) {
        if (!keep.running()) {
            std::fprintf(stderr, "soak_bench: keep-online ended:\n%s\n", qPrintable(keep.err()));
            return false;
        }
        if (keep.signedOn() > seen) {
            seen = keep.signedOn();
            QThread::sleep(3);
            samples.push_back(Take(keep.pid(), seen - 1));
        }
        QThread::msleep(200);
    }
    const int resignons = seen - 1;
    std::printf("keep_online_soak: %d min\nkeep_online_resignons: %d count\n", minutes, resignons);
    PrintEnds("keep_online", samples);
    if (samples.size() > 2) {
        std::printf("keep_online_pss_growth_per_resignon: %.1f kB\n",
                    1024 * Slope(samples, [](const Sample& s) { return s.pssMb; }));
        std::printf("keep_online_fds_growth_per_resignon: %.3f count\n",
                    Slope(samples, [](const Sample& s) { return double(s.fds); }));
        std::printf("keep_online_threads_growth_per_resignon: %.3f count\n",
                    Slope(samples, [](const Sample& s) { return double(s.threads); }));
    }
    std::fflush(stdout);
    return true;
}

// Bytes through loopback, the demo radio's adapter, for as long as it runs:
// about 1 MB/s in bursts, a speed for the gauge to show.
class LoopbackTraffic {
public:
    LoopbackTraffic() : thread_([this] { run(); }) {}
    ~LoopbackTraffic() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        const int in = ::accept(listener, nullptr, nullptr);
        const std::vector<char> chunk(100 * 1024, 't');
        std::vector<char> sink(chunk.size());
        while (!stop_) {
            for (size_t sent = 0; sent < chunk.size();) {
                const ssize_t n = ::send(out, chunk.data() + sent, chunk.size() - sent, 0);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
                for (size_t got = 0; got < static_cast<size_t>(n);) {
                    const ssize_t r = ::recv(in, sink.data(), sink.size(), 0);
                    if (r <= 0)
                        break;
                    got += static_cast<size_t>(r);
                }
            }
            QThread::msleep(100);
        }
        ::close(in);
        ::close(out);
        ::close(listener);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool WindowSoak(int minutes) {
    const QString password = QString::fromLatin1(kBenchPassword);
    E2eWorld w(PortalAccounts(password));
    if (!w.client.start({})) {
        std::fprintf(stderr, "soak_bench: the window did not start\n");
        return false;
    }
    w.logon(kPortalNumberA, password);
    if (!WaitUntil([&] { return w.testbed->count(QStringLiteral("POST /quillpost/gather")) > 0; },
                   60000)) {
        std::fprintf(stderr, "soak_bench: the window's logon did not come through\n");
        return false;
    }
    LoopbackTraffic traffic;
    QThread::sleep(3);
    std::vector<Sample> samples{Take(w.client.pid(), 0)};
    for (int minute = 1; minute <= minutes; ++minute) {
        QThread::sleep(60);
        samples.push_back(Take(w.client.pid(), minute));
    }
    std::printf("window_soak: %d min\n", minutes);
    PrintEnds("window", samples);
    if (samples.size() > 2)
        std::printf("window_pss_growth_per_minute: %.1f kB\n",
                    1024 * Slope(samples, [](const Sample& s) { return s.pssMb; }));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        const QByteArray wrapper = QByteArray(KORVAN_SOURCE_DIR) + "/scripts/with-xvfb";
        std::vector<char*> args{const_cast<char*>(wrapper.constData())};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(wrapper.constData(), args.data());
        std::perror("soak_bench: with-xvfb");
        return 1;
    }
    // A sysfs of this network namespace, mounted privately while still
    // single-threaded, so the window's sampler sees the loopback traffic.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr);
    // The window's logon starts a keyring daemon: on a session bus of our own.
    RunOnOwnSessionBus(argc, argv);
    PortalTrust::Install();
    QCoreApplication app(argc, argv);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const QString only = argc > 2 ? QString::fromLatin1(argv[2]) : QString();

    if (only.isEmpty() || only == QLatin1String("keep-online")) {
        if (!KeepOnlineSoak(minutes))
            return 1;
    }
    if (only.isEmpty() || only == QLatin1String("window")) {
        qunsetenv("QT_QPA_PLATFORM");
        qputenv("XDG_DATA_HOME", qgetenv("HOME") + "/.local/share");
        KeyringDaemon keyring;
        QString error;
        if (!keyring.start(&error)) {
            std::fprintf(stderr, "soak_bench: %s\n", qPrintable(error));
            return 1;
        }
        if (!WindowSoak(minutes))
            return 1;
    }
    return 0;
}
