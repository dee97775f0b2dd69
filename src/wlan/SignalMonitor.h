#pragma once

#include <QString>

namespace korvan {

class WirelessLink;

// The controls the signal indicator writes. The picture loads throw when a
// file cannot be read.
class SignalView {
public:
    virtual ~SignalView() = default;
    // Tray balloon "发现KARU信号" / "Tessaly".
    virtual void ShowSignalFoundBalloon() = 0;
    // The level picture on the logon panel (ImageSignal).
    virtual void LoadImageSignal(const QString& file) = 0;
    // The level picture in the title area (ImageSignal2).
    virtual void LoadImageSignal2(const QString& file) = 0;
    // The caption under the logon panel's picture (LabeSignal).
    virtual void SetLabeSignalCaption(const QString& text) = 0;
};

struct SignalLevel {
    int level;       // 0..4
    QString picture; // file under images/
    QString caption;
};

// Quality 0 -> level 0, 1-25 -> 1, 26-50 -> 2, 51-75 -> 3, 76-100 -> 4.
// Readings outside 0..100 are clamped.
SignalLevel SignalLevelFor(int quality);

// The KARU signal indicator: one reading per call, a balloon when the network
// comes into reach after a reading of 0.
class SignalMonitor {
public:
    // `link` may be null (no WLAN service): every reading is then 0.
    SignalMonitor(WirelessLink* link, SignalView& view) : link_(link), view_(view) {}

    void UpdateSignal();
    int LastSignalQuality() const { return lastSignalQuality_; }

private:
    WirelessLink* link_;
    SignalView& view_;
    int lastSignalQuality_ = 0;
};

} // namespace korvan
