#include "portal/OnlineClock.h"

#include "portal/PortalView.h"

namespace korvan {

void StartOnlineClock(OnlineState& state, const Clock& clock) {
    state.OnlineSince = clock.now();
    state.OnlineSinceMono = clock.monotonicMs();
}

std::array<QString, 6> OnlineTimeCaptions(qint64 elapsedMs) {
    // Whole seconds first, then split: integer arithmetic cannot show a
    // minute that lags behind its seconds.
    const qint64 totalSeconds = (elapsedMs < 0 ? -elapsedMs : elapsedMs) / 1000;
    const qint64 hours = (totalSeconds / 3600) % 24;
    const qint64 minutes = (totalSeconds / 60) % 60;
    const qint64 seconds = totalSeconds % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const QString h = two(hours), m = two(minutes), s = two(seconds);
    return {h.mid(0, 1), h.mid(1, 1), m.mid(0, 1), m.mid(1, 1), s.mid(0, 1), s.mid(1, 1)};
}

void TimerDuruingTimer(const OnlineState& state, const Clock& clock, PortalView& view) {
    if (!state.LoggedOn) {
        for (int i = 1; i <= 6; ++i)
            view.SetTimeCaption(i, QStringLiteral("0"));
        return;
    }
    const auto captions = OnlineTimeCaptions(clock.monotonicMs() - state.OnlineSinceMono);
    for (int i = 0; i < 6; ++i)
        view.SetTimeCaption(i + 1, captions[static_cast<size_t>(i)]);
}

} // namespace korvan
