#pragma once

#include <QString>
#include <functional>

namespace korvan {

// One running copy per user, the way desktop programs keep it: the first
// copy owns a well-known name on the session bus and answers its Activate
// method; a later start calls Activate on that name, so the running window
// comes forward, and ends. Without a session bus a lock file in the per-user
// folder keeps the second copy out (it cannot reach the first to raise it).
// The lock is taken by the name's owner too, so that copies on two different
// session buses of the same user still do not run side by side.
class SingleInstance {
public:
    // The whole claim, bus and lock together, stays well within a second on
    // a bus that answers, and within these limits on one that does not.
    static constexpr int kRequestLimitMs = 1000;
    // The running copy answers when its window's thread is free; its own
    // waits outside the process last up to 3 s.
    static constexpr int kActivateLimitMs = 4000;

    static const char* const kBusName;    // org.karu.Korvan
    static const char* const kObjectPath; // /org/karu/Korvan

    enum class Outcome {
        First,          // this process is the one copy: go on starting
        HandedOver,     // the running copy was asked to come forward: end quietly
        RunningAlready, // another copy runs but could not be reached: say so and end
    };

    // Called on the window's thread when a later start asks the running copy
    // to come forward; the token is the later start's Wayland activation
    // token (empty when it had none).
    using ActivateHandler = std::function<void(const QString& activationToken)>;

    // Claims the copy for this process. `perUserFolder` holds the lock file
    // (made when missing). Every bus step has its time limit; a bus that
    // fails or runs out of time leaves the lock to decide.
    static Outcome Claim(const QString& perUserFolder, ActivateHandler onActivate,
                         QString* why = nullptr);
};

} // namespace korvan
