/*
 * Test doubles that let the portal logic run without network, display or real waiting. Public
 * fields script what each double answers and keep what it was given, while the view, notifier,
 * wireless link, services and pump also append to the shared Events list. A page load asked of
 * FakeBrowser stays pending until FakePump::processEvents() delivers it, and FakePump::pause()
 * moves FakeClock forward instead of sleeping. PortalWorld owns one of each, wires them into a
 * Portal, and its site() lays out the pages and redirects that a logon will meet.
 */
#pragma once

#include "support/OperationLog.h"

// Fakes for the portal logic: a window that records what was done to its
// controls, a scripted wireless link and network checks, a browser that
// plays a small portal site, and a pump that drives a fake clock. They share
// one event list, so tests can check the order across all of them.

#include "core/AnsiCodec.h"
#include "core/Clock.h"
#include "core/Endpoints.h"
#include "core/EventPump.h"
#include "core/LogManagement.h"
#include "core/Notifier.h"
#include "core/OnlineState.h"
#include "platform/InternetChecks.h"
#include "platform/SecretStore.h"
#include "platform/WebBrowser.h"
#include "portal/Portal.h"
#include "portal/PortalView.h"
#include "support/TestSupport.h"
#include "wlan/WirelessLink.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace korvan::test {

using Events = QStringList;

// The events that start with prefix, in order.
inline QStringList only(const QStringList& events, const QString& prefix) {
    // The prefix is compared as plain text: "logon" also picks up the "logonpic:" entries, while
    // "logon:" leaves them out.
    QStringList out;
    for (const QString& e : events)
        if (e.startsWith(prefix))
            out << e;
    return out;
}

// Time stands still until advance() is called or a test sets the fields. Setting wall alone
// imitates a changed system clock, since mono then stays as it was.
class FakeClock final : public Clock {
public:
    QDateTime wall = QDateTime(QDate(2026, 12, 14), QTime(9, 0, 0));
    qint64 mono = 1000000;
    QDateTime now() const override { return wall; }
    qint64 monotonicMs() const override { return mono; }
    // Moves both clocks by the same amount: after advance(1500) mono is 1001500 and wall shows
    // 9:00:01.500.
    void advance(qint64 ms) {
        mono += ms;
        wall = wall.addMSecs(ms);
    }
};

// Texts, box tags, box pictures and time captions are kept as state to read back; enabling,
// disabling and the button pictures are logged as events, because there the order matters. The
// Events list is held by reference and must outlive the view.
class FakeView final : public PortalView {
public:
    explicit FakeView(Events& ev) : ev_(ev) {}
    QString number, password;
    int keepTag = 0, autoRunTag = 1;
    QString keepPicture, autoRunPicture;
    bool missingPictures = false;
    std::array<QString, 6> time{"0", "0", "0", "0", "0", "0"};
    int netClicks = 0;
    std::function<void()> onNetClick;

