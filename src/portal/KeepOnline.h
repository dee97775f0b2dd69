#pragma once

#include "portal/Portal.h"

#include <QDateTime>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

namespace korvan {

class Clock;

// What one look at the wireless link and the probe page found.
enum class LinkLook {
    Online,      // the link is up and the probe page answers as itself
    Intercepted, // something else (the portal) answers in its place
    LinkDown,    // the system reports no connection, and KARU is in reach
    OutOfReach,  // no connection and no KARU network in reach
    NoAnswer,    // the link is up but the probe page did not answer
};

// What the system tells keep-online between its rounds (NetworkManager's
// signals, logind's wake-up), each a reason to look at once.
enum class LinkSignal {
    KaruInReach, // an access point of KARU appeared while the link is down
    LinkUp,      // the wireless link came up, whoever brought it up
    Portal,      // NetworkManager finds a portal, or limited connectivity
    LinkDropped, // the wireless link went down
    Woke,        // the machine woke from sleep
    BusBack,     // the system bus or NetworkManager is back after it was lost
};

// The phrase a round started by the signal begins its line with.
QString LinkSignalText(LinkSignal signal);

// A short English phrase for a logon outcome, for decision lines and the
// headless client's messages ("the portal refused the number or password").
QString LogonOutcomeText(Portal::LogonOutcome outcome);

struct KeepOnlineDeps {
    const Clock& clock;
    // Looks at the link, then the probe page; never raises.
    std::function<LinkLook()> look;
    // Runs the logon sequence once and says how it ended.
    std::function<Portal::LogonOutcome()> signOn;
    // One decision, one line (the operation log and stderr).
    std::function<void(const QString&)> say;
};

// Keeps the subscriber online: each round looks at the link and the probe
// page and signs on again through the logon sequence when the portal has
// taken the probe's place or the link dropped. It does not wait itself; the
// caller runs the next round after WaitMs() (at first, the wait that
// Round() returns), so a fake clock drives it in tests.
//
// What the system tells (Heard) brings the next round forward: a burst of
// signals is one round, once it was quiet for kQuietMs, and never later than
// kBurstCapMs after its first signal; a wake-up is looked at at once. Signals
// heard while a round runs are its own doing or already in its look, and
// signals never cut a back-off or the hourly cap short: the attempts rule
// below holds however many come. While the user has paused it (Pause, after
// their logoff) keep-online neither looks nor signs on.
//
// After a failed attempt the wait doubles from 5 s up to the interval. No
// more than 10 attempts fall in any hour; at the cap it waits until the
// oldest of them is an hour old. Out of KARU's reach it only waits for the
// network: that is no attempt (the portal never sees it), and a subscriber
// out of reach for a while must not find the hour used up when the network
// comes back. A refused number
// or password ends keep-online: retrying cannot help and may lock the
// account.
class KeepOnline {
public:
    static constexpr qint64 kFirstBackOffMs = 5000;
    static constexpr int kAttemptsPerHour = 10;
    static constexpr qint64 kHourMs = 3600 * 1000;
    static constexpr qint64 kQuietMs = 300;
    static constexpr qint64 kBurstCapMs = 1000;

    KeepOnline(KeepOnlineDeps deps, qint64 intervalMs);

    // One round. Returns the wait until the next round, or nothing once the
    // portal refused the credentials.
    std::optional<qint64> Round();

    // A signal from the system. True when it brought the next round forward
    // (the caller then sets its timer to WaitMs() again).
    bool Heard(LinkSignal signal);
    // The wait until the next round is due, from now.
    qint64 WaitMs() const;

    // The user logged off: no look and no sign-on until Resume().
    void Pause();
    // The user signs on again: a round at once.
    void Resume();
    bool Paused() const { return paused_; }

    // For the status report.
    const QString& LastDecision() const { return lastDecision_; }
    const QDateTime& LastDecisionAt() const { return lastDecisionAt_; }
    // Since the last sign-on, or since a round first found the subscriber
    // online; nothing while offline.
    std::optional<qint64> OnlineForMs() const;
    int AttemptsInLastHour();
    qint64 IntervalMs() const { return intervalMs_; }

private:
    qint64 SignOnAgain(LinkLook look, bool* stop);
    void Decide(const QString& text);
    void ForgetOldAttempts(qint64 now);
    std::optional<qint64> LookAndAct();

    KeepOnlineDeps d_;
    qint64 intervalMs_;
    std::deque<qint64> attempts_; // monotonic start times within the last hour
    int failures_ = 0;            // failed attempts since the last success
    bool capSaid_ = false;
    bool signedOnBefore_ = false; // seen online, or signed on, at least once
    std::optional<LinkLook> lastLook_;
    std::optional<qint64> onlineSince_;
    QString lastDecision_;
    QDateTime lastDecisionAt_;

    qint64 timerAt_ = 0;            // monotonic time of the next round by the timer
    bool backingOff_ = false;       // that wait is a back-off or the hourly cap
    std::optional<qint64> burstAt_; // when the signals heard since the last round are due
    qint64 burstStart_ = 0;
    LinkSignal burstLast_ = LinkSignal::LinkUp;
    bool inRound_ = false;
    bool paused_ = false;
    bool resumed_ = false; // the next round is the user's sign-on
};

} // namespace korvan
