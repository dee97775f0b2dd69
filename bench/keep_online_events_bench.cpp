// korvan-cli keep-online with the check interval at 5 min (--interval 300),
// against the testbed portal, the NetworkManager mock and its logind
// stand-in: from an event to keep-online signed on, medians over the runs.
//   karu_in_reach    KARU comes back into reach (the link had dropped with it)
//   link_by_other    the portal's session ended and another program (an
//                    applet, nmcli) brings the stored connection up again
//   wake             the session ended while asleep; PrepareForSleep(false)
// Beside them, what a keep-online that only polls would wait for the same:
// the interval at worst, half of it on average, before its sign-on starts.
// Usage (under scripts/test-env, ports 8001/8443/8080 free; as root the web
// engine needs QTWEBENGINE_DISABLE_SANDBOX=1):
//   build/bench/keep_online_events_bench [runs]        (default 5)

#include "KeepOnlineProcess.h"
#include "support/NmMock.h"
#include "support/PortalTestbed.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace korvan::test;

namespace {

constexpr int kIntervalS = 300;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// How often keep-online has said `text` so far.
int said(KeepOnlineProcess& keep, const char* text) {
    keep.signedOn(); // reads what came on stderr
    return static_cast<int>(keep.err().count(QString::fromLatin1(text)));
}

} // namespace

int main(int argc, char** argv) {
    PortalTrust::Install();
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    NmMock nm;
    PortalTestbed portal{PortalAccounts(QString::fromLatin1(kBenchPassword))};
    QTemporaryDir runtime;
    QString error;
    if (!nm.start(NmMock::DemoScene(), {"--logind"}) ||
        (nm.exportAddress(), !portal.start(&error))) {
        std::fprintf(stderr, "cannot start: %s %s\n", qPrintable(nm.error()), qPrintable(error));
        return 1;
    }
    // A keep-online per run: the three events are three sign-ons, and one
    // keep-online makes at most ten in an hour.
    std::unique_ptr<KeepOnlineProcess> current;
    const auto keepOnline = [&]() -> KeepOnlineProcess& { return *current; };
    struct Event {
        const char* name;
        std::function<bool()> before; // sets the scene; false when it failed
        std::function<void()> event;
        std::vector<double> seconds;
    } events[] = {
        {"karu_in_reach",
         [&] {
             const int gone = said(keepOnline(), "no KARU network in reach");
             nm.ctl({"out-of-reach", "KARU"});
             return WaitFor([&] { return said(keepOnline(), "no KARU network in reach") > gone; },
                            30000);
         },
         [&] {
             nm.ctl({"in-reach", "KARU"});
         }},
        {"link_by_other", [&] { return portal.endSession(); }, [&] { nm.ctl({"activate"}); }},
        {"wake",
         [&] {
             nm.ctl({"sleep"});
             return portal.endSession();
         },
         [&] { nm.ctl({"wake"}); }},
    };
    for (int i = 0; i < runs; ++i) {
        current.reset();
        QTemporaryDir runDir;
        current = std::make_unique<KeepOnlineProcess>(runDir.path(), runtime.path(), kIntervalS);
        if (!WaitFor([&] { return said(keepOnline(), "checking every 5 min") >= 1; }, 120000)) {
            std::fprintf(stderr, "keep-online did not sign on:\n%s\n",
                         qPrintable(keepOnline().err()));
            return 1;
        }
        for (Event& e : events) {
            QThread::msleep(1500); // the last round's signals are over
            if (!e.before()) {
                std::fprintf(stderr, "%s: the scene could not be set:\n%s\n", e.name,
                             qPrintable(keepOnline().err()));
                return 1;
            }
            const int before = said(keepOnline(), "signed on again");
            QElapsedTimer t;
            t.start();
            e.event();
            if (!WaitFor([&] { return said(keepOnline(), "signed on again") > before; }, 120000,
                         10)) {
                std::fprintf(stderr, "%s: not signed on again:\n%s\n", e.name,
                             qPrintable(keepOnline().err()));
                return 1;
            }
            e.seconds.push_back(static_cast<double>(t.elapsed()) / 1000.0);
        }
    }
    for (const Event& e : events) {
        std::printf("keep_online_%s_to_signed_on_median: %.2f s\n", e.name, median(e.seconds));
        std::printf("keep_online_%s_to_signed_on_worst: %.2f s\n", e.name,
                    *std::max_element(e.seconds.begin(), e.seconds.end()));
    }
    std::printf("keep_online_polling_interval_%ds_wait_mean: %.2f s\n", kIntervalS,
                kIntervalS / 2.0);
    std::printf("keep_online_polling_interval_%ds_wait_worst: %.2f s\n", kIntervalS,
                static_cast<double>(kIntervalS));
    return 0;
}