    QString NumberText() const override { return number; }
    QString PasswordText() const override { return password; }
    void SetNumberText(const QString& t) override { number = t; }
    void SetPasswordText(const QString& t) override { password = t; }
    // The flag is logged as a digit, so enabling gives "logon:1" and disabling "logon:0". The
    // other controls follow the same pattern.
    void SetLogonEnabled(bool e) override { ev_ << QStringLiteral("logon:%1").arg(e); }
    void SetApplyEnabled(bool e) override { ev_ << QStringLiteral("apply:%1").arg(e); }
    void SetNumberEnabled(bool e) override { ev_ << QStringLiteral("number:%1").arg(e); }
    void SetPasswordEnabled(bool e) override { ev_ << QStringLiteral("password:%1").arg(e); }
    void SetLogonPicture(const QString& p) override { ev_ << QStringLiteral("logonpic:") + p; }
    // Each box other than KeepPwd falls to the autoRun fields, here and in the two methods below.
    int BoxTag(Box b) const override { return b == Box::KeepPwd ? keepTag : autoRunTag; }
    void SetBoxTag(Box b, int t) override { (b == Box::KeepPwd ? keepTag : autoRunTag) = t; }
    void LoadBoxPicture(Box b, const QString& p) override {
        // Raised before anything is stored, so the picture set last stays in place when loading
        // fails.
        if (missingPictures)
            throw KorvanError(QStringLiteral("cannot load ") + p);
        (b == Box::KeepPwd ? keepPicture : autoRunPicture) = p;
    }
    void SetLogoffEnabled(bool e) override { ev_ << QStringLiteral("logoff:%1").arg(e); }
    void SetLogoffPicture(const QString& p) override { ev_ << QStringLiteral("logoffpic:") + p; }
    void SetTimeCaption(int label, const QString& c) override {
        // Labels count from 1 to 6 and map to indexes 0 to 5; any other label would fall outside
        // the array.
        time[static_cast<size_t>(label - 1)] = c;
    }
    void ImageNetClick() override {
        // The click is counted and logged before the hook runs, so whatever the hook causes comes
        // after "net" in the event list.
        ++netClicks;
        ev_ << QStringLiteral("net");
        if (onNetClick)
            onNetClick();
    }

private:
    Events& ev_;
};

// Returns at once where a real dialog could wait for the user. The prefix tells the three kinds
// apart in the event list.
class FakeNotifier final : public Notifier {
public:
    explicit FakeNotifier(Events& ev) : ev_(ev) {}
    void showMessage(const QString& t) override { ev_ << QStringLiteral("message:") + t; }
    void warn(const QString& t) override { ev_ << QStringLiteral("warn:") + t; }
    void showError(const QString& t) override { ev_ << QStringLiteral("error:") + t; }

private:
    Events& ev_;
};

class FakeWireless final : public WirelessLink {
public:
    explicit FakeWireless(Events& ev) : ev_(ev) {}
    // Signal readings in the order they are handed out; the last one repeats. With {80, 0} the
    // calls give 80, 0, 0 and so on, and an emptied queue gives 0.
    std::deque<int> signalQueue{80};
    bool connectResult = true;
    int signalCalls = 0, disconnects = 0;
    QString GetWlanInterfaceName() override { return {}; }
    QUuid GetWlanInterfaceGuid() override { return {}; }
    int GetSignal(const QString&) override {
        ++signalCalls;
        if (signalQueue.empty())
            return 0;
        const int s = signalQueue.front();
        if (signalQueue.size() > 1)
            signalQueue.pop_front();
        return s;
    }
    // The attempt is logged whatever the outcome, so a test sees failed attempts as well.
    bool ConnectKaru() override {
        ev_ << QStringLiteral("connect");
        return connectResult;
    }
    bool DisConnect() override {
        ++disconnects;
        ev_ << QStringLiteral("disconnect");
        return true;
    }

private:
    Events& ev_;
};

// Each call takes the next scripted answer; the last one repeats.
class FakeInternet final : public InternetChecks {
public:
    // ok is what the query returns and word is what it writes through the pointer; word is written
    // even when ok is false.
    struct State {
        bool ok;
        std::uint32_t word;
    };
    // By default the machine is connected and the check succeeds. The two queues advance
    // independently, each with its own call counter.
    std::deque<State> states{{true, kStateConnected}};
    std::deque<bool> checks{true};
    int stateCalls = 0, checkCalls = 0;
    QString checkedUrl;
    bool QueryConnectedState(std::uint32_t* w) override {
        ++stateCalls;
        const State s = take(states);
        *w = s.word;
        return s.ok;
    }
    bool CheckConnection(const QString& url) override {
        ++checkCalls;
        // Keeps only the URL of the latest call.
        checkedUrl = url;
        return take(checks);
    }

private:
    // A queue of {false, true} answers false, true, true and so on. The queue must hold at least
    // one entry, because the front is read without a test.
    template <typename T> static T take(std::deque<T>& q) {
        const T v = q.front();
        if (q.size() > 1)
            q.pop_front();
        return v;
    }
};

