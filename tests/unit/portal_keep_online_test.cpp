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
    KeepOnline keeper;

    explicit Keeper(qint64 intervalMs = 30000)
        : keeper(KeepOnlineDeps{clock, [this] { return take(looks); },
                                [this] {
                                    attemptsAt.push_back(clock.mono);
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
