#pragma once

// Shared fakes of the platform services and of the window's plumbing (clock,
// pump, message boxes), for unit tests, integration tests and benches. They
// can share one event list, so a test checks the order across all of them.

#include "core/Clock.h"
#include "core/Errors.h"
#include "core/EventPump.h"
#include "core/Notifier.h"
#include "platform/InternetChecks.h"
#include "platform/SecretStore.h"
#include "support/OperationLog.h"
#include "wlan/WirelessLink.h"

#include <QDateTime>
#include <QStringList>
#include <QUuid>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace korvan::test {

using Events = QStringList;

// The events that start with prefix, in order.
inline QStringList only(const QStringList& events, const QString& prefix) {
    QStringList out;
    for (const QString& e : events)
        if (e.startsWith(prefix))
            out << e;
    return out;
}

// Wall-clock time and a monotonic count that move only when told to.
class FakeClock final : public Clock {
public:
    QDateTime wall = QDateTime(QDate(2026, 12, 14), QTime(9, 0, 0));
    qint64 mono = 1000000;
    QDateTime now() const override { return wall; }
    qint64 monotonicMs() const override { return mono; }
    void advance(qint64 ms) {
        mono += ms;
        wall = wall.addMSecs(ms);
    }
};

// Message boxes, recorded: in their own lists, and in the shared event list
// ("message:", "warn:", "error:") when there is one.
class FakeNotifier final : public Notifier {
public:
    FakeNotifier() = default;
    explicit FakeNotifier(Events& ev) : ev_(&ev) {}
    QStringList messages, warnings, errors;
    // Benches run without anyone to read the boxes: say them on stderr.
    bool echoErrors = false;
    void showMessage(const QString& t) override { note(messages, "message:", t); }
    void warn(const QString& t) override { note(warnings, "warn:", t); }
    void showError(const QString& t) override {
        note(errors, "error:", t);
        if (echoErrors)
            std::fprintf(stderr, "error box: %s\n", qPrintable(t));
    }

private:
    void note(QStringList& list, const char* kind, const QString& t) {
        list << t;
        if (ev_)
            *ev_ << QLatin1String(kind) + t;
    }
    Events* ev_ = nullptr;
};

class FakeBrowser;

// Handles "events" by delivering the fake browser's page loads and calling
// onEvents; pauses advance the fake clock instead of sleeping and are
// recorded (1000 ms pauses, the logon's polling beat, also as "pause").
class FakePump final : public EventPump {
public:
    FakePump() = default;
    FakePump(FakeClock& clock, Events& ev) : clock_(&clock), ev_(&ev) {}
    // Without a clock, and noting every round of events as "pumped".
    explicit FakePump(Events& ev) : ev_(&ev) { recordPumps = true; }
    FakeBrowser* browser = nullptr;
    std::function<void()> onEvents;
    std::vector<int> pauses;
    int pauses1000 = 0;
    bool recordPumps = false;
    void processEvents() override;
    void pause(int ms) override;

private:
    FakeClock* clock_ = nullptr;
    Events* ev_ = nullptr;
};

class FakeWireless final : public WirelessLink {
public:
    explicit FakeWireless(Events& ev) : ev_(ev) {}
    std::deque<int> signalQueue{80};
    bool connectResult = true;
    bool serviceMissing = false; // what ServiceMissing answers after any call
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
    bool ConnectKaru() override {
        ev_ << QStringLiteral("connect");
        return connectResult;
    }
    bool DisConnect() override {
        ++disconnects;
        ev_ << QStringLiteral("disconnect");
        return true;
    }
    bool ServiceMissing() const override { return serviceMissing; }

private:
    Events& ev_;
};

// Each call takes the next scripted answer; the last one repeats.
class FakeInternet final : public InternetChecks {
public:
    struct State {
        bool ok;
        std::uint32_t word;
    };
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
        checkedUrl = url;
        return take(checks);
    }

private:
    template <typename T> static T take(std::deque<T>& q) {
        const T v = q.front();
        if (q.size() > 1)
            q.pop_front();
        return v;
    }
};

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

} // namespace korvan::test
