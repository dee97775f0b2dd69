// The logon sequence, the post-logon routine and the logoff against fakes:
// messages, log lines in order, the panel lock and the attempt budget.

#include "support/PortalWorld.h"
#include "traffic/SpeedGauge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

const QStringList kLock = {"logon:0", "apply:0", "logonpic:images/logining.png", "number:0",
                           "password:0"};
const QStringList kUnlock = {"logon:1", "apply:1", "logonpic:images/loginup.png", "number:1",
                             "password:1"};

// Panel events only, in order.
QStringList panel(const QStringList& events) {
    QStringList out;
    for (const QString& e : events)
        if (kLock.contains(e) || kUnlock.contains(e))
            out << e;
    return out;
}

// The gauge's pictures, drawn nowhere.
class BlankSurface final : public GaugeSurface {
public:
    bool LoadPictures() override { return true; }
    void DrawFrame(int, int) override {}
    void ReleasePictures() override {}
};

} // namespace

TEST(LocationMatch, PrefixCaseSensitive) {
    const QString page = QStringLiteral("http://10.0.0.1:8001/showlogin.do");
    struct Case {
        const char* location;
        bool match;
    } cases[] = {
        {"http://10.0.0.1:8001/showlogin.do", true},
        {"http://10.0.0.1:8001/showlogin.do?wlanuserip=1.2.3.4", true},
        {"http://10.0.0.1:8001/ShowLogin.do", false},
        {"http://10.0.0.1:8001/showlogin", false},
        {"https://10.0.0.1:8443//mobilelogin.do", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocationMatches(QString::fromUtf8(c.location), page), c.match) << c.location;
    // The doubled slash counts.
    EXPECT_FALSE(LocationMatches(QStringLiteral("https://h:8443/mobilelogin.do"),
                                 QStringLiteral("https://h:8443//mobilelogin.do")));
}

TEST(LogonSequence, EndsBeforeTheLockWithAMessage) {
    struct Case {
        const char* name;
        QString number;
        std::deque<int> signalQueue;
        const char* message;
        int signalCalls;
    } cases[] = {
        {"blank number", QStringLiteral("   "), {80}, "请输入手机号码！", 0},
        {"empty number", QString(), {80}, "请输入手机号码！", 0},
        {"no signal in four tries", QStringLiteral("138"), {0}, "附近没有可用的KARU信号！", 4},
    };
    for (const Case& c : cases) {
        PortalWorld w;
        LogCapture log;
        w.view.number = c.number;
        w.wireless.signalQueue = c.signalQueue;
        w.portal->ImageLogonClick();
        EXPECT_THAT(w.ev, ElementsAre(QStringLiteral("warn:") + QString::fromUtf8(c.message)))
            << c.name;
        EXPECT_EQ(w.wireless.signalCalls, c.signalCalls) << c.name;
        EXPECT_TRUE(log.lines().isEmpty()) << c.name;
    }
}

// Without a network manager to ask (no system bus, or the service not on
// it) the notice names what is missing instead of the KARU network; the
// design's log lines stay, and a service that answers keeps the design's
// notices.
TEST(LogonSequence, AMissingNetworkServiceIsNamed) {
    const QString missing = QStringLiteral("warn:没有找到网络管理服务（NetworkManager）！");
    struct Case {
        const char* name;
        std::deque<int> signalQueue;
        bool connects, serviceMissing;
        QStringList events, log;
        Portal::LogonOutcome outcome;
    } cases[] = {
        {"no service for the readings",
         {0},
         true,
         true,
         {missing},
         {},
         Portal::LogonOutcome::NoNetworkService},
        {"a service that finds no KARU",
         {0},
         true,
         false,
         {QStringLiteral("warn:附近没有可用的KARU信号！")},
         {},
         Portal::LogonOutcome::NoSignal},
        {"the service gone before the connect",
         {80},
         false,
         true,
         kLock + QStringList{"connect", missing} + kUnlock,
         {"开始连接KARU网络", "连接KARU网络失败"},
         Portal::LogonOutcome::NoNetworkService},
        {"a service that refuses the connect",
         {80},
         false,
         false,
         kLock + QStringList{"connect", "warn:连接KARU网络失败！"} + kUnlock,
         {"开始连接KARU网络", "连接KARU网络失败"},
         Portal::LogonOutcome::LinkFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortalWorld w;
        LogCapture log;
        w.view.number = QStringLiteral("13800138000");
        w.wireless.signalQueue = c.signalQueue;
        w.wireless.connectResult = c.connects;
        w.wireless.serviceMissing = c.serviceMissing;
        w.portal->ImageLogonClick();
        EXPECT_EQ(w.ev, c.events);
        EXPECT_EQ(log.lines(), c.log);
        EXPECT_EQ(w.portal->LastLogonOutcome(), c.outcome);
    }
}

TEST(LogonSequence, SignalOnThirdTryGoesOnWithoutPause) {
    PortalWorld w;
    LogCapture log;
    w.site(PortalWorld::Site::Probe);
    w.wireless.signalQueue = {0, 0, 37};
    w.portal->ImageLogonClick();
    EXPECT_EQ(w.wireless.signalCalls, 3);
    EXPECT_EQ(w.pump.pauses1000, 0);
    EXPECT_TRUE(w.state.LoggedOn);
}

TEST(LogonSequence, ConnectFailureLogsWarnsAndUnlocks) {
    PortalWorld w;
    LogCapture log;
    w.wireless.connectResult = false;
    w.portal->ImageLogonClick();
    EXPECT_THAT(log.lines(), ElementsAre("开始连接KARU网络", "连接KARU网络失败"));
    // The box is shown inside the sequence, before the panel unlocks.
    QStringList expected = kLock;
    expected << "connect"
             << "warn:连接KARU网络失败！" << kUnlock;
    EXPECT_THAT(w.ev, ElementsAreArray(expected));
}

// Steps 6 and 7 share one budget of 50 pauses; the 51st failure ends it.
TEST(LogonSequence, AttemptBudgetIsSharedByBothWaits) {
    struct Case {
        const char* name;
        std::deque<FakeInternet::State> states;
        std::deque<bool> checks;
        int stateCalls, checkCalls, pauses;
        bool timedOut;
    } cases[] = {
        {"never connected", {{true, 2}}, {true}, 51, 0, 50, true},
        {"10 failed connects, reachability never",
         [] {
             std::deque<FakeInternet::State> s(10, {true, 2});
             s.push_back({true, 1});
             return s;
         }(),
         {false},
         11,
         41,
         50,
         true},
        {"connected at once, reachable on the 50th try",
         {{true, 1}},
         [] {
             std::deque<bool> c(49, false);
             c.push_back(true);
             return c;
         }(),
         1,
         50,
         49,
         false},
        // A query that keeps failing counts too, else it would spin forever.
        {"state query always fails", {{false, 0}}, {true}, 51, 0, 50, true},
    };
    for (const Case& c : cases) {
        PortalWorld w;
        LogCapture log;
        w.site(PortalWorld::Site::Probe);
        w.internet.states = c.states;
        w.internet.checks = c.checks;
        w.portal->ImageLogonClick();
        EXPECT_EQ(w.internet.stateCalls, c.stateCalls) << c.name;
        EXPECT_EQ(w.internet.checkCalls, c.checkCalls) << c.name;
        EXPECT_EQ(w.pump.pauses1000, c.pauses) << c.name;
        if (c.timedOut) {
            EXPECT_EQ(log.lines().last(), "连接KARU超时") << c.name;
            EXPECT_EQ(only(w.ev, "warn:"), QStringList{"warn:登录超时！"}) << c.name;
            EXPECT_EQ(w.browser.navigations, 0) << c.name;
        } else {
            EXPECT_TRUE(w.state.LoggedOn) << c.name;
        }
        EXPECT_EQ(panel(w.ev), kLock + kUnlock) << c.name;
        EXPECT_EQ(w.wireless.disconnects, 0) << c.name; // the link stays up
    }
}

TEST(LogonSequence, SuccessFlowsLogTheirPagesInOrder) {
    const QString probe = "http://probe.example";
    const QString logonUrl = "http://10.0.0.1:8001/showlogin.do";
    const QString logonAt = logonUrl + "?wlanuserip=10.0.0.9";
    const QString mobile = "https://10.0.0.1:8443//mobilelogin.do";
    const QString disclaimer = "https://10.0.0.1:8443/newwlan/pc/disclaimer.jsp";
    const QString newUser = "https://10.0.0.1:8443//NewUserLogin";
    const QStringList head = {"开始连接KARU网络", "连接KARU网络完成",   "检测连接状态",
                              "连接状态:1",       "检测连接KARU，成功", "测试连接" + probe};
    const auto check = [](const QString& page, const QString& at) {
        return QStringList{"url=" + page, "webBrowserLogin.LocationURL=" + at};
    };
    struct Case {
        const char* name;
        PortalWorld::Site site;
        QStringList tail;
    } cases[] = {
        {"already online", PortalWorld::Site::Probe, check(probe, probe) << "登录成功"},
        {"already signed on at the portal", PortalWorld::Site::AlreadySigned,
         check(probe, logonAt) + check(logonUrl, logonAt) << "B类用户登录成功" + logonAt},
        {"class A", PortalWorld::Site::ClassA,
         check(probe, logonAt) + check(logonUrl, logonAt)
             << "验证用户名与密码"
             << "验证用户名与密码完成" << check(mobile, mobile) << "A类用户登录成功" + mobile},
        {"class B", PortalWorld::Site::ClassB,
         check(probe, logonAt) + check(logonUrl, logonAt)
             << "验证用户名与密码"
             << "验证用户名与密码完成" << check(mobile, mobile) << "B类用户"
             << "B类用户成功" << check(disclaimer, disclaimer) << "B类用户确认"
             << "B类用户确认成功" << check(newUser, newUser) << "登录成功"},
    };
    for (const Case& c : cases) {
        PortalWorld w;
        LogCapture log;
        w.site(c.site);
        w.portal->ImageLogonClick();
        EXPECT_EQ(log.lines(), head + c.tail) << c.name;
        EXPECT_TRUE(w.state.LoggedOn) << c.name;
        EXPECT_EQ(w.view.netClicks, 1) << c.name;
        EXPECT_TRUE(only(w.ev, "warn:").isEmpty() && only(w.ev, "error:").isEmpty()) << c.name;
        // AfterLogon runs inside the sequence, before the panel unlocks.
        const auto net = w.ev.indexOf("net");
        EXPECT_LT(net, w.ev.indexOf("logon:1")) << c.name;
        EXPECT_EQ(panel(w.ev), kLock + kUnlock) << c.name;
    }
}

TEST(LogonSequence, FormGetsTrimmedNumberAndPasswordAsTyped) {
    PortalWorld w;
    w.site(PortalWorld::Site::ClassA);
    w.view.number = QStringLiteral("  13800138000 \t");
    w.view.password = QStringLiteral(" p\"w'\\</script>密 ");
    w.portal->ImageLogonClick();
    EXPECT_EQ(w.browser.values["username"], "13800138000");
    EXPECT_EQ(w.browser.values["password"], QStringLiteral(" p\"w'\\</script>密 "));
}

TEST(LogonSequence, WrongPasswordEndsSilentlyWithTheLinkUp) {
    PortalWorld w;
    LogCapture log;
    w.site(PortalWorld::Site::ClassA);
    w.view.password = QStringLiteral("wrong");
    w.portal->ImageLogonClick();
    EXPECT_FALSE(w.state.LoggedOn);
    EXPECT_TRUE(only(w.ev, "warn:").isEmpty());
    EXPECT_EQ(w.wireless.disconnects, 0);
    EXPECT_EQ(panel(w.ev), kLock + kUnlock);
    const QStringList lines = log.lines();
    EXPECT_EQ(lines.last(),
              "webBrowserLogin.LocationURL=http://10.0.0.1:8001/showlogin.do?error=1");
    EXPECT_EQ(lines.filter("url=").size(), 5); // every page checked once
}

TEST(LogonSequence, EmptyPasswordIsStillSubmitted) {
    PortalWorld w;
    w.site(PortalWorld::Site::ClassA);
    w.view.password.clear();
    w.portal->ImageLogonClick();
    EXPECT_EQ(w.browser.values.count("password"), 1u);
    EXPECT_EQ(w.browser.values["password"], "");
}

TEST(LogonSequence, ElementOfTheWrongKindShowsAnErrorAndUnlocks) {
    PortalWorld w;
    LogCapture log;
    w.site(PortalWorld::Site::ClassA);
    w.browser.pages["http://10.0.0.1:8001/showlogin.do?wlanuserip=10.0.0.9"].elements["username"] =
        WebBrowser::ElementKind::Other;
    w.portal->ImageLogonClick();
    EXPECT_EQ(panel(w.ev), kLock + kUnlock);
    ASSERT_EQ(only(w.ev, "error:").size(), 1);
    EXPECT_GT(w.ev.indexOf(only(w.ev, "error:")[0]), w.ev.lastIndexOf("password:1"));
    EXPECT_TRUE(only(w.ev, "error:")[0].contains("username"));
    EXPECT_FALSE(w.state.LoggedOn);
    EXPECT_EQ(log.lines().last(),
              "webBrowserLogin.LocationURL=http://10.0.0.1:8001/showlogin.do?wlanuserip=10.0.0.9");
}

TEST(LogonSequence, MissingFormSkipsTheSubmitAndGoesOnChecking) {
    PortalWorld w;
    LogCapture log;
    w.site(PortalWorld::Site::ClassA);
    w.browser.pages["http://10.0.0.1:8001/showlogin.do?wlanuserip=10.0.0.9"].elements.erase(
        "staticForm");
    w.portal->ImageLogonClick();
    EXPECT_TRUE(w.browser.values.empty());
    const QStringList lines = log.lines();
    EXPECT_FALSE(lines.contains("验证用户名与密码"));
    EXPECT_TRUE(lines.contains("url=https://10.0.0.1:8443//NewUserLogin"));
    EXPECT_FALSE(w.state.LoggedOn);
}

TEST(LogonSequence, FailedLoadIsNotAPortalPage) {
    PortalWorld w;
    LogCapture log;
    w.browser.redirects["http://probe.example"] =
        QString::fromLatin1(WebBrowser::kFailedLoadPrefix) + "http://10.0.0.1:8001/showlogin.do";
    w.portal->ImageLogonClick();
    EXPECT_FALSE(w.state.LoggedOn);
    EXPECT_TRUE(w.browser.values.empty());
    EXPECT_TRUE(only(w.ev, "error:").isEmpty());
}

TEST(LogonSequence, PageThatNeverCompletesEndsAfterTheBound) {
    PortalWorld w;
    LogCapture log;
    w.site(PortalWorld::Site::ClassA);
    w.browser.stalled = true;
    const qint64 start = w.clock.mono;
    w.portal->ImageLogonClick();
    EXPECT_EQ(log.lines().last(), "等待页面超时");
    EXPECT_GE(w.clock.mono - start, Portal::kPageWaitMs);
    EXPECT_LT(w.clock.mono - start, Portal::kPageWaitMs + 100);
    EXPECT_FALSE(w.state.LoggedOn);
    EXPECT_TRUE(only(w.ev, "warn:").isEmpty());
    EXPECT_EQ(panel(w.ev), kLock + kUnlock);
}

TEST(AfterLogon, GuardedStepsLogAndGoOn) {
    struct Case {
        const char* failAt;
        QStringList log;
        QStringList steps;
        bool errorBox;
    } cases[] = {
        {"", {}, {"ad", "weibo", "identity", "build:13800138000", "post", "release"}, false},
        {"ad",
         {"下载广告图片,exception:ad failed"},
         {"ad", "weibo", "identity", "build:13800138000", "post", "release"},
         false},
        {"weibo",
         {"读取Weibo地址,exception:weibo failed"},
         {"ad", "weibo", "identity", "build:13800138000", "post", "release"},
         false},
        {"post",
         {"post failed"},
         {"ad", "weibo", "identity", "build:13800138000", "post", "release"},
         false},
        // The identity step is not guarded: the report is not sent and the
        // error reaches the user, after the panel is unlocked.
        {"identity", {}, {"ad", "weibo", "identity", "release"}, true},
    };
    for (const Case& c : cases) {
        PortalWorld w;
        LogCapture log;
        w.site(PortalWorld::Site::Probe);
        w.services.failAt = QString::fromUtf8(c.failAt);
        w.view.number = QStringLiteral(" 13800138000 ");
        w.portal->ImageLogonClick();
        EXPECT_TRUE(w.state.LoggedOn) << c.failAt;
        QStringList steps;
        for (const QString& e : w.ev)
            if (QStringList{"ad", "weibo", "identity", "post", "release"}.contains(e) ||
                e.startsWith("build:"))
                steps << e;
        EXPECT_EQ(steps, c.steps) << c.failAt;
        QStringList tail = log.lines();
        tail = tail.mid(tail.indexOf("登录成功") + 1);
        EXPECT_EQ(tail, c.log) << c.failAt;
        EXPECT_EQ(only(w.ev, "error:").size(), c.errorBox ? 1 : 0) << c.failAt;
        if (c.errorBox) {
            EXPECT_GT(w.ev.indexOf("error:identity failed"), w.ev.lastIndexOf("password:1"));
        }
        EXPECT_TRUE(QFile::exists("User.dat")) << c.failAt;
    }
}

// A stop raised inside a step (a SIGTERM while the banner downloads) is not
// one failed step: the routine ends there, logging nothing of it.
TEST(AfterLogon, AStopEndsTheRoutineAtOnce) {
    for (const char* step : {"ad", "weibo"}) {
        SCOPED_TRACE(step);
        PortalWorld w;
        LogCapture log;
        w.site(PortalWorld::Site::Probe);
        w.services.stopAt = QString::fromLatin1(step);
        w.portal->ImageLogonClick();
        EXPECT_EQ(only(w.ev, "error:"),
                  QStringList{QStringLiteral("error:%1 stopped").arg(QLatin1String(step))});
        EXPECT_FALSE(w.ev.contains("identity"));
        EXPECT_FALSE(w.ev.contains("post"));
        EXPECT_EQ(log.lines().last(), "登录成功");
    }
}

TEST(AfterLogon, SetsTheFlagBeforeShowingTheNetTabAndPumpsOnce) {
    PortalWorld w;
    bool flagAtNet = false;
    w.view.onNetClick = [&] { flagAtNet = w.state.LoggedOn; };
    w.pump.recordPumps = true;
    w.site(PortalWorld::Site::Probe);
    w.portal->ImageLogonClick();
    EXPECT_TRUE(flagAtNet);
    // The pump runs between the Net tab and the first exchange.
    const auto net = w.ev.indexOf("net");
    EXPECT_EQ(w.ev.mid(net, 3), (QStringList{"net", "pumped", "ad"}));
    EXPECT_EQ(w.state.OnlineSince, w.clock.wall);
    EXPECT_EQ(w.state.OnlineSinceMono, w.clock.mono);
}

TEST(Logoff, LogoutScriptOnAPortalPageElseDisconnect) {
    struct Case {
        const char* location;
        bool script;
    } cases[] = {
        {"https://10.0.0.1:8443//mobilelogin.do", true},
        {"http://10.0.0.1:8001/showlogin.do?wlanuserip=1", true},
        {"http://probe.example", false},
        {"https://10.0.0.1:8443//NewUserLogin", false},
        {"about:neterror#http://10.0.0.1:8001/showlogin.do", false},
    };
    for (const Case& c : cases) {
        PortalWorld w;
        LogCapture log;
        w.state.LoggedOn = true;
        w.state.PeakSpeed = 900;
        w.browser.location = QString::fromUtf8(c.location);
        w.browser.pages[w.browser.location] = {};
        w.portal->ImageLogoffClick();
        EXPECT_EQ(w.browser.scripts, c.script ? QStringList{"logoutImpl()"} : QStringList{})
            << c.location;
        EXPECT_EQ(w.wireless.disconnects, c.script ? 0 : 1) << c.location;
        EXPECT_FALSE(w.state.LoggedOn);
        EXPECT_EQ(w.state.PeakSpeed, 0);
        EXPECT_THAT(only(w.ev, "logoff") + only(w.ev, "net"),
                    ElementsAre("logoff:0", "logoffpic:images/logoffing.png",
                                "logoffpic:images/logoff.png", "logoff:1", "net"));
        EXPECT_TRUE(log.lines().isEmpty());
    }
}

TEST(Logoff, ScriptErrorLeavesTheClientLoggedOn) {
    PortalWorld w;
    w.state.LoggedOn = true;
    w.state.PeakSpeed = 900;
    w.browser.location = "https://10.0.0.1:8443//mobilelogin.do";
    w.browser.pages[w.browser.location] = {};
    w.browser.pages[w.browser.location].hasLogout = false;
    w.portal->ImageLogoffClick();
    EXPECT_TRUE(w.state.LoggedOn);
    EXPECT_EQ(w.state.PeakSpeed, 900);
    EXPECT_EQ(w.view.netClicks, 0);
    EXPECT_THAT(w.ev, ElementsAre("logoff:0", "logoffpic:images/logoffing.png",
                                  "logoffpic:images/logoff.png", "logoff:1",
                                  "error:ReferenceError: logoutImpl is not defined"));
}

// The sampler's tick calls the gauge first; a tick that came while the user
// waited on a logon or logoff (in the logout script's nested loop, in the
// logon's own rounds of events) started a full sweep there, and the click
// returned only after it: some 6 s for the logoff the user just asked for.
TEST(UserWaits, ASweepNeverRunsNestedInsideALogonOrLogoff) {
    struct Case {
        const char* click;
        bool loggedOnBefore;
        bool loggedOnAfter;
    } cases[] = {{"logoff", true, false}, {"logon", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click);
        PortalWorld w;
        BlankSurface surface;
        SpeedGauge gauge(w.state, surface, w.pump);
        w.state.LoggedOn = c.loggedOnBefore;
        w.state.Bandwidth = 10; // from 0 up to 125 degrees: 126 frames, 50 ms apart
        w.site(PortalWorld::Site::Probe);
        w.browser.location = w.endpoints.PortalMobileLogonUrl();
        w.browser.pages[w.browser.location] = {};
        // The real browser waits for each DOM step in a nested event loop.
        w.browser.duringStep = [&] { w.pump.processEvents(); };
        int ticks = 0;
        w.pump.onEvents = [&] {
            ++ticks;
            gauge.DrawSpeedGauge();
        };
        const qint64 start = w.clock.monotonicMs();
        if (QString::fromUtf8(c.click) == QLatin1String("logoff"))
            w.portal->ImageLogoffClick();
        else
            w.portal->ImageLogonClick();
        EXPECT_LT(w.clock.monotonicMs() - start, 1000);
        EXPECT_GT(ticks, 0);
        EXPECT_EQ(w.state.LoggedOn, c.loggedOnAfter);
        EXPECT_EQ(gauge.NeedleAngle(), 0) << "no sweep ran inside the click";
        EXPECT_TRUE(w.notifier.errors.isEmpty());

        // Outside the click the next tick sweeps as ever.
        w.pump.onEvents = nullptr;
        w.state.LoggedOn = true;
        gauge.DrawSpeedGauge();
        EXPECT_EQ(gauge.NeedleAngle(), 125);
    }
}

TEST(CleanUp, AFailingCleanUpIsLoggedAndTheProgramGoesOn) {
    // The clean-ups run on the way out of a scope, also while another error
    // is on its way to the user; a failure of their own is logged.
    struct Case {
        const char* name;
        const char* throwOn;  // a view setter of a clean-up
        bool failRelease;     // the release hook of the usage report
        const char* failAt;   // a post-logon step
        bool logoff;          // the logoff instead of a logon
        const char* logLine;  // the clean-up's line
        const char* errorBox; // the other error, still shown
    } cases[] = {
        {"release hook", nullptr, true, "", false, "释放使用报告,exception:release failed",
         nullptr},
        {"release hook while the identity's error unwinds", nullptr, true, "identity", false,
         "释放使用报告,exception:release failed", "error:identity failed"},
        {"unlocking the logon panel", "logonpic:images/loginup.png", false, "", false,
         "恢复登录面板,exception:logonpic:images/loginup.png failed", nullptr},
        {"unlocking while the identity's error unwinds", "logonpic:images/loginup.png", false,
         "identity", false, "恢复登录面板,exception:logonpic:images/loginup.png failed",
         "error:identity failed"},
        {"restoring the logoff button while the script's error unwinds",
         "logoffpic:images/logoff.png", false, "", true,
         "恢复下线按钮,exception:logoffpic:images/logoff.png failed",
         "error:ReferenceError: logoutImpl is not defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortalWorld w;
        LogCapture log;
        w.view.throwOn = QString::fromUtf8(c.throwOn);
        w.services.failRelease = c.failRelease;
        w.services.failAt = QString::fromUtf8(c.failAt);
        if (c.logoff) {
            w.state.LoggedOn = true;
            w.browser.location = "https://10.0.0.1:8443//mobilelogin.do";
            w.browser.pages[w.browser.location] = {};
            w.browser.pages[w.browser.location].hasLogout = false;
            w.portal->ImageLogoffClick();
        } else {
            w.site(PortalWorld::Site::Probe);
            w.portal->ImageLogonClick();
            EXPECT_TRUE(w.state.LoggedOn);
        }
        EXPECT_EQ(log.lines().filter(QStringLiteral("恢复")).size() +
                      log.lines().filter(QStringLiteral("释放")).size(),
                  1);
        EXPECT_TRUE(log.lines().contains(QString::fromUtf8(c.logLine)));
        EXPECT_EQ(only(w.ev, "error:"),
                  c.errorBox ? QStringList{QString::fromUtf8(c.errorBox)} : QStringList());
    }
}
