#include "portal/Portal.h"

#include "core/AnsiCodec.h"
#include "core/Clock.h"
#include "core/Endpoints.h"
#include "core/EventPump.h"
#include "core/LogManagement.h"
#include "core/Notifier.h"
#include "core/Text.h"
#include "platform/InternetChecks.h"
#include "platform/SecretStore.h"
#include "platform/WebBrowser.h"
#include "portal/OnlineClock.h"
#include "portal/UserData.h"
#include "wlan/WirelessLink.h"

#include <QFileInfo>
#include <utility>

namespace korvan {

namespace {

const QString kSsid = QStringLiteral("KARU");
const QString kSuccessText = QStringLiteral("用户登录成功");
const QString kLogoutScript = QStringLiteral("logoutImpl()");
// No system bus, or the network manager is not on it: no reading says
// anything about the KARU network, so the user is told what is missing.
const QString kNoNetworkService = QStringLiteral("没有找到网络管理服务（NetworkManager）！");

template <typename F> void guarded(const QString& context, F&& f) {
    try {
        f();
    } catch (const OperationStopped&) {
        throw;
    } catch (const std::exception& e) {
        WriteLog(context + errorText(e));
    }
}

// Runs `f` on every way out of a scope, exceptions included. It runs in a
// destructor, where an escaping exception ends the program (and during the
// unwinding of another one always would), so its own failure is caught and
// logged as `context` followed by the error's message.
template <typename F> class OnExit {
public:
    OnExit(QString context, F f) : context_(std::move(context)), f_(std::move(f)) {}
    ~OnExit() {
        try {
            guarded(context_, f_);
        } catch (...) {
            WriteLog(context_ + QStringLiteral("未知错误"));
        }
    }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    QString context_;
    F f_;
};

} // namespace

bool LocationMatches(const QString& location, const QString& pageUrl) {
    return location.startsWith(pageUrl, Qt::CaseSensitive);
}

Portal::Portal(PortalDeps deps) : d_(std::move(deps)) {
    if (d_.browser)
        d_.browser->SetDocumentCompleteHandler([this] { WebBrowserLoginDocumentComplete(); });
}

QString Portal::UserDataPath() {
    return QFileInfo(UserData::kFileName).absoluteFilePath();
}

// ---------------------------------------------------------------- logon

void Portal::ImageLogonClick() {
    const EventPump::UserWait waiting(d_.pump);
    runReportingErrors(d_.notifier, [&] {
        if (!LogonThroughKeepOnline())
            RunLogonSequence();
    });
}

bool Portal::LogonThroughKeepOnline() {
    if (!d_.keepOnline || !d_.keepOnline->Look().running)
        return false;
    QString said;
    if (!d_.keepOnline->Ask("resume", &said)) {
        d_.notifier.warn(QStringLiteral("keep-online：%1").arg(said));
        return true; // never a second logon beside it
    }
    WriteLog(QStringLiteral("keep-online 登录: %1").arg(said));
    // It signs on in its own process; the online panel comes once it is on.
    const qint64 start = d_.clock.monotonicMs();
    while (d_.clock.monotonicMs() - start < kKeepOnlineLogonMs) {
        d_.pump.processEvents();
        d_.pump.pause(kKeepOnlinePollMs);
        const KeepOnlinePeer::Report r = d_.keepOnline->Look();
        if (!r.running)
            break;
        if (r.onlineS && !r.paused) {
            AdoptKeepOnlineSession(*r.onlineS);
            d_.view.ImageNetClick();
            return true;
        }
    }
    d_.notifier.warn(QStringLiteral("keep-online：not signed on yet; korvan-cli status shows why"));
    return true;
}

void Portal::AdoptKeepOnlineSession(qint64 onlineS) {
    d_.state.LoggedOn = true;
    d_.state.OnlineSince = d_.clock.now().addSecs(-onlineS);
    d_.state.OnlineSinceMono = d_.clock.monotonicMs() - onlineS * 1000;
}

void Portal::WebBrowserLoginDocumentComplete() {
    d_.state.PageLoaded = true;
}

void Portal::RunLogonSequence() {
    // An error leaves this outcome; every other way out names its own.
    finish(LogonOutcome::Failed);
    submitted_ = false;
    PortalView& v = d_.view;
    const QString number = TrimBlanks(v.NumberText());
    if (number.isEmpty()) {
        d_.notifier.warn(QStringLiteral("请输入手机号码！"));
        return finish(LogonOutcome::NoNumber);
    }

    bool signal = false;
    for (int i = 0; i < 4 && !signal; ++i)
        signal = d_.wireless && d_.wireless->GetSignal(kSsid) > 0;
    if (!signal && d_.wireless && d_.wireless->ServiceMissing()) {
        d_.notifier.warn(kNoNetworkService);
        return finish(LogonOutcome::NoNetworkService);
    }
    if (!signal) {
        d_.notifier.warn(QStringLiteral("附近没有可用的KARU信号！"));
        return finish(LogonOutcome::NoSignal);
    }

    v.SetLogonEnabled(false);
    v.SetApplyEnabled(false);
    v.SetLogonPicture(QStringLiteral("images/logining.png"));
    v.SetNumberEnabled(false);
    v.SetPasswordEnabled(false);
    OnExit unlock(QStringLiteral("恢复登录面板,exception:"), [&v] {
        v.SetLogonEnabled(true);
        v.SetApplyEnabled(true);
        v.SetLogonPicture(QStringLiteral("images/loginup.png"));
        v.SetNumberEnabled(true);
        v.SetPasswordEnabled(true);
    });

    WriteLog(QStringLiteral("开始连接KARU网络"));
    if (!d_.wireless->ConnectKaru()) {
        WriteLog(QStringLiteral("连接KARU网络失败"));
        if (d_.wireless->ServiceMissing()) {
            d_.notifier.warn(kNoNetworkService);
            return finish(LogonOutcome::NoNetworkService);
        }
        d_.notifier.warn(QStringLiteral("连接KARU网络失败！"));
        return finish(LogonOutcome::LinkFailed);
    }
    WriteLog(QStringLiteral("连接KARU网络完成"));
    WriteLog(QStringLiteral("检测连接状态"));

    // One budget for both waits: at most 50 pauses before giving up. A state
    // query that fails counts as a failed attempt too, so a service that has
    // gone away cannot hold the sequence in a loop without end.
    int attempts = 0;
    const auto failedAttempt = [&] {
        if (++attempts > kMaxAttempts) {
            WriteLog(QStringLiteral("连接KARU超时"));
            d_.notifier.warn(QStringLiteral("登录超时！"));
            return false;
        }
        d_.pump.pause(kAttemptPauseMs);
        return true;
    };

    for (;;) {
        d_.pump.processEvents();
        std::uint32_t word = 0;
        const bool queried = d_.internet && d_.internet->QueryConnectedState(&word);
        if (queried && !(word & InternetChecks::kStateDisconnected)) {
            WriteLog(QStringLiteral("连接状态:") + QString::number(word));
            break;
        }
        if (!failedAttempt())
            return finish(LogonOutcome::LinkTimedOut);
    }
    for (;;) {
        d_.pump.processEvents();
        if (d_.internet && d_.internet->CheckConnection(d_.endpoints.ProbeCheckUrl())) {
            WriteLog(QStringLiteral("检测连接KARU，成功"));
            break;
        }
        if (!failedAttempt())
            return finish(LogonOutcome::ProbeUnreachable);
    }

    if (!d_.browser)
        throw KorvanError(QStringLiteral("没有可用的浏览器控件"));
    if (PortalPages() != Outcome::LoggedOn)
        return finish(PagesEndedOutcome());
    // Signed on, whatever the post-logon routine then meets.
    finish(LogonOutcome::LoggedOn);
    AfterLogon();
}

Portal::LogonOutcome Portal::PagesEndedOutcome() const {
    // Every wait for a page ends with PageLoaded set unless it ran out.
    const QString location = d_.browser->LocationURL();
    if (!d_.state.PageLoaded || location.startsWith(QLatin1String(WebBrowser::kFailedLoadPrefix)))
        return LogonOutcome::PortalNoAnswer;
    // Back on the logon page after the form went in: the portal said no.
    if (submitted_ && LocationMatches(location, d_.endpoints.PortalLogonUrl()))
        return LogonOutcome::Refused;
    return LogonOutcome::NotSignedOn;
}

bool Portal::WaitForPage() {
    const qint64 start = d_.clock.monotonicMs();
    for (;;) {
        d_.pump.processEvents();
        if (d_.state.PageLoaded)
            return true;
        if (d_.clock.monotonicMs() - start >= kPageWaitMs) {
            WriteLog(QStringLiteral("等待页面超时"));
            return false;
        }
        // Between rounds the engine's own work on this thread (a redirect,
        // the commit of the new document) must run: a sleep here held every
        // page load up by some 150 ms.
        d_.pump.waitHandlingEvents(1);
    }
}

bool Portal::AtPage(const QString& pageUrl) {
    WriteLog(QStringLiteral("url=") + pageUrl);
    const QString location = d_.browser->LocationURL();
    WriteLog(QStringLiteral("webBrowserLogin.LocationURL=") + location);
    return LocationMatches(location, pageUrl);
}

Portal::Outcome Portal::PortalPages() {
    WebBrowser& b = *d_.browser;
    const Endpoints& e = d_.endpoints;
    using Kind = WebBrowser::ElementKind;

    // Looks an element up for a step that needs a certain kind: absent skips
    // the step, present but of another kind is an error.
    const auto require = [&](const QString& id, Kind kind) {
        const Kind found = b.ElementById(id);
        if (found == Kind::None)
            return false;
        if (found != kind)
            throw KorvanError(QStringLiteral("页面元素“%1”不是%2")
                                  .arg(id, kind == Kind::Form ? QStringLiteral("表单")
                                                              : QStringLiteral("输入框")));
        return true;
    };

    d_.state.PageLoaded = false;
    WriteLog(QStringLiteral("测试连接") + e.ProbeNavigateUrl());
    b.Navigate(e.ProbeNavigateUrl());
    if (!WaitForPage())
        return Outcome::Ended;

    if (AtPage(e.ProbeNavigateUrl())) {
        WriteLog(QStringLiteral("登录成功"));
        return Outcome::LoggedOn;
    }

    if (AtPage(e.PortalLogonUrl())) {
        if (b.BodyText().contains(kSuccessText)) {
            WriteLog(QStringLiteral("B类用户登录成功") + b.LocationURL());
            return Outcome::LoggedOn;
        }
        const bool user = require(QStringLiteral("username"), Kind::Input);
        const bool pass = require(QStringLiteral("password"), Kind::Input);
        const bool form = require(QStringLiteral("staticForm"), Kind::Form);
        if (user && pass && form) {
            d_.state.PageLoaded = false;
            b.SetInputValue(QStringLiteral("username"), TrimBlanks(d_.view.NumberText()));
            b.SetInputValue(QStringLiteral("password"), d_.view.PasswordText());
            b.SubmitForm(QStringLiteral("staticForm"));
            submitted_ = true;
            WriteLog(QStringLiteral("验证用户名与密码"));
            if (!WaitForPage())
                return Outcome::Ended;
            WriteLog(QStringLiteral("验证用户名与密码完成"));
        }
    }

    if (AtPage(e.PortalMobileLogonUrl())) {
        if (b.BodyText().contains(kSuccessText)) {
            WriteLog(QStringLiteral("A类用户登录成功") + b.LocationURL());
            return Outcome::LoggedOn;
        }
        if (b.ElementById(QStringLiteral("submitto")) != Kind::None) {
            d_.state.PageLoaded = false;
            b.Click(QStringLiteral("submitto"));
            WriteLog(QStringLiteral("B类用户"));
            if (!WaitForPage())
                return Outcome::Ended;
            WriteLog(QStringLiteral("B类用户成功"));
        }
    }

    if (AtPage(e.PortalDisclaimerUrl())) {
        if (b.ElementById(QStringLiteral("agree")) != Kind::None) {
            d_.state.PageLoaded = false;
            b.Click(QStringLiteral("agree"));
            WriteLog(QStringLiteral("B类用户确认"));
            if (!WaitForPage())
                return Outcome::Ended;
            WriteLog(QStringLiteral("B类用户确认成功"));
        }
    }

    if (AtPage(e.PortalNewUserUrl())) {
        WriteLog(QStringLiteral("登录成功"));
        return Outcome::LoggedOn;
    }
    return Outcome::Ended;
}

// ---------------------------------------------------------------- after logon

void Portal::AfterLogon() {
    d_.state.LoggedOn = true;
    StartOnlineClock(d_.state, d_.clock);
    d_.view.ImageNetClick();
    // Paint the online panel before the blocking exchanges begin.
    d_.pump.processEvents();

    guarded(QStringLiteral("保存用户文件,exception:"), [&] { SaveUserData(); });
    if (!d_.services)
        return;
    PostLogonServices& s = *d_.services;
    guarded(QStringLiteral("下载广告图片,exception:"), [&] { s.FetchAdBanner(); });
    guarded(QStringLiteral("读取Weibo地址,exception:"), [&] { s.FetchWeiboUrl(); });
    OnExit release(QStringLiteral("释放使用报告,exception:"), [&s] { s.ReleaseUsageReport(); });
    s.LoadInstallIdentity();
    s.BuildUsageReport(TrimBlanks(d_.view.NumberText()));
    guarded(QString(), [&] { s.PostUsageReport(); });
}

// ---------------------------------------------------------------- logoff

void Portal::ImageLogoffClick() {
    // The logout script is a DOM step: the browser waits for it in a nested
    // loop, where timer ticks run.
    const EventPump::UserWait waiting(d_.pump);
    runReportingErrors(d_.notifier, [&] {
        if (!LogoffThroughKeepOnline())
            RunLogoff();
    });
}

bool Portal::LogoffThroughKeepOnline() {
    if (!d_.keepOnline || !d_.keepOnline->Look().running)
        return false;
    QString said;
    if (!d_.keepOnline->Ask("logoff", &said)) {
        d_.notifier.warn(QStringLiteral("keep-online：%1").arg(said));
        return true; // its session is not ours to end beside it
    }
    WriteLog(QStringLiteral("keep-online 下线: %1").arg(said));
    d_.state.LoggedOn = false;
    d_.state.PeakSpeed = 0;
    d_.view.ImageNetClick();
    return true;
}

bool Portal::LogoffUsesPortalPage() const {
    // The portal page still shown signs the subscriber off itself and keeps
    // the link; from any other page only dropping the link ends the session.
    const auto atPage = [&](const QString& url) {
        return d_.browser && LocationMatches(d_.browser->LocationURL(), url);
    };
    return atPage(d_.endpoints.PortalMobileLogonUrl()) || atPage(d_.endpoints.PortalLogonUrl());
}

void Portal::RunLogoff() {
    PortalView& v = d_.view;
    v.SetLogoffEnabled(false);
    v.SetLogoffPicture(QStringLiteral("images/logoffing.png"));
    OnExit restore(QStringLiteral("恢复下线按钮,exception:"), [&v] {
        v.SetLogoffPicture(QStringLiteral("images/logoff.png"));
        v.SetLogoffEnabled(true);
    });

    if (LogoffUsesPortalPage())
        d_.browser->ExecScript(kLogoutScript);
    else if (d_.wireless)
        d_.wireless->DisConnect();

    d_.state.LoggedOn = false;
    d_.state.PeakSpeed = 0;
    v.ImageNetClick();
}

// ---------------------------------------------------------------- clock

void Portal::TimerDuruingTimer() {
    korvan::TimerDuruingTimer(d_.state, d_.clock, d_.view);
}

// ---------------------------------------------------------------- credentials

void Portal::ImageKeepPwdClick() {
    runReportingErrors(d_.notifier, [&] { ToggleBox(PortalView::Box::KeepPwd); });
}

void Portal::ToggleBox(PortalView::Box box) {
    // The state changes first: a missing picture leaves the new state in
    // force with the old picture.
    const bool check = d_.view.BoxTag(box) == 0;
    d_.view.SetBoxTag(box, check ? 1 : 0);
    d_.view.LoadBoxPicture(box, check ? QStringLiteral("images/checked.png")
                                      : QStringLiteral("images/checknull.png"));
}

void Portal::SaveUserData() {
    UserData::Record record;
    const bool keep = d_.view.BoxTag(PortalView::Box::KeepPwd) == 1;
    if (keep) {
        record.number =
            AnsiCodec::fromUnicodeBounded(TrimBlanks(d_.view.NumberText()), UserData::kFieldSize);
        record.keepPassword = true;
    }
    // The password never goes into the file; it lives in the keyring.
    UserData::WriteFile(UserData::kFileName, record);
    const QString key = UserDataPath();
    try {
        if (keep) {
            if (!d_.secrets)
                throw KorvanError(QStringLiteral("没有可用的密钥服务，密码未保存"));
            d_.secrets->Store(key, d_.view.PasswordText());
        } else if (d_.secrets) {
            d_.secrets->Remove(key);
        }
    } catch (const std::exception& e) {
        // The box says otherwise than the keyring now: a password not kept,
        // or one still stored although the user asked to forget it. The
        // user is told, not only the log.
        d_.notifier.warn(errorText(e));
        throw;
    }
}

void Portal::LoadUserData() {
    ReadUserDataFile();
    // The start-at-login box shows whether the entry exists, also on a first
    // start without User.dat and after a User.dat that could not be read:
    // the box must never claim an entry that is not there.
    try {
        ShowAutoStartEntry();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("读取用户数据,exception:") + errorText(e));
    }
    // One session, two faces: a keep-online of ours that is online is
    // shown online, its clock running since its sign-on.
    if (d_.keepOnline) {
        const KeepOnlinePeer::Report r = d_.keepOnline->Look();
        if (r.running && !r.paused && r.onlineS)
            AdoptKeepOnlineSession(*r.onlineS);
    }
}

