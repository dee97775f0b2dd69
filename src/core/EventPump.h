#pragma once

namespace korvan {

// Everything runs on the one UI thread; long operations keep the window
// alive by handling pending events between steps and pause by blocking.
// Tests substitute a pump that advances a fake clock instead.
class EventPump {
public:
    virtual ~EventPump() = default;
    // Runs the events that are waiting now, then returns.
    virtual void processEvents() = 0;
    // Blocks the calling thread for ms milliseconds without handling events.
    virtual void pause(int ms) = 0;
};

// The real pump over the Qt event loop.
class QtEventPump final : public EventPump {
public:
    void processEvents() override;
    void pause(int ms) override;
};

} // namespace korvan
