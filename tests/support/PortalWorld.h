#pragma once

// The portal logic's world in fakes: a window that records what was done to
// its controls, the post-logon hooks, and a small portal site.

#include "core/Endpoints.h"
#include "core/OnlineState.h"
#include "portal/Portal.h"
#include "portal/PortalView.h"
#include "support/FakeBrowser.h"
#include "support/Fakes.h"
#include "support/OperationLog.h"
#include "support/TestSupport.h"

#include <array>
#include <deque>
#include <memory>

namespace korvan::test {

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
    QString throwOn; // a setter call, as recorded ("logonpic:images/loginup.png"), that raises

    QString NumberText() const override { return number; }
    QString PasswordText() const override { return password; }
    void SetNumberText(const QString& t) override { number = t; }
    void SetPasswordText(const QString& t) override { password = t; }
    void SetLogonEnabled(bool e) override { note(QStringLiteral("logon:%1").arg(e)); }
    void SetApplyEnabled(bool e) override { note(QStringLiteral("apply:%1").arg(e)); }
    void SetNumberEnabled(bool e) override { note(QStringLiteral("number:%1").arg(e)); }
    void SetPasswordEnabled(bool e) override { note(QStringLiteral("password:%1").arg(e)); }
    void SetLogonPicture(const QString& p) override { note(QStringLiteral("logonpic:") + p); }
    int BoxTag(Box b) const override { return b == Box::KeepPwd ? keepTag : autoRunTag; }
    void SetBoxTag(Box b, int t) override { (b == Box::KeepPwd ? keepTag : autoRunTag) = t; }
    void LoadBoxPicture(Box b, const QString& p) override {
        if (missingPictures)
            throw KorvanError(QStringLiteral("cannot load ") + p);
        (b == Box::KeepPwd ? keepPicture : autoRunPicture) = p;
    }
    void SetLogoffEnabled(bool e) override { note(QStringLiteral("logoff:%1").arg(e)); }
    void SetLogoffPicture(const QString& p) override { note(QStringLiteral("logoffpic:") + p); }
    void SetTimeCaption(int label, const QString& c) override {
        time[static_cast<size_t>(label - 1)] = c;
    }
    void ImageNetClick() override {
        ++netClicks;
        ev_ << QStringLiteral("net");
        if (onNetClick)
            onNetClick();
    }

private:
    void note(const QString& e) {
        ev_ << e;
        if (e == throwOn)
            throw KorvanError(e + QStringLiteral(" failed"));
    }
    Events& ev_;
};

class FakeServices final : public PostLogonServices {
public:
    explicit FakeServices(Events& ev) : ev_(ev) {}
    QString failAt; // step name that raises
    QString stopAt; // step name that raises a stop (korvan-cli's SIGTERM)
    bool failRelease = false;
    void FetchAdBanner() override { step(QStringLiteral("ad")); }
    void FetchWeiboUrl() override { step(QStringLiteral("weibo")); }
    void LoadInstallIdentity() override { step(QStringLiteral("identity")); }
    void BuildUsageReport(const QString& n) override { step(QStringLiteral("build:") + n); }
    void PostUsageReport() override { step(QStringLiteral("post")); }
    void ReleaseUsageReport() override {
        ev_ << QStringLiteral("release");
        if (failRelease)
            throw KorvanError(QStringLiteral("release failed"));
    }

private:
    void step(const QString& name) {
        ev_ << name;
        if (name == stopAt)
            throw OperationStopped(name + QStringLiteral(" stopped"));
        if (name.startsWith(failAt) && !failAt.isEmpty())
            throw KorvanError(name + QStringLiteral(" failed"));
    }
    Events& ev_;
};

// A keep-online of the same user as the window sees it; by default none runs.
// The reports are taken one per look, the last repeating.
struct FakeKeepOnline final : KeepOnlinePeer {
    std::deque<Report> reports{Report{}};
    bool accept = true;
    QString said = QStringLiteral("taken");
    QStringList asked;
    Report Look() override {
        const Report r = reports.front();
        if (reports.size() > 1)
            reports.pop_front();
        return r;
    }
    bool Ask(const QByteArray& request, QString* answer) override {
        asked << QString::fromLatin1(request);
        *answer = said;
        return accept;
    }
};

// A whole portal world wired together, with the standard testbed site.
struct PortalWorld {
    ScopedWorkingDir wd; // User.dat lands here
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
    FakeKeepOnline keepOnline;
    OnlineState state;
    Endpoints endpoints{[] {
        Endpoints::Settings s;
        s.PortalHost = QStringLiteral("10.0.0.1");
        s.ProbeUrl = QStringLiteral("http://probe.example");
        return s;
    }()};
    std::optional<bool> autoStartEntry = false;
    std::unique_ptr<Portal> portal;

    PortalWorld() {
        pump.browser = &browser;
        view.number = QStringLiteral("13800138000");
        view.password = QStringLiteral("pw");
        PortalDeps d{view, state, clock, pump, notifier, endpoints};
        d.wireless = &wireless;
        d.internet = &internet;
        d.browser = &browser;
        d.secrets = &secrets;
        d.services = &services;
        d.keepOnline = &keepOnline;
        d.autoStartEntryExists = [this] { return autoStartEntry; };
        portal = std::make_unique<Portal>(d);
    }

    enum class Site { Probe, AlreadySigned, ClassA, ClassB };
    // The probe either shows itself or is intercepted to the logon page; the
    // logon form accepts "pw" and leads to the flow of the account's class.
    void site(Site kind) {
        using K = WebBrowser::ElementKind;
        const QString probe = endpoints.ProbeNavigateUrl();
        const QString logon = endpoints.PortalLogonUrl() + QStringLiteral("?wlanuserip=10.0.0.9");
        const QString mobile = endpoints.PortalMobileLogonUrl();
        const QString disclaimer = endpoints.PortalDisclaimerUrl();
        const QString newUser = endpoints.PortalNewUserUrl();
        if (kind == Site::Probe) {
            browser.pages[probe] = {QStringLiteral("Welcome"), {}, {}, {}, false};
            return;
        }
        browser.redirects[probe] = logon;
        if (kind == Site::AlreadySigned) {
            browser.pages[logon] = {QStringLiteral("用户登录成功"), {}, {}, {}, true};
            return;
        }
        FakeBrowser::Page form;
        form.body = QStringLiteral("请登录");
        form.elements = {{QStringLiteral("username"), K::Input},
                         {QStringLiteral("password"), K::Input},
                         {QStringLiteral("staticForm"), K::Form}};
        form.onSubmit = [=, this](const std::map<QString, QString>& v) {
            return v.at(QStringLiteral("password")) == QStringLiteral("pw")
                       ? mobile
                       : endpoints.PortalLogonUrl() + QStringLiteral("?error=1");
        };
        browser.pages[logon] = form;
        browser.pages[endpoints.PortalLogonUrl() + QStringLiteral("?error=1")] = {
            QStringLiteral("密码错误"), form.elements, form.onSubmit, {}, true};
        if (kind == Site::ClassA) {
            browser.pages[mobile] = {QStringLiteral("欢迎，用户登录成功"), {}, {}, {}, true};
            return;
        }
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
        browser.pages[newUser] = {QStringLiteral("欢迎新用户"), {}, {}, {}, false};
    }
};

} // namespace korvan::test
