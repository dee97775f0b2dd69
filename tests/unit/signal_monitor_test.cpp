#include "wlan/SignalMonitor.h"
#include "wlan/WirelessLink.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using namespace korvan;

namespace {

// Hands out scripted readings and records the SSID asked for.
class ScriptedLink final : public WirelessLink {
public:
    std::deque<int> readings;
    QString lastSsid;
    QString GetWlanInterfaceName() override { return {}; }
    QUuid GetWlanInterfaceGuid() override { return {}; }
    int GetSignal(const QString& ssid) override {
        lastSsid = ssid;
        const int q = readings.front();
        readings.pop_front();
        return q;
    }
    bool ConnectKaru() override { return false; }
    bool DisConnect() override { return false; }
    bool ServiceMissing() const override { return false; }
};

// Records what the indicator shows; a picture named in `missing` fails to load.
class RecordingView final : public SignalView {
public:
    QStringList events;
    QString picture1, picture2, caption = QStringLiteral("信号强度：无");
    QString missing;
    void ShowSignalFoundBalloon() override { events << QStringLiteral("balloon"); }
    void LoadImageSignal(const QString& f) override {
        if (f == missing)
            throw std::runtime_error("no such file");
        picture1 = f;
    }
    void LoadImageSignal2(const QString& f) override {
        if (f == missing)
            throw std::runtime_error("no such file");
        picture2 = f;
    }
    void SetLabeSignalCaption(const QString& t) override { caption = t; }
};

} // namespace

TEST(SignalLevel, QualityBoundariesMapToLevelsPicturesAndCaptions) {
    struct Case {
        int quality, level;
        const char16_t* caption;
    };
    const Case cases[] = {{0, 0, u"信号强度:无"},   {1, 1, u"信号强度:弱"},   {25, 1, u"信号强度:弱"},
                          {26, 2, u"信号强度:中"},  {50, 2, u"信号强度:中"},  {51, 3, u"信号强度:好"},
                          {75, 3, u"信号强度:好"},  {76, 4, u"信号强度:强"},  {100, 4, u"信号强度:强"},
                          {-5, 0, u"信号强度:无"},  {140, 4, u"信号强度:强"}};
    for (const Case& c : cases) {
        const SignalLevel l = SignalLevelFor(c.quality);
        EXPECT_EQ(l.level, c.level) << c.quality;
        EXPECT_EQ(l.picture, QStringLiteral("s%1.png").arg(c.level)) << c.quality;
        EXPECT_EQ(l.caption, QString::fromUtf16(c.caption)) << c.quality;
    }
}

TEST(SignalMonitor, BalloonOnlyWhenTheNetworkComesIntoReach) {
    ScriptedLink link;
    link.readings = {0, 40, 60, 0, 10};
    RecordingView view;
    SignalMonitor monitor(&link, view);
    for (int tick = 1; tick <= 5; ++tick) {
        monitor.UpdateSignal();
        view.events << QStringLiteral("tick%1 %2 %3 %4")
                           .arg(tick)
                           .arg(view.picture1, view.picture2, view.caption);
    }
    EXPECT_EQ(link.lastSsid, QStringLiteral("KARU"));
    EXPECT_EQ(view.events, QStringList({
                               QStringLiteral("tick1 s0.png s0.png 信号强度:无"),
                               QStringLiteral("balloon"),
                               QStringLiteral("tick2 s2.png s2.png 信号强度:中"),
                               QStringLiteral("tick3 s3.png s3.png 信号强度:好"),
                               QStringLiteral("tick4 s0.png s0.png 信号强度:无"),
                               QStringLiteral("balloon"),
                               QStringLiteral("tick5 s1.png s1.png 信号强度:弱"),
                           }));
    EXPECT_EQ(monitor.LastSignalQuality(), 10);
}

TEST(SignalMonitor, FirstReadingAboveZeroAtStartRaisesTheBalloon) {
    ScriptedLink link;
    link.readings = {30};
    RecordingView view;
    SignalMonitor monitor(&link, view);
    monitor.UpdateSignal();
    EXPECT_EQ(view.events, QStringList{QStringLiteral("balloon")});
    EXPECT_EQ(view.picture1, QStringLiteral("s2.png"));
    EXPECT_EQ(view.caption, QStringLiteral("信号强度:中"));
}

TEST(SignalMonitor, MissingPictureLeavesTheIndicatorAsItWasButKeepsTheReading) {
    ScriptedLink link;
    link.readings = {20, 60, 0};
    RecordingView view;
    view.missing = QStringLiteral("s3.png");
    SignalMonitor monitor(&link, view);
    monitor.UpdateSignal(); // level 1 shown
    monitor.UpdateSignal(); // level 3: its picture is missing
    EXPECT_EQ(view.picture1, QStringLiteral("s1.png"));
    EXPECT_EQ(view.picture2, QStringLiteral("s1.png"));
    EXPECT_EQ(view.caption, QStringLiteral("信号强度:弱"));
    EXPECT_EQ(monitor.LastSignalQuality(), 60);
    monitor.UpdateSignal(); // back to 0: no balloon, shown normally
    EXPECT_EQ(view.events, QStringList{QStringLiteral("balloon")});
    EXPECT_EQ(view.picture1, QStringLiteral("s0.png"));
}

TEST(SignalMonitor, WithoutWlanServiceEveryReadingIsZero) {
    RecordingView view;
    SignalMonitor monitor(nullptr, view);
    monitor.UpdateSignal();
    EXPECT_TRUE(view.events.isEmpty());
    EXPECT_EQ(view.picture2, QStringLiteral("s0.png"));
    EXPECT_EQ(view.caption, QStringLiteral("信号强度:无"));
}
