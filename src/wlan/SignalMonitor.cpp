#include "wlan/SignalMonitor.h"

#include "wlan/WirelessLink.h"

#include <algorithm>

namespace korvan {

SignalLevel SignalLevelFor(int quality) {
    static const char16_t* const kCaptions[] = {u"信号强度:无", u"信号强度:弱", u"信号强度:中",
                                                u"信号强度:好", u"信号强度:强"};
    const int q = std::clamp(quality, 0, 100);
    const int level = q == 0 ? 0 : (q + 24) / 25;
    return {level, QStringLiteral("s%1.png").arg(level), QString::fromUtf16(kCaptions[level])};
}

void SignalMonitor::UpdateSignal() {
    // The indicator is decoration: any failure (a missing picture, a broken
    // WLAN service) ends this reading quietly, and what was already set stays.
    try {
        const int q = link_ ? link_->GetSignal(QStringLiteral("KARU")) : 0;
        if (lastSignalQuality_ == 0 && q > 0)
            view_.ShowSignalFoundBalloon();
        lastSignalQuality_ = q;
        const SignalLevel level = SignalLevelFor(q);
        view_.LoadImageSignal(level.picture);
        view_.LoadImageSignal2(level.picture);
        view_.SetLabeSignalCaption(level.caption);
    } catch (...) {
    }
}

} // namespace korvan