// A portal site in miniature: pages by URL, what a navigation, a submit or a
// click leads to. Loads complete at the next round of events.
class FakeBrowser final : public WebBrowser {
public:
    struct Page {
        QString body;
        std::map<QString, ElementKind> elements;
        // Where submitting a form leads, given the values set on the page.
        std::function<QString(const std::map<QString, QString>&)> onSubmit;
        // Maps an element id to the URL that a click on it leads to.
        std::map<QString, QString> clickTo;
        // Whether the page offers the logout function; without it ExecScript() raises as a browser
        // would for an undefined name.
        bool hasLogout = true;
    };
    std::map<QString, Page> pages;
    std::map<QString, QString> redirects;
    QString location = QStringLiteral("about:blank");
    // Input values by element id. They belong to the browser and not to a page, so they survive
    // navigation until they are overwritten.
    std::map<QString, QString> values;
    QStringList scripts;
    // The pending load is kept meanwhile, so clearing the flag lets it complete at the next round.
    bool stalled = false; // loads never complete
    int navigations = 0;

    void Navigate(const QString& url) override {
        // Counts direct navigations only; submits and clicks go through go() without being
        // counted. The location stays on the old page until deliver() runs.
        ++navigations;
        go(url);
    }
    QString LocationURL() const override { return location; }
    void SetDocumentCompleteHandler(std::function<void()> h) override { complete_ = std::move(h); }
    QString BodyText() override { return page().body; }
    ElementKind ElementById(const QString& id) override {
        auto it = page().elements.find(id);
        return it == page().elements.end() ? ElementKind::None : it->second;
    }
    void SetInputValue(const QString& id, const QString& v) override { values[id] = v; }
    // The form id is ignored, since a page has one submit rule. The current page must have
    // onSubmit set, as calling an empty std::function throws.
    void SubmitForm(const QString&) override { go(page().onSubmit(values)); }
    // at() throws for an id without a target, so a click that the test did not plan for does not
    // pass unnoticed.
    void Click(const QString& id) override { go(page().clickTo.at(id)); }
    void ExecScript(const QString& code) override {
        // Only scripts that run are recorded. A location without a page entry counts as having the
        // logout function, because that is the default of Page.
        if (!page().hasLogout)
            throw KorvanError(QStringLiteral("ReferenceError: logoutImpl is not defined"));
        scripts << code;
    }
    // Called by the pump.
    void deliver() {
        if (!pending_ || stalled)
            return;
        // The flag is cleared and the location set before the handler runs. The handler can
        // therefore read the new page and start another navigation, which stays pending for the
        // next round instead of being lost.
        pending_ = false;
        location = next_;
        if (complete_)
            complete_();
    }

private:
    // Redirects are followed right away, through a whole chain, so a load completes once and at
    // the final address. They must not form a circle, or the loop never ends. A second request
    // before delivery replaces the first.
    void go(QString url) {
        while (redirects.count(url))
            url = redirects[url];
        next_ = url;
        pending_ = true;
    }
    Page& page() {
        // An empty page stands in for addresses that have no entry, such as about:blank at the
        // start, so reading the body or looking up an element works there too.
        static Page none;
        auto it = pages.find(location);
        return it == pages.end() ? none : it->second;
    }
    std::function<void()> complete_;
    QString next_;
    bool pending_ = false;
};

// Drives the browser and the clock from the portal's own waiting loops. Pausing moves time but
// completes no load; for that the code under test has to process events.
class FakePump final : public EventPump {
public:
    FakePump(FakeClock& clock, Events& ev) : clock_(clock), ev_(ev) {}
    FakeBrowser* browser = nullptr;
    std::function<void()> onEvents;
    int pauses1000 = 0;
    bool recordPumps = false;
    void processEvents() override {
        if (recordPumps)
            ev_ << QStringLiteral("pumped");
        // The load is delivered before the hook runs, so onEvents sees the new page and whatever
        // the portal did in response.
        if (browser)
            browser->deliver();
        if (onEvents)
            onEvents();
    }
    void pause(int ms) override {
        // Only pauses of exactly one second are counted and logged. Twenty pauses of 50 ms move
        // the clock by the same second but leave no "pause" entry.
        if (ms == 1000) {
            ++pauses1000;
            ev_ << QStringLiteral("pause");
        }
        clock_.advance(ms);
    }

private:
    FakeClock& clock_;
    Events& ev_;
};

