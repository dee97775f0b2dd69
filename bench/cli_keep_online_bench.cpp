// korvan-cli keep-online against the testbed portal and the NetworkManager
// mock, as a user runs it:
//   relogon   from the portal ending the session to keep-online signed on
//             again (the next check, then the logon sequence), with the
//             check interval 5 s; median and worst of the runs
//   idle CPU  of keep-online and the web engine's helper processes while
//             nothing happens between two checks (interval 60 s), and with
//             a check every 5 s
//   PSS       of the same process tree: at its highest while signing on
//             (the offscreen browser and its renderer up), and between
//             checks (keep-online lets the page go after each logon)
// Usage (under scripts/test-env, ports 8001/8443/8080 free; as root the web
// engine needs QTWEBENGINE_DISABLE_SANDBOX=1):
//   build/bench/cli_keep_online_bench [runs]        (default 5)

#include "KeepOnlineProcess.h"
#include "support/NmMock.h"
#include "support/PortalTestbed.h"
#include "support/Processes.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <signal.h>
#include <unistd.h>
#include <vector>

using namespace korvan::test;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// User and system CPU time of the tree, in clock ticks, with what its
// members' ended children used (the web engine's renderers come and go).
long long cpuTicks(qint64 pid) {
    long long ticks = 0;
    for (qint64 p : ProcessTree(pid)) {
        const QList<QByteArray> f = ProcessStat(p);
        if (f.size() > 14) // utime, stime, cutime, cstime
            ticks +=
                f[11].toLongLong() + f[12].toLongLong() + f[13].toLongLong() + f[14].toLongLong();
    }
    return ticks;
}

double cpuPercent(qint64 pid, int seconds) {
    const long long before = cpuTicks(pid);
    QElapsedTimer t;
    t.start();
    QThread::sleep(static_cast<unsigned long>(seconds));
    const long long used = cpuTicks(pid) - before;
    return 100.0 * static_cast<double>(used) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
           (static_cast<double>(t.elapsed()) / 1000.0);
}

// The radio, the portal, and keep-online signed on for the first time.
struct World {
    NmMock nm;
    PortalTestbed portal{PortalAccounts(QString::fromLatin1(kBenchPassword))};
    QTemporaryDir dir, runtime;
    std::unique_ptr<KeepOnlineProcess> keep;

    bool start(int intervalS) {
        QString error;
        if (!nm.start(NmMock::DemoScene()) || (nm.exportAddress(), !portal.start(&error))) {
            std::fprintf(stderr, "cannot start: %s %s\n", qPrintable(nm.error()),
                         qPrintable(error));
            return false;
        }
        keep = std::make_unique<KeepOnlineProcess>(dir.path(), runtime.path(), intervalS);
        if (!WaitFor([&] { return keep->signedOn() >= 1; }, 120000)) {
            std::fprintf(stderr, "keep-online did not sign on:\n%s\n", qPrintable(keep->err()));
            return false;
        }
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    PortalTrust::Install();
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    {
        World w;
        if (!w.start(5))
            return 1;
        KeepOnlineProcess& keep = *w.keep;
        std::vector<double> relogon;
        long long peakKb = 0;
        for (int i = 0; i < runs; ++i) {
            QThread::msleep(1500 + 700 * static_cast<unsigned long>(i)); // spread over the interval
            const int before = keep.signedOn();
            QElapsedTimer t;
            t.start();
            if (!w.portal.endSession() || !WaitFor(
                                              [&] {
                                                  peakKb = std::max(peakKb, TreePssKb(keep.pid()));
                                                  return keep.signedOn() > before;
                                              },
                                              120000)) {
                std::fprintf(stderr, "no re-logon after the session ended\n");
                return 1;
            }
            relogon.push_back(static_cast<double>(t.elapsed()) / 1000.0);
        }
        std::printf("keep_online_relogon_interval_5s_median: %.2f s\n", median(relogon));
        std::printf("keep_online_relogon_interval_5s_worst: %.2f s\n",
                    *std::max_element(relogon.begin(), relogon.end()));
        std::printf("keep_online_pss_peak_while_signing_on: %.1f MB\n", peakKb / 1024.0);
        std::printf("keep_online_cpu_checking_every_5s: %.2f %%\n", cpuPercent(keep.pid(), 20));
    }
    {
        World w;
        if (!w.start(60))
            return 1;
        KeepOnlineProcess& keep = *w.keep;
        QThread::sleep(3); // the post-logon routine and the page settle
        std::printf("keep_online_cpu_idle_between_checks: %.2f %%\n", cpuPercent(keep.pid(), 30));
        std::printf("keep_online_pss_between_checks: %.1f MB (%lld processes)\n",
                    TreePssKb(keep.pid()) / 1024.0,
                    static_cast<long long>(ProcessTree(keep.pid()).size()));
    }
    return 0;
}
