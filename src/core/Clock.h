#pragma once

#include <QDateTime>
#include <QElapsedTimer>

namespace korvan {

// Wall-clock time for what the user reads (log lines, OnlineSince), and a
// monotonic millisecond count for measuring spans: setting the system clock
// must never make the time online or the download speed jump.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    virtual qint64 monotonicMs() const = 0;
};

class SystemClock final : public Clock {
public:
    SystemClock() { timer_.start(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMs() const override { return timer_.elapsed(); }

private:
    QElapsedTimer timer_;
};

} // namespace korvan