// Keeps secrets in memory. Each operation tests for a scripted failure first, so a Store or Remove
// that raises leaves the items as they were.
class FakeSecrets final : public SecretStore {
public:
    std::map<QString, QString> items;
    QString failure; // raise this on every call when set
    void Store(const QString& k, const QString& s) override {
        fail();
        items[k] = s;
    }
    std::optional<QString> Lookup(const QString& k) override {
        fail();
        auto it = items.find(k);
        // The type is spelled out because both branches of the conditional need a common type,
        // which nullopt and a plain QString do not have.
        return it == items.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    void Remove(const QString& k) override {
        fail();
        items.erase(k);
    }

private:
    void fail() {
        if (!failure.isEmpty())
            throw KorvanError(failure);
    }
};

// The operation log of one test, read back as message texts.
class LogCapture : public test::OperationLog {
public:
    QStringList lines() const { return messages(); }
};

class FakeServices final : public PostLogonServices {
public:
    explicit FakeServices(Events& ev) : ev_(ev) {}
    // Compared as a prefix, so "build" stops the report step whatever number follows in "build:".
    // The release step does not look at it.
    QString failAt; // step name that raises
    void FetchAdBanner() override { step(QStringLiteral("ad")); }
    void FetchWeiboUrl() override { step(QStringLiteral("weibo")); }
    void LoadInstallIdentity() override { step(QStringLiteral("identity")); }
    void BuildUsageReport(const QString& n) override { step(QStringLiteral("build:") + n); }
    void PostUsageReport() override { step(QStringLiteral("post")); }
    // Logged directly and never made to fail, so a test can check that the release still comes
    // after a step that raised.
    void ReleaseUsageReport() override { ev_ << QStringLiteral("release"); }

private:
    void step(const QString& name) {
        // Logged before it may raise, so the event list shows the failed step as its last attempt.
        ev_ << name;
        // The check for an empty failAt is needed because every string starts with the empty one,
        // and without it each step would fail.
        if (name.startsWith(failAt) && !failAt.isEmpty())
            throw KorvanError(name + QStringLiteral(" failed"));
    }
    Events& ev_;
};

// A whole portal world wired together, with the standard testbed site.
struct PortalWorld {
    // Declared first so that it is set up before all other members and undone after them: whatever
    // the portal writes during its lifetime goes to the temporary folder.
    ScopedWorkingDir wd; // User.dat lands here
    // Must stand before the doubles below, which bind a reference to it as they are built.
    Events ev;
    FakeClock clock;
    FakeView view{ev};
    FakeNotifier notifier{ev};
    FakeWireless wireless{ev};
    FakeInternet internet;
    FakeBrowser browser;
    FakePump pump{clock, ev};
    FakeSecrets secrets;
    FakeServices services{ev};
    OnlineState state;
    // The same object gives the portal its addresses and site() the keys of its pages, so the two
    // agree without URLs being written twice.
    Endpoints endpoints{[] {
        Endpoints::Settings s;
        s.PortalHost = QStringLiteral("10.0.0.1");
        s.ProbeUrl = QStringLiteral("http://probe.example");
        return s;
    }()};
    // Read through the lambda below at each call, so a test can change it after the portal was
    // built.
    std::optional<bool> autoStartEntry = false;
    // Declared last and so destroyed first, while the doubles it was given pointers to still
    // exist.
    std::unique_ptr<Portal> portal;

