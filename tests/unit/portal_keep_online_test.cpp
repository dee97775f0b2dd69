// How a logon sequence ended, as callers without a window read it, and
// keep-online's decisions on a fake clock: signing on again, the back-off,
// the hourly cap, a refused password, KARU out of reach.

#include "portal/KeepOnline.h"
#include "support/PortalWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;
using ::testing::ElementsAre;
using O = Portal::LogonOutcome;

TEST(LogonOutcome, EveryWayOutOfTheSequenceIsNamed) {
    const QString logonAt = "http://10.0.0.1:8001/showlogin.do?wlanuserip=10.0.0.9";
    struct Case {
        const char* name;
        std::function<void(PortalWorld&)> arrange;
        O outcome;
    } cases[] = {
        {"class A", [](PortalWorld& w) { w.site(PortalWorld::Site::ClassA); }, O::LoggedOn},
        {"already online", [](PortalWorld& w) { w.site(PortalWorld::Site::Probe); }, O::LoggedOn},
        {"blank number", [](PortalWorld& w) { w.view.number = "  "; }, O::NoNumber},
        {"no signal", [](PortalWorld& w) { w.wireless.signalQueue = {0}; }, O::NoSignal},
        {"connect refused", [](PortalWorld& w) { w.wireless.connectResult = false; },
         O::LinkFailed},
        {"never connected",
         [](PortalWorld& w) {
             w.internet.states = {{true, 2}};
         },
         O::LinkTimedOut},
        {"probe host never reachable", [](PortalWorld& w) { w.internet.checks = {false}; },
         O::ProbeUnreachable},
        {"portal page failed to load",
         [](PortalWorld& w) {
             w.browser.redirects["http://probe.example"] =
                 QString::fromLatin1(WebBrowser::kFailedLoadPrefix) + "http://10.0.0.1:8001/";
         },
         O::PortalNoAnswer},
        {"page never completes",
         [](PortalWorld& w) {
             w.site(PortalWorld::Site::ClassA);
             w.browser.stalled = true;
         },
         O::PortalNoAnswer},
        {"wrong password",
         [](PortalWorld& w) {
             w.site(PortalWorld::Site::ClassA);
             w.view.password = "wrong";
         },
         O::Refused},
        // Nothing was submitted: a portal that changed its page, not a no.
        {"logon page without its form",
         [=](PortalWorld& w) {
             w.site(PortalWorld::Site::ClassA);
             w.browser.pages[logonAt].elements.erase("staticForm");
         },
         O::NotSignedOn},
        {"element of the wrong kind",
         [=](PortalWorld& w) {
             w.site(PortalWorld::Site::ClassA);
             w.browser.pages[logonAt].elements["username"] = WebBrowser::ElementKind::Other;
         },
         O::Failed},
        // An error after the portal said yes: signed on all the same.
        {"identity step fails after the logon",
         [](PortalWorld& w) {
             w.site(PortalWorld::Site::ClassA);
             w.services.failAt = "identity";
         },
         O::LoggedOn},
    };
    for (const Case& c : cases) {
        PortalWorld w;
        EXPECT_EQ(w.portal->LastLogonOutcome(), O::NotRun) << c.name;
        c.arrange(w);
        w.portal->ImageLogonClick();
        EXPECT_EQ(w.portal->LastLogonOutcome(), c.outcome) << c.name;
    }
}

TEST(LogonOutcome, ANewSequenceForgetsTheLastOne) {
    PortalWorld w;
    w.site(PortalWorld::Site::ClassA);
    w.view.password = "wrong";
    w.portal->ImageLogonClick();
    ASSERT_EQ(w.portal->LastLogonOutcome(), O::Refused);
    // A portal that dropped its form: the submit of the first run counts no more.
    w.browser.pages["http://10.0.0.1:8001/showlogin.do?wlanuserip=10.0.0.9"].elements.erase(
        "staticForm");
    w.portal->ImageLogonClick();
    EXPECT_EQ(w.portal->LastLogonOutcome(), O::NotSignedOn);
}

