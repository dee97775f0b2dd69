#pragma once

#include "core/OnlineState.h"
#include "portal/KeepOnlinePeer.h"
#include "portal/PortalView.h"

#include <QString>
#include <functional>
#include <optional>

namespace korvan {

class Clock;
class Endpoints;
class EventPump;
class InternetChecks;
class Notifier;
class SecretStore;
class WebBrowser;
class WirelessLink;

// True when `location` starts with `pageUrl`, character for character and
// case-sensitive (a shorter location matches only when equal).
bool LocationMatches(const QString& location, const QString& pageUrl);

// Everything the portal logic needs from the window and the platform. The
// pointers may be null where this build or machine lacks the service; the
// operations that need one then fail as the service would.
struct PortalDeps {
    PortalView& view;
    OnlineState& state;
    const Clock& clock;
    EventPump& pump;
    Notifier& notifier;
    const Endpoints& endpoints;
    WirelessLink* wireless = nullptr;
    InternetChecks* internet = nullptr;
    WebBrowser* browser = nullptr;
    SecretStore* secrets = nullptr;
    PostLogonServices* services = nullptr;
    // A keep-online of the same user, asked instead of our own logon and
    // logoff while it runs; none for the headless client itself.
    KeepOnlinePeer* keepOnline = nullptr;
    // Whether the start-at-login entry exists; nothing when it cannot be
    // read (the state shown then stays as it is). May raise.
    std::function<std::optional<bool>()> autoStartEntryExists;
};

// Subsystem 3: the logon sequence through the portal browser, the routine
// after a logon, the logoff, the online clock and the stored credentials.
// The window's handlers call the public methods below and nothing else.
class Portal {
public:
    // Attempts of the connection and reachability waits together.
    static constexpr int kMaxAttempts = 50;
    static constexpr int kAttemptPauseMs = 1000;
    // Bound on each wait for a page; the browser reports failed loads too,
    // so this only trips on a browser that stopped answering.
    static constexpr int kPageWaitMs = 30000;
    // How long 登录 waits for a running keep-online to sign on, looking this often.
    static constexpr int kKeepOnlineLogonMs = 90000;
    static constexpr int kKeepOnlinePollMs = 500;

    explicit Portal(PortalDeps deps);

    // Handlers. Each shows an error nobody handled in the error box and
    // returns; none of them raises.
    void ImageLogonClick();
    void ImageLogoffClick();
    void ImageKeepPwdClick();
    void TimerDuruingTimer();
    void WebBrowserLoginDocumentComplete();

    // Start-up: restores the number, the password and the boxes, and takes
    // over the session of a keep-online of this user that is online. Never
    // raises; failures are logged.
    void LoadUserData();
    // Sets the start-at-login box from whether the entry exists (nothing
    // when that cannot be told). Raises when the picture fails, after the
    // box's state changed.
    void ShowAutoStartEntry();

    // Parts of the above, public for the window's other callers and tests.
    void AfterLogon();                   // raises only from the identity/report build steps
    void SaveUserData();                 // raises on any failure
    void ToggleBox(PortalView::Box box); // raises when the picture fails

    // Absolute path of User.dat in the working directory: the key of the
    // protected password.
    static QString UserDataPath();

    // How the last logon sequence ended. The window reads the outcome off
    // its controls; callers without a window (the headless client's exit
    // status, keep-online's decisions) read it here.
    enum class LogonOutcome {
        NotRun,
        NoNumber,         // the number was empty
        NoSignal,         // no KARU signal in four readings
        NoNetworkService, // no system bus, or the network manager not on it
        LinkFailed,       // the connect request was refused
        LinkTimedOut,     // the system never reported a connection
        ProbeUnreachable, // the probe site's host never answered
        PortalNoAnswer,   // a portal page failed to load or never finished
        Refused,          // the form went in and the portal showed its logon page again
        NotSignedOn,      // the flow ended on a page that signs nobody on
        Failed,           // an error ended the sequence (shown in the error box)
        LoggedOn,         // signed on; the post-logon routine ran
    };
    LogonOutcome LastLogonOutcome() const { return outcome_; }

    // Whether a logoff now would run the logout script in the page the
    // browser shows (a portal logon page); otherwise it drops the link and
    // needs nothing of the page but its location.
    bool LogoffUsesPortalPage() const;

private:
    enum class Outcome { Ended, LoggedOn };
    void RunLogonSequence();
    Outcome PortalPages();
    bool WaitForPage();
    bool AtPage(const QString& pageUrl);
    void RunLogoff();
    // With a keep-online of ours running, the logon or logoff is its to do:
    // true when it took the request.
    bool LogonThroughKeepOnline();
    bool LogoffThroughKeepOnline();
    // Shows keep-online's session as ours: online since its sign-on.
    void AdoptKeepOnlineSession(qint64 onlineS);
    // User.dat: the number, the password and the keep box.
    void ReadUserDataFile();
    // Records how the sequence ends; `return finish(...)` at each way out.
    void finish(LogonOutcome outcome) { outcome_ = outcome; }
    LogonOutcome PagesEndedOutcome() const;

    PortalDeps d_;
    LogonOutcome outcome_ = LogonOutcome::NotRun;
    bool submitted_ = false; // the logon form went in during this sequence
};

} // namespace korvan
