/*
 * Decides, round by round, whether to sign on again and how long to wait before the next round,
 * without ever sleeping itself. A round uses up the pending signal burst, takes one look through
 * the injected callbacks, and starts a sign-on only when the look is Intercepted or LinkDown. Two
 * due times drive the schedule, one from the last round's wait and one from signals; the caller's
 * timer follows whichever is earlier. Both, like the attempt times and the online span, are on the
 * monotonic clock, so setting the system time does not shift them.
 */
#include "portal/KeepOnline.h"

#include "core/Clock.h"

#include <algorithm>

namespace korvan {

namespace {

// A wait as the user reads it, rounded up: it is never shorter than it says.
QString Seconds(qint64 ms) {
    // Both divisions round up: 119000 ms reads "119 s", 119001 ms becomes 120 s and reads "2 min",
    // and 121 s reads "3 min".
    const qint64 s = (ms + 999) / 1000;
    if (s < 120)
        return QStringLiteral("%1 s").arg(s);
    return QStringLiteral("%1 min").arg((s + 59) / 60);
}

} // namespace

QString LinkSignalText(LinkSignal signal) {
    switch (signal) {
    case LinkSignal::KaruInReach:
        return QStringLiteral("KARU is in reach again");
    case LinkSignal::LinkUp:
        return QStringLiteral("the wireless link came up");
    case LinkSignal::Portal:
        return QStringLiteral("NetworkManager reports a portal");
    case LinkSignal::LinkDropped:
        return QStringLiteral("NetworkManager reports the link down");
    case LinkSignal::Woke:
        return QStringLiteral("the machine woke from sleep");
    case LinkSignal::BusBack:
        return QStringLiteral("NetworkManager is back on the system bus");
    }
    // Reached only for a value outside the enumerators. With no default case, compilers that check
    // switches can point out an enumerator added later.
    return QString();
}

QString LogonOutcomeText(Portal::LogonOutcome outcome) {
    using O = Portal::LogonOutcome;
    switch (outcome) {
    case O::NotRun:
        return QStringLiteral("no logon ran");
    case O::NoNumber:
        return QStringLiteral("no number to sign on with");
    case O::NoSignal:
        return QStringLiteral("no KARU network in reach");
    case O::NoNetworkService:
        return QStringLiteral("NetworkManager was not found (no system bus, or the service is not "
                              "running on it)");
    case O::LinkFailed:
        return QStringLiteral("the wireless link could not be connected");
    case O::LinkTimedOut:
        return QStringLiteral("the wireless link did not come up");
    case O::ProbeUnreachable:
        return QStringLiteral("the probe site did not answer");
    case O::PortalNoAnswer:
        return QStringLiteral("the portal did not answer");
    case O::Refused:
        return QStringLiteral("the portal refused the number or password");
    case O::NotSignedOn:
        return QStringLiteral("the portal's pages did not sign the subscriber on");
    case O::Failed:
        return QStringLiteral("an error ended the logon");
    case O::LoggedOn:
        return QStringLiteral("signed on");
    }
    return QString();
}

// An interval of zero or less becomes 1 ms, so a wait of intervalMs_ is always positive. The deps
// hold the clock by reference, so it must outlive this object.
KeepOnline::KeepOnline(KeepOnlineDeps deps, qint64 intervalMs)
    : d_(std::move(deps)), intervalMs_(std::max<qint64>(1, intervalMs)) {}

std::optional<qint64> KeepOnline::Round() {
    struct InRound {
        bool& flag;
        explicit InRound(bool& f) : flag(f) { flag = true; }
        // Cleared in a destructor so that an exception from a callback cannot leave the flag set,
        // which would make Heard() ignore every later signal.
        ~InRound() { flag = false; }
    } inRound(inRound_);
    // A burst due before the timer is what this round is for (a timer may
    // fire a little early).
    const bool bySignal = burstAt_ && *burstAt_ < timerAt_;
    const LinkSignal cause = burstLast_;
    // The burst is used up whether it or the timer started the round; left in place, it would make
    // WaitMs() report another round due at once.
    burstAt_.reset();
    backingOff_ = false;
    std::optional<qint64> wait;
    if (paused_) {
        wait = intervalMs_;
    } else {
        if (resumed_)
            Decide(QStringLiteral("the user signs on again; looking now"));
        else if (bySignal)
            Decide(QStringLiteral("%1; looking now").arg(LinkSignalText(cause)));
        resumed_ = false;
        wait = LookAndAct();
    }
    // Measured from the end of the round, so a slow sign-on does not eat into the wait. A paused
    // round sets it too, which keeps the timer running idly at the interval.
    if (wait)
        timerAt_ = d_.clock.monotonicMs() + *wait;
    return wait;
}

bool KeepOnline::Heard(LinkSignal signal) {
    if (inRound_ || paused_)
        return false;
    const qint64 now = d_.clock.monotonicMs();
    // A back-off or the hourly cap ends when it ends.
    if (backingOff_ && now < timerAt_)
        return false;
    if (!burstAt_)
        burstStart_ = now;
    // The last word of a burst is the state things are in.
    burstLast_ = signal;
    const qint64 quiet = signal == LinkSignal::Woke ? 0 : kQuietMs;
    // Each signal pushes the due time back, up to the cap: signals at 0, 200, 400, 600 and 800 ms
    // make the round due at 300, 500, 700, 900 and finally 1000 ms.
    burstAt_ = std::min(now + quiet, burstStart_ + kBurstCapMs);
    return true;
}

qint64 KeepOnline::WaitMs() const {
    qint64 at = timerAt_;
    if (burstAt_)
        at = std::min(at, *burstAt_);
    return std::max<qint64>(0, at - d_.clock.monotonicMs());
}

// A second call changes nothing. The attempt times and the failure count are kept, so logging off
// and on again does not reset the hourly cap.
void KeepOnline::Pause() {
    if (paused_)
        return;
    paused_ = true;
    resumed_ = false;
    burstAt_.reset();
    onlineSince_.reset();
    Decide(QStringLiteral("paused by the user: logged off, no sign-on until the user signs on "
                          "again"));
}

void KeepOnline::Resume() {
    if (!paused_)
        return;
    paused_ = false;
    resumed_ = true;
    backingOff_ = false;
    // With no last look, whatever the next round finds counts as a change and gets its decision
    // line, even if it equals the look before the pause.
    lastLook_.reset();
    timerAt_ = d_.clock.monotonicMs();
}

std::optional<qint64> KeepOnline::LookAndAct() {
    const LinkLook look = d_.look();
    // Looks that need no sign-on are announced only when they differ from the last one, so a
    // steady state does not repeat its line each interval.
    const bool changed = lastLook_ != look;
    switch (look) {
    case LinkLook::Online:
        failures_ = 0;
        signedOnBefore_ = true;
        if (!onlineSince_)
            onlineSince_ = d_.clock.monotonicMs();
        lastLook_ = look;
        if (changed)
            Decide(QStringLiteral("online; checking every %1").arg(Seconds(intervalMs_)));
        return intervalMs_;
    case LinkLook::NoAnswer:
        // The link is up and nobody took the probe's place: nothing a new
        // logon could mend.
        lastLook_ = look;
        if (changed)
            Decide(QStringLiteral("the probe page did not answer; checking again in %1")
                       .arg(Seconds(intervalMs_)));
        return intervalMs_;
    // Unlike NoAnswer, which leaves the online span running, this look ends it.
    case LinkLook::OutOfReach:
        onlineSince_.reset();
        lastLook_ = look;
        if (changed)
            Decide(QStringLiteral("no KARU network in reach; checking again every %1")
                       .arg(Seconds(intervalMs_)));
        return intervalMs_;
    case LinkLook::Intercepted:
    case LinkLook::LinkDown:
        break;
    }
    onlineSince_.reset();
    bool stop = false;
    const qint64 wait = SignOnAgain(look, &stop);
    if (stop)
        return std::nullopt;
    return wait;
}

qint64 KeepOnline::SignOnAgain(LinkLook look, bool* stop) {
    const qint64 now = d_.clock.monotonicMs();
    ForgetOldAttempts(now);
    if (static_cast<int>(attempts_.size()) >= kAttemptsPerHour) {
        // Always above zero, since attempts an hour old were just dropped. With the oldest at
        // 600000 ms and now at 3000000 ms the wait is 1200000 ms, or 20 min. It may exceed the
        // interval.
        const qint64 wait = attempts_.front() + kHourMs - now;
        if (!capSaid_)
            Decide(QStringLiteral("%1 sign-on attempts in the last hour; waiting %2 before the "
                                  "next")
                       .arg(kAttemptsPerHour)
                       .arg(Seconds(wait)));
        capSaid_ = true;
        lastLook_ = look;
        backingOff_ = true;
        return wait;
    }
    capSaid_ = false;
    lastLook_ = look;
    // Until keep-online has seen the subscriber online, nothing dropped and
    // nothing is "again": its first sign-on says so.
    const bool again = signedOnBefore_;
    if (look == LinkLook::Intercepted)
        Decide(again ? QStringLiteral("the portal intercepts the probe page; signing on again")
                     : QStringLiteral("the portal intercepts the probe page; signing on"));
    else
        Decide(again ? QStringLiteral("the wireless link dropped; signing on again")
                     : QStringLiteral("the wireless link is down; signing on"));
    // Recorded before the logon runs, so an attempt that ends in an exception still counts towards
    // the cap.
    attempts_.push_back(now);
    const Portal::LogonOutcome outcome = d_.signOn();

    using O = Portal::LogonOutcome;
    if (outcome == O::LoggedOn) {
        failures_ = 0;
        // Read afresh because the logon takes time; `now` is when the attempt began.
        onlineSince_ = d_.clock.monotonicMs();
        // Lets the next round's Online look pass as unchanged, without a second line.
        lastLook_ = LinkLook::Online;
        signedOnBefore_ = true;
        Decide((again ? QStringLiteral("signed on again; checking every %1")
                      : QStringLiteral("signed on; checking every %1"))
                   .arg(Seconds(intervalMs_)));
        return intervalMs_;
    }
    if (outcome == O::Refused) {
        Decide(QStringLiteral("%1; keep-online stops").arg(LogonOutcomeText(outcome)));
        *stop = true;
        // The value is not used: LookAndAct() sees the stop flag and returns nullopt.
        return 0;
    }
    if (outcome == O::NoSignal) {
        // The network faded between the look and the logon's own readings.
        attempts_.pop_back();
        lastLook_ = LinkLook::OutOfReach;
        Decide(QStringLiteral("no KARU network in reach; checking again every %1")
                   .arg(Seconds(intervalMs_)));
        return intervalMs_;
    }
    ++failures_;
    qint64 wait = kFirstBackOffMs;
    // With an interval of 30 s, successive failures wait 5, 10, 20, 30 and 30 s. The loop stops
    // once the interval is reached, so a long run of failures cannot overflow the wait.
    for (int i = 1; i < failures_ && wait < intervalMs_; ++i)
        wait *= 2;
    wait = std::min(wait, intervalMs_);
    backingOff_ = true;
    Decide(QStringLiteral("sign-on failed: %1; next attempt in %2")
               .arg(LogonOutcomeText(outcome), Seconds(wait)));
    return wait;
}

std::optional<qint64> KeepOnline::OnlineForMs() const {
    if (!onlineSince_)
        return std::nullopt;
    return d_.clock.monotonicMs() - *onlineSince_;
}

int KeepOnline::AttemptsInLastHour() {
    ForgetOldAttempts(d_.clock.monotonicMs());
    return static_cast<int>(attempts_.size());
}

// Attempts are appended in time order, so the oldest is at the front and the loop can stop at the
// first recent one. The >= matters: after the cap's wait the oldest is exactly an hour old and
// must go.
void KeepOnline::ForgetOldAttempts(qint64 now) {
    while (!attempts_.empty() && now - attempts_.front() >= kHourMs)
        attempts_.pop_front();
}

// The decision is stored before it is said, so a `say` callback that reads the status already
// finds the new text. Its time is wall-clock time, for display; no wait is computed from it.
void KeepOnline::Decide(const QString& text) {
    lastDecision_ = text;
    lastDecisionAt_ = d_.clock.now();
    d_.say(text);
}

} // namespace korvan