namespace {

// Keep-online with scripted looks and logon outcomes; the last of each
// repeats. Run() plays rounds the way the program does: each after the
// wait the previous one returned.
struct Keeper {
    FakeClock clock;
    std::deque<LinkLook> looks{LinkLook::Online};
    std::deque<O> outcomes{O::LoggedOn};
    QStringList said;
    std::vector<qint64> attemptsAt; // monotonic ms of each sign-on
    std::vector<qint64> waits;
    std::function<void()> duringSignOn; // what happens while a sign-on runs
    KeepOnline keeper;

    explicit Keeper(qint64 intervalMs = 30000)
        : keeper(KeepOnlineDeps{clock, [this] { return take(looks); },
                                [this] {
                                    attemptsAt.push_back(clock.mono);
                                    if (duringSignOn)
                                        duringSignOn();
                                    return take(outcomes);
                                },
                                [this](const QString& s) { said << s; }},
                 intervalMs) {}

    // Rounds until keep-online stops or `rounds` ran; false when it stopped.
    bool Run(int rounds) {
        for (int i = 0; i < rounds; ++i) {
            const std::optional<qint64> wait = keeper.Round();
            if (!wait)
                return false;
            waits.push_back(*wait);
            clock.advance(*wait);
        }
        return true;
    }

    template <typename T> static T take(std::deque<T>& q) {
        const T v = q.front();
        if (q.size() > 1)
            q.pop_front();
        return v;
    }
};

} // namespace

TEST(KeepOnline, SignsOnAgainWhenThePortalInterceptsOrTheLinkDrops) {
    Keeper k;
    k.looks = {LinkLook::Online, LinkLook::Online,   LinkLook::Intercepted,
               LinkLook::Online, LinkLook::LinkDown, LinkLook::Online};
    ASSERT_TRUE(k.Run(6));
    EXPECT_EQ(k.attemptsAt.size(), 2u);
    EXPECT_THAT(k.waits, ElementsAre(30000, 30000, 30000, 30000, 30000, 30000));
    // One line per decision; a round that finds nothing new says nothing.
    EXPECT_THAT(k.said, ElementsAre("online; checking every 30 s",
                                    "the portal intercepts the probe page; signing on again",
                                    "signed on again; checking every 30 s",
                                    "the wireless link dropped; signing on again",
                                    "signed on again; checking every 30 s"));
    EXPECT_EQ(k.keeper.LastDecision(), "signed on again; checking every 30 s");
    EXPECT_EQ(k.keeper.LastDecisionAt(), k.clock.wall.addMSecs(-2 * 30000));
}

