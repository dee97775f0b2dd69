#pragma once

namespace korvan {

// Everything runs on the one UI thread; long operations keep the window
// alive by handling pending events between steps. Tests substitute a pump
// that advances a fake clock instead.
class EventPump {
public:
    virtual ~EventPump() = default;
    // Runs the events that are waiting now, then returns.
    virtual void processEvents() = 0;
    // Blocks the calling thread for ms milliseconds without handling events.
    virtual void pause(int ms) = 0;
    // Waits ms milliseconds while handling events as they arrive, so a click
    // or a timer during the wait is answered at once rather than after it.
    // A pump without an event loop of its own simply pauses.
    virtual void waitHandlingEvents(int ms) { pause(ms); }

    // Marks an operation the user is waiting on (a logon, a logoff) for as
    // long as it runs. Such an operation hands control to nested events
    // (its own polls, the browser's nested loop for a DOM step) and can only
    // return after whatever runs nested inside it; long nested work, like
    // the gauge's 8-second sweep, asks UserWaiting() and does not start.
    class UserWait {
    public:
        explicit UserWait(EventPump& pump) : pump_(pump) { ++pump_.userWaits_; }
        ~UserWait() { --pump_.userWaits_; }
        UserWait(const UserWait&) = delete;
        UserWait& operator=(const UserWait&) = delete;

    private:
        EventPump& pump_;
    };
    bool UserWaiting() const { return userWaits_ > 0; }

private:
    int userWaits_ = 0;
};

// The real pump over the Qt event loop.
class QtEventPump final : public EventPump {
public:
    void processEvents() override;
    void pause(int ms) override;
    void waitHandlingEvents(int ms) override;
};

} // namespace korvan