void Portal::ShowAutoStartEntry() {
    if (!d_.autoStartEntryExists)
        return;
    if (const std::optional<bool> exists = d_.autoStartEntryExists()) {
        d_.view.SetBoxTag(PortalView::Box::AutoRun, *exists ? 1 : 0);
        d_.view.LoadBoxPicture(PortalView::Box::AutoRun,
                               *exists ? QStringLiteral("images/checked.png")
                                       : QStringLiteral("images/checknull.png"));
    }
}

void Portal::ReadUserDataFile() {
    if (!QFileInfo::exists(UserData::kFileName))
        return;
    try {
        const std::optional<UserData::Record> record = UserData::ReadFile(UserData::kFileName);
        if (record && record->keepPassword) {
            d_.view.SetNumberText(AnsiCodec::toUnicode(record->number));
            QString password;
            if (!record->password.isEmpty()) {
                // Files written by older clients carry it in the record.
                password = AnsiCodec::toUnicode(record->password);
            } else {
                try {
                    if (!d_.secrets)
                        throw KorvanError(QStringLiteral("没有可用的密钥服务"));
                    const std::optional<QString> kept = d_.secrets->Lookup(UserDataPath());
                    if (!kept)
                        throw KorvanError(QStringLiteral("密钥环中没有保存的密码"));
                    password = *kept;
                } catch (const std::exception& e) {
                    WriteLog(QStringLiteral("读取密码,exception:") + errorText(e));
                }
            }
            d_.view.SetPasswordText(password);
            ToggleBox(PortalView::Box::KeepPwd);
        }
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("读取用户数据,exception:") + errorText(e));
    }
    // One session, two faces: a keep-online of ours that is online is
    // shown online, its clock running since its sign-on.
    if (d_.keepOnline) {
        const KeepOnlinePeer::Report r = d_.keepOnline->Look();
        if (r.running && !r.paused && r.onlineS)
            AdoptKeepOnlineSession(*r.onlineS);
    }
}

} // namespace korvan