TEST(KeepOnline, ItsFirstSignOnIsNotAnAgain) {
    const struct {
        const char* name;
        LinkLook first;
        const char* said;
    } cases[] = {
        {"no link at the start", LinkLook::LinkDown, "the wireless link is down; signing on"},
        {"intercepted at the start", LinkLook::Intercepted,
         "the portal intercepts the probe page; signing on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keeper k;
        // The first attempt fails: the second is still a first sign-on.
        k.looks = {c.first, c.first, LinkLook::Online, LinkLook::LinkDown, LinkLook::Online};
        k.outcomes = {O::PortalNoAnswer, O::LoggedOn};
        ASSERT_TRUE(k.Run(5));
        EXPECT_THAT(k.said, ElementsAre(c.said,
                                        "sign-on failed: the portal did not answer; next "
                                        "attempt in 5 s",
                                        c.said, "signed on; checking every 30 s",
                                        "the wireless link dropped; signing on again",
                                        "signed on again; checking every 30 s"));
    }
}

TEST(KeepOnline, OnlineTimeCountsFromTheSignOnOrTheFirstOnlineLook) {
    Keeper k;
    EXPECT_EQ(k.keeper.OnlineForMs(), std::nullopt);
    k.looks = {LinkLook::Online, LinkLook::Online, LinkLook::Intercepted};
    k.outcomes = {O::PortalNoAnswer, O::LoggedOn};
    ASSERT_TRUE(k.Run(2));
    EXPECT_EQ(k.keeper.OnlineForMs(), 60000);
    ASSERT_TRUE(k.Run(1)); // intercepted, the attempt failed
    EXPECT_EQ(k.keeper.OnlineForMs(), std::nullopt);
    ASSERT_TRUE(k.Run(1)); // signed on again
    EXPECT_EQ(k.keeper.OnlineForMs(), 30000);
}

TEST(KeepOnline, BackOffDoublesFromFiveSecondsUpToTheInterval) {
    struct Case {
        const char* name;
        qint64 intervalMs;
        std::deque<O> outcomes;
        std::vector<qint64> waits;
    } cases[] = {
        {"every failure kind backs off, up to 30 s",
         30000,
         {O::LinkFailed, O::LinkTimedOut, O::ProbeUnreachable, O::PortalNoAnswer, O::NotSignedOn,
          O::Failed},
         {5000, 10000, 20000, 30000, 30000, 30000}},
        {"a success starts it afresh",
         30000,
         {O::PortalNoAnswer, O::PortalNoAnswer, O::LoggedOn, O::PortalNoAnswer},
         {5000, 10000, 30000, 5000}},
        {"an interval shorter than the first step", 3000, {O::Failed}, {3000, 3000}},
        {"an interval between two steps", 8000, {O::Failed}, {5000, 8000, 8000}},
    };
    for (const Case& c : cases) {
        Keeper k(c.intervalMs);
        k.looks = {LinkLook::Intercepted};
        k.outcomes = c.outcomes;
        ASSERT_TRUE(k.Run(static_cast<int>(c.waits.size()))) << c.name;
        EXPECT_EQ(k.waits, c.waits) << c.name;
    }
    Keeper k;
    k.looks = {LinkLook::Intercepted};
    k.outcomes = {O::PortalNoAnswer};
    ASSERT_TRUE(k.Run(1));
    EXPECT_EQ(k.said.last(), "sign-on failed: the portal did not answer; next attempt in 5 s");
}

TEST(KeepOnline, NeverMoreThanTenAttemptsInAnHour) {
    Keeper k;
    k.looks = {LinkLook::Intercepted};
    k.outcomes = {O::PortalNoAnswer};
    // Ten attempts: 5 + 10 + 20 + 7 x 30 s apart.
    ASSERT_TRUE(k.Run(10));
    ASSERT_EQ(k.attemptsAt.size(), 10u);
    EXPECT_EQ(k.keeper.AttemptsInLastHour(), 10);
    const qint64 first = k.attemptsAt.front();
    // The 11th round waits until the first attempt is an hour old, and says so once.
    ASSERT_TRUE(k.Run(1));
    EXPECT_EQ(k.attemptsAt.size(), 10u);
    EXPECT_EQ(k.clock.mono, first + KeepOnline::kHourMs);
    EXPECT_EQ(k.said.last(),
              "10 sign-on attempts in the last hour; waiting 56 min before the next");
    // Hours of failures: any hour holds at most ten attempts, and the cap
    // notice comes once per wait.
    ASSERT_TRUE(k.Run(200));
    for (size_t i = 0; i + 10 < k.attemptsAt.size(); ++i)
        EXPECT_GE(k.attemptsAt[i + 10] - k.attemptsAt[i], KeepOnline::kHourMs) << i;
    EXPECT_GT(k.attemptsAt.size(), 30u);
    const auto cap = [](const QString& line) {
        return line.contains("sign-on attempts in the last hour");
    };
    EXPECT_GT(k.said.filter("sign-on attempts in the last hour").size(), 2);
    for (qsizetype i = 0; i + 1 < k.said.size(); ++i)
        EXPECT_FALSE(cap(k.said[i]) && cap(k.said[i + 1])) << i;
}

TEST(KeepOnline, ARefusedPasswordStopsIt) {
    Keeper k;
    k.looks = {LinkLook::Intercepted};
    k.outcomes = {O::PortalNoAnswer, O::Refused};
    EXPECT_FALSE(k.Run(5));
    EXPECT_EQ(k.attemptsAt.size(), 2u);
    EXPECT_EQ(k.said.last(), "the portal refused the number or password; keep-online stops");
}

TEST(KeepOnline, OutOfReachItWaitsForKaruWithoutAttempts) {
    Keeper k(5000);
    k.looks = {LinkLook::Online,     LinkLook::OutOfReach, LinkLook::OutOfReach,
               LinkLook::OutOfReach, LinkLook::LinkDown,   LinkLook::Online};
    ASSERT_TRUE(k.Run(6));
    EXPECT_EQ(k.attemptsAt.size(), 1u);
    EXPECT_THAT(k.said, ElementsAre("online; checking every 5 s",
                                    "no KARU network in reach; checking again every 5 s",
                                    "the wireless link dropped; signing on again",
                                    "signed on again; checking every 5 s"));
    // KARU fading between the look and the logon's own readings: no attempt
    // counted, the interval, no back-off.
    Keeper late;
    late.looks = {LinkLook::LinkDown};
    late.outcomes = {O::NoSignal};
    ASSERT_TRUE(late.Run(12));
    EXPECT_EQ(late.keeper.AttemptsInLastHour(), 0);
    EXPECT_EQ(late.waits.back(), 30000);
}

TEST(KeepOnline, AProbePageThatDoesNotAnswerIsNoReasonToSignOn) {
    Keeper k;
    k.looks = {LinkLook::NoAnswer, LinkLook::NoAnswer, LinkLook::Online};
    ASSERT_TRUE(k.Run(3));
    EXPECT_TRUE(k.attemptsAt.empty());
    EXPECT_THAT(k.said, ElementsAre("the probe page did not answer; checking again in 30 s",
                                    "online; checking every 30 s"));
}

namespace {

// Plays keep-online the way the program does between its rounds: the timer
// and the signals heard, on the fake clock. `signalsAt` are offsets from the
// start; returns the times of the rounds that ran within `spanMs`.
std::vector<qint64> PlayRounds(Keeper& k, std::vector<std::pair<qint64, LinkSignal>> signalsAt,
                               qint64 spanMs) {
    std::vector<qint64> rounds;
    const qint64 start = k.clock.mono;
    size_t next = 0;
    while (k.clock.mono - start < spanMs) {
        const qint64 roundAt = k.clock.mono + k.keeper.WaitMs();
        if (next < signalsAt.size() && start + signalsAt[next].first < roundAt) {
            k.clock.advance(start + signalsAt[next].first - k.clock.mono);
            k.keeper.Heard(signalsAt[next++].second);
            continue;
        }
        if (roundAt - start >= spanMs)
            break;
        k.clock.advance(roundAt - k.clock.mono);
        rounds.push_back(k.clock.mono - start);
        if (!k.keeper.Round())
            break;
    }
    return rounds;
}

} // namespace

TEST(KeepOnlineSignals, EachSignalBringsExactlyOneRoundForward) {
    const struct {
        LinkSignal signal;
        qint64 after; // from the signal to its round
        const char* said;
    } cases[] = {
        {LinkSignal::KaruInReach, KeepOnline::kQuietMs, "KARU is in reach again; looking now"},
        {LinkSignal::LinkUp, KeepOnline::kQuietMs, "the wireless link came up; looking now"},
        {LinkSignal::Portal, KeepOnline::kQuietMs, "NetworkManager reports a portal; looking now"},
        {LinkSignal::LinkDropped, KeepOnline::kQuietMs,
         "NetworkManager reports the link down; looking now"},
        {LinkSignal::Woke, 0, "the machine woke from sleep; looking now"},
        {LinkSignal::BusBack, KeepOnline::kQuietMs,
         "NetworkManager is back on the system bus; looking now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        Keeper k(300000);
        ASSERT_TRUE(k.keeper.Round()); // online, the timer at 5 min
        k.looks = {LinkLook::Intercepted, LinkLook::Online};
        // The round after the signal, and then only the timer's.
        const std::vector<qint64> rounds = PlayRounds(k, {{10000, c.signal}}, 700000);
        EXPECT_THAT(rounds, ElementsAre(10000 + c.after, 10000 + c.after + 300000,
                                        10000 + c.after + 600000));
        EXPECT_EQ(k.attemptsAt.size(), 1u);
        EXPECT_EQ(k.said.value(1), c.said);
        EXPECT_EQ(k.said.value(3), "signed on again; checking every 5 min");
    }
}

TEST(KeepOnlineSignals, ABurstIsOneRoundAndAFloodKeepsTheAttemptsRule) {
    // Fifty signals in one second: one round.
    Keeper k(300000);
    ASSERT_TRUE(k.keeper.Round());
    std::vector<std::pair<qint64, LinkSignal>> burst;
    for (int i = 0; i < 50; ++i)
        burst.emplace_back(1000 + i * 20, i % 2 ? LinkSignal::LinkUp : LinkSignal::LinkDropped);
    EXPECT_THAT(PlayRounds(k, burst, 60000), ElementsAre(1000 + KeepOnline::kBurstCapMs));

    // A signal every 100 ms for hours while every sign-on fails: no more
    // attempts than the back-off and the hourly cap allow.
    Keeper f(300000);
    f.looks = {LinkLook::Intercepted};
    f.outcomes = {O::PortalNoAnswer};
    std::vector<std::pair<qint64, LinkSignal>> flood;
    for (qint64 t = 0; t < 3 * KeepOnline::kHourMs; t += 100)
        flood.emplace_back(t, LinkSignal::Portal);
    PlayRounds(f, flood, 3 * KeepOnline::kHourMs);
    ASSERT_GE(f.attemptsAt.size(), 20u);
    for (size_t i = 0; i + 10 < f.attemptsAt.size(); ++i)
        EXPECT_GE(f.attemptsAt[i + 10] - f.attemptsAt[i], KeepOnline::kHourMs) << i;
    for (size_t i = 0; i + 1 < f.attemptsAt.size() && i < 3; ++i)
        EXPECT_GE(f.attemptsAt[i + 1] - f.attemptsAt[i], KeepOnline::kFirstBackOffMs << i) << i;
}

TEST(KeepOnlineSignals, ARoundsOwnSignalsAndSignalsWhilePausedMakeNone) {
    Keeper k(30000);
    k.looks = {LinkLook::LinkDown, LinkLook::Online};
    // Its own sign-on brings the link up: heard while the round runs.
    std::vector<bool> heardInRound;
    k.duringSignOn = [&] { heardInRound.push_back(k.keeper.Heard(LinkSignal::LinkUp)); };
    ASSERT_TRUE(k.keeper.Round());
    EXPECT_THAT(heardInRound, ElementsAre(false));
    EXPECT_EQ(k.keeper.WaitMs(), 30000);

    k.keeper.Pause();
    EXPECT_TRUE(k.keeper.Paused());
    EXPECT_EQ(k.keeper.OnlineForMs(), std::nullopt);
    EXPECT_EQ(k.said.last(),
              "paused by the user: logged off, no sign-on until the user signs on again");
    k.looks = {LinkLook::Intercepted};
    std::vector<std::pair<qint64, LinkSignal>> signalsWhilePaused;
    for (LinkSignal s : {LinkSignal::KaruInReach, LinkSignal::LinkUp, LinkSignal::Portal,
                         LinkSignal::LinkDropped, LinkSignal::Woke, LinkSignal::BusBack})
        signalsWhilePaused.emplace_back(1000 * (signalsWhilePaused.size() + 1), s);
    const qsizetype saidBefore = k.said.size();
    EXPECT_THAT(PlayRounds(k, signalsWhilePaused, 65000), ElementsAre(30000, 60000));
    EXPECT_EQ(k.said.size(), saidBefore); // nothing looked at, nothing said
    EXPECT_TRUE(k.keeper.Paused());

    // The user signs on again: a round at once.
    k.keeper.Resume();
    EXPECT_EQ(k.keeper.WaitMs(), 0);
    k.looks = {LinkLook::Online};
    ASSERT_TRUE(k.keeper.Round());
    EXPECT_THAT(k.said.mid(saidBefore),
                ElementsAre("the user signs on again; looking now", "online; checking every 30 s"));
    EXPECT_FALSE(k.keeper.Paused());
}

// The window beside a running keep-online of the same user: its 下线 and 登录
// go through keep-online, and at start-up it shows keep-online's session.
TEST(KeepOnlinePeer, TheWindowsLogonAndLogoffGoThroughARunningKeepOnline) {
    using R = KeepOnlinePeer::Report;
    {
        SCOPED_TRACE("none runs: the window's own logon and logoff");
        PortalWorld w;
        w.site(PortalWorld::Site::ClassA);
        w.portal->ImageLogonClick();
        EXPECT_EQ(w.portal->LastLogonOutcome(), O::LoggedOn);
        w.portal->ImageLogoffClick();
        EXPECT_FALSE(w.state.LoggedOn);
        EXPECT_TRUE(w.keepOnline.asked.isEmpty());
    }
    {
        SCOPED_TRACE("下线 asks it to log off and pause; nothing of our own runs");
        PortalWorld w;
        w.state.LoggedOn = true;
        w.keepOnline.reports = {R{true, false, 60}};
        w.portal->ImageLogoffClick();
        EXPECT_THAT(w.keepOnline.asked, ElementsAre("logoff"));
        EXPECT_FALSE(w.state.LoggedOn);
        EXPECT_TRUE(w.browser.scripts.isEmpty());
        EXPECT_EQ(w.wireless.disconnects, 0);
        EXPECT_EQ(w.view.netClicks, 1);
    }
    {
        SCOPED_TRACE("登录 asks it to sign on again and shows its session once it is on");
        PortalWorld w;
        w.keepOnline.reports = {R{true, true, {}}, R{true, false, {}}, R{true, false, 3}};
        const qint64 start = w.clock.mono;
        w.portal->ImageLogonClick();
        EXPECT_THAT(w.keepOnline.asked, ElementsAre("resume"));
        EXPECT_TRUE(w.state.LoggedOn);
        EXPECT_EQ(w.state.OnlineSinceMono, w.clock.mono - 3000);
        EXPECT_EQ(w.clock.mono - start, 2 * Portal::kKeepOnlinePollMs);
        EXPECT_FALSE(w.ev.contains("connect")); // no second logon beside it
        EXPECT_EQ(w.portal->LastLogonOutcome(), O::NotRun);
    }
    {
        SCOPED_TRACE("a request it refuses is said, and nothing of our own runs");
        PortalWorld w;
        w.keepOnline.reports = {R{true, false, {}}};
        w.keepOnline.accept = false;
        w.keepOnline.said = "keep-online is logging off";
        w.portal->ImageLogonClick();
        EXPECT_THAT(w.notifier.warnings, ElementsAre("keep-online：keep-online is logging off"));
        EXPECT_FALSE(w.ev.contains("connect"));
        EXPECT_FALSE(w.state.LoggedOn);
    }
    {
        SCOPED_TRACE("it never gets online: 登录 gives up after its limit");
        PortalWorld w;
        w.keepOnline.reports = {R{true, false, {}}};
        const qint64 start = w.clock.mono;
        w.portal->ImageLogonClick();
        EXPECT_FALSE(w.state.LoggedOn);
        EXPECT_EQ(w.notifier.warnings.size(), 1);
        EXPECT_GE(w.clock.mono - start, Portal::kKeepOnlineLogonMs);
    }
    const struct {
        const char* name;
        R report;
        bool online;
    } starts[] = {
        {"online for an hour", R{true, false, 3600}, true},
        {"paused by the user", R{true, true, {}}, false},
        {"running, offline", R{true, false, {}}, false},
        {"none runs", R{}, false},
    };
    for (const auto& c : starts) {
        SCOPED_TRACE(c.name);
        PortalWorld w;
        w.keepOnline.reports = {c.report};
        w.portal->LoadUserData();
        EXPECT_EQ(w.state.LoggedOn, c.online);
        if (c.online) {
            EXPECT_EQ(w.state.OnlineSince, w.clock.wall.addSecs(-3600));
            EXPECT_EQ(w.state.OnlineSinceMono, w.clock.mono - 3600 * 1000);
        }
    }
}
