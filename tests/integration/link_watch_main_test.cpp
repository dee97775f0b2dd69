// keep-online's ears on the system bus against NetworkManager's stand-in and
// a logind stand-in (testbed/nm-mock --logind): which of their signals become
// which LinkSignal, what becomes none, a bus that is stopped and started again
// at the same address, and a bus without logind.

// GLib's headers use "signals" as a name, which Qt defines as a macro: they
// come before any Qt header.
// clang-format off
#include "platform/linux/SystemBusWatch.h"
// clang-format on

#include "platform/linux/NmWlanApi.h"
#include "support/NmMock.h"
#include "support/TestSupport.h"
#include "wlan/NetworkManagement.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;
using ::testing::ElementsAre;
using S = LinkSignal;

namespace {

// Runs the event loop (which runs GLib's default context) until `done`.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

// The watch started, with what it heard and said.
struct Ears {
    SystemBusWatch watch{"KARU"};
    std::vector<LinkSignal> heard;
    QStringList said;
    Ears() {
        watch.Start([this](LinkSignal s) { heard.push_back(s); },
                    [this](const QString& s) { said << s; });
    }
    // What arrives within a short while after `act`.
    std::vector<LinkSignal> After(const std::function<void()>& act, size_t expected) {
        RunUntil([] { return false; }, 200); // earlier signals are in
        heard.clear();
        act();
        RunUntil([&] { return heard.size() >= expected; });
        RunUntil([] { return false; }, 300); // and nothing more
        return heard;
    }
};

} // namespace

TEST(SystemBusWatch, NetworkManagersAndLogindsSignalsBecomeLinkSignals) {
    NmMock nm;
    ASSERT_TRUE(nm.start(NmMock::DemoScene(), {"--logind"})) << nm.error().toStdString();
    nm.exportAddress();
    Ears ears;
    ASSERT_TRUE(ears.watch.Listening());
    EXPECT_TRUE(ears.said.isEmpty()) << ears.said.join('\n').toStdString();
    EXPECT_EQ(ears.watch.NmState(), 20u);
    NmWlanApi api;
    NetworkManagement link(api);
    const auto ctl = [&](const QStringList& args) {
        return [&nm, args] {
            bool ok = false;
            nm.ctl(args, &ok);
            EXPECT_TRUE(ok) << args.join(' ').toStdString();
        };
    };

    // The client's own connect: device and global state both say "up".
    EXPECT_THAT(ears.After([&] { ASSERT_TRUE(link.ConnectKaru()); }, 2),
                ElementsAre(S::LinkUp, S::LinkUp));
    EXPECT_THAT(ears.After(ctl({"connectivity", "portal"}), 1), ElementsAre(S::Portal));
    EXPECT_THAT(ears.After(ctl({"connectivity", "limited"}), 1), ElementsAre(S::Portal));
    EXPECT_THAT(ears.After(ctl({"connectivity", "full"}), 0), ElementsAre());
    // KARU appearing while online is no news.
    EXPECT_THAT(ears.After(ctl({"add-ap", "KARU", "60"}), 0), ElementsAre());
    // KARU fades: the link drops.
    EXPECT_THAT(ears.After(ctl({"out-of-reach", "KARU"}), 2),
                ElementsAre(S::LinkDropped, S::LinkDropped));
    // Another network appearing while down is none of ours; KARU is.
    EXPECT_THAT(ears.After(ctl({"add-ap", "Elsewhere", "60"}), 0), ElementsAre());
    // Both of KARU's access points come back.
    EXPECT_THAT(ears.After(ctl({"in-reach", "KARU"}), 2),
                ElementsAre(S::KaruInReach, S::KaruInReach));
    // Another program brings the stored connection up.
    EXPECT_THAT(ears.After(ctl({"activate"}), 2), ElementsAre(S::LinkUp, S::LinkUp));
    // Going to sleep says nothing; waking does.
    EXPECT_THAT(ears.After(ctl({"sleep"}), 0), ElementsAre());
    EXPECT_THAT(ears.After(ctl({"wake"}), 1), ElementsAre(S::Woke));
}

TEST(SystemBusWatch, ABusStoppedAndStartedAgainIsFoundAndHeardAgain) {
    QTemporaryDir dir;
    const QString socket = dir.filePath("system_bus_socket");
    const QStringList options{"--socket", socket};
    NmMock nm;
    ASSERT_TRUE(nm.start(NmMock::DemoScene(), options)) << nm.error().toStdString();
    // The address without the bus's guid, which a new bus does not share.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(socket));
    Ears ears;
    ASSERT_TRUE(ears.watch.Listening());
    // No logind on this bus: said once, whatever happens to the bus.
    EXPECT_THAT(ears.said, ElementsAre("no logind on the system bus: waking from sleep is "
                                       "noticed by the timer alone"));
    ears.said.clear();

    nm.stop();
    ASSERT_TRUE(RunUntil([&] {
        ears.watch.Check();
        return !ears.watch.Listening();
    }));
    EXPECT_THAT(ears.said, ElementsAre("lost the system bus; the checks go on by the timer "
                                       "until it is back"));
    ears.watch.Check(); // still gone: nothing more said
    EXPECT_EQ(ears.said.size(), 1);

    ASSERT_TRUE(nm.start(NmMock::DemoScene(), options)) << nm.error().toStdString();
    ears.heard.clear();
    ears.watch.Check();
    ASSERT_TRUE(ears.watch.Listening());
    EXPECT_THAT(ears.heard, ElementsAre(S::BusBack));
    EXPECT_EQ(ears.said.last(), "the system bus is back; listening to NetworkManager again");
    EXPECT_EQ(ears.said.filter("logind").size(), 0);
    bool ok = false;
    EXPECT_THAT(ears.After(
                    [&] {
                        nm.ctl({"connectivity", "portal"}, &ok);
                    },
                    1),
                ElementsAre(S::Portal));
    EXPECT_TRUE(ok);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