    PortalWorld() {
        // Without this link the pump would run but no page load would ever complete.
        pump.browser = &browser;
        view.number = QStringLiteral("13800138000");
        view.password = QStringLiteral("pw");
        PortalDeps d{view, state, clock, pump, notifier, endpoints};
        d.wireless = &wireless;
        d.internet = &internet;
        d.browser = &browser;
        d.secrets = &secrets;
        d.services = &services;
        // Captures this, so the world has to stay where it was built; ScopedWorkingDir, which
        // cannot be copied, rules out copies and moves.
        d.autoStartEntryExists = [this] { return autoStartEntry; };
        portal = std::make_unique<Portal>(d);
    }

    enum class Site { Probe, AlreadySigned, ClassA, ClassB };
    // The probe either shows itself or is intercepted to the logon page; the
    // logon form accepts "pw" and leads to the flow of the account's class.
    void site(Site kind) {
        using K = WebBrowser::ElementKind;
        // Pages and redirects are added to what is there. After one of the other kinds, a call
        // with Probe still leads to the logon page until browser.redirects is cleared.
        const QString probe = endpoints.ProbeNavigateUrl();
        const QString logon = endpoints.PortalLogonUrl() + QStringLiteral("?wlanuserip=10.0.0.9");
        const QString mobile = endpoints.PortalMobileLogonUrl();
        const QString disclaimer = endpoints.PortalDisclaimerUrl();
        const QString newUser = endpoints.PortalNewUserUrl();
        if (kind == Site::Probe) {
            // No redirect is set here, so the browser stays at the probe address. The page lacks
            // the logout function.
            browser.pages[probe] = {QStringLiteral("Welcome"), {}, {}, {}, false};
            return;
        }
        // Interception: navigating to the probe address ends at the logon page, whose URL carries
        // a wlanuserip parameter.
        browser.redirects[probe] = logon;
        if (kind == Site::AlreadySigned) {
            // The logon address itself already reports success and offers no form to fill in.
            browser.pages[logon] = {QStringLiteral("用户登录成功"), {}, {}, {}, true};
            return;
        }
        FakeBrowser::Page form;
        form.body = QStringLiteral("请登录");
        form.elements = {{QStringLiteral("username"), K::Input},
                         {QStringLiteral("password"), K::Input},
                         {QStringLiteral("staticForm"), K::Form}};
        // The URLs are captured by copy because the rule runs long after site() has returned. The
        // password "pw" leads to the mobile page and any other one to the logon address with
        // ?error=1. A submit without a password value set throws from at().
        form.onSubmit = [=, this](const std::map<QString, QString>& v) {
            return v.at(QStringLiteral("password")) == QStringLiteral("pw")
                       ? mobile
                       : endpoints.PortalLogonUrl() + QStringLiteral("?error=1");
        };
        browser.pages[logon] = form;
        // The error page has the same fields and the same submit rule, so a second try with the
        // right password gets through from there.
        browser.pages[endpoints.PortalLogonUrl() + QStringLiteral("?error=1")] = {
            QStringLiteral("密码错误"), form.elements, form.onSubmit, {}, true};
        if (kind == Site::ClassA) {
            // For this class the page after the form already reports success, and no click is
            // needed.
            browser.pages[mobile] = {QStringLiteral("欢迎，用户登录成功"), {}, {}, {}, true};
            return;
        }
        // This class takes two more clicks: "submitto" leads to the disclaimer, and "agree" on it
        // to the page for new users.
        browser.pages[mobile] = {QStringLiteral("请继续"),
                                 {{QStringLiteral("submitto"), K::Other}},
                                 {},
                                 {{QStringLiteral("submitto"), disclaimer}},
                                 true};
        browser.pages[disclaimer] = {QStringLiteral("免责声明"),
                                     {{QStringLiteral("agree"), K::Other}},
                                     {},
                                     {{QStringLiteral("agree"), newUser}},
                                     false};
        // End of the longer path. Neither this page nor the disclaimer has the logout function, so
        // a script run here raises.
        browser.pages[newUser] = {QStringLiteral("欢迎新用户"), {}, {}, {}, false};
    }
};

} // namespace korvan::test
