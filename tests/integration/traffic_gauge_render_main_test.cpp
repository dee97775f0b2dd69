// The gauge painted with QPainter on a panel, offscreen: a sweep with the real
// event pump reaches the panel frame by frame, the needle ends where its angle
// says, the number is drawn, a missing picture draws nothing, and events are
// served during the pause between frames. The
// renderings are saved under build/screenshots/ for people to look at.
#include "core/EventPump.h"
#include "core/OnlineState.h"
#include "support/TestSupport.h"
#include "traffic/SpeedGauge.h"
#include "ui/SpeedGaugeSurface.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace korvan;

namespace {

// Stands in for the window's Net panel: paints whatever frame the surface holds.
class Panel final : public QWidget {
public:
    Panel() {
        resize(334, 333);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::white);
        setPalette(pal);
    }
    QtGaugeSurface surface{*this};
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        surface.Paint(p);
    }
};

// Counts the frames the pump sees pass and makes the pause short.
class CountingPump final : public EventPump {
public:
    int rounds = 0;
    void processEvents() override {
        ++rounds;
        real.processEvents();
    }
    void pause(int) override { real.pause(1); }
    QtEventPump real;
};

QString screenshotPath(const QString& name) {
    const QString dir = test::buildDir() + "/screenshots";
    QDir().mkpath(dir);
    return dir + '/' + name;
}

bool isNeedleRed(QRgb c) {
    return qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90;
}

// Any needle-red pixel within two pixels of p.
bool redNear(const QImage& img, QPointF p) {
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
            if (isNeedleRed(img.pixel(int(p.x()) + dx, int(p.y()) + dy)))
                return true;
    return false;
}

class WorkingDir {
public:
    explicit WorkingDir(const QString& dir) : previous_(QDir::currentPath()) {
        QDir::setCurrent(dir);
    }
    ~WorkingDir() { QDir::setCurrent(previous_); }

private:
    QString previous_;
};

} // namespace

TEST(GaugeRendering, SweepPaintsEachFrameAndLeavesTheNeedleAtItsAngle) {
    WorkingDir wd(test::sourceDir() + "/resources");
    Panel panel;
    panel.show();
    OnlineState state;
    state.LoggedOn = true;
    state.CurrentSpeed = 37;
    state.Bandwidth = 5; // 65 degrees
    CountingPump pump;
    SpeedGauge gauge(state, panel.surface, pump);
    const int paintsBefore = panel.paints;
    gauge.DrawSpeedGauge();
    EXPECT_EQ(pump.rounds, 66);
    EXPECT_GE(panel.paints - paintsBefore, 66) << "every frame reached the panel";

    const QImage img = panel.grab().toImage();
    ASSERT_TRUE(img.save(screenshotPath("traffic-gauge-65deg-37kbs.png")));

    const QImage dial(QtGaugeSurface::kDialPicture);
    const QImage needle(QtGaugeSurface::kNeedlePicture);
    const GaugeLayout layout(334, dial.width(), dial.height(), needle.width(), needle.height());
    // Well inside the tip, where the needle is wide enough to be solid red.
    const QPointF tipInPicture(needle.width() / 2.0, 25);
    EXPECT_TRUE(redNear(img, layout.needlePointOnPanel(tipInPicture, 65)));
    EXPECT_FALSE(redNear(img, layout.needlePointOnPanel(tipInPicture, 0)))
        << "no trace of the frames before";
    // The number sits right of and below (145, 128) in black.
    int dark = 0;
    for (int x = 145; x < 200; ++x)
        for (int y = 128; y < 145; ++y)
            dark += qGray(img.pixel(x, y)) < 80;
    EXPECT_GT(dark, 20);
    // The dial fills its place; the corners of the panel stay bare.
    EXPECT_NE(img.pixel(int(layout.dialOrigin.x()) + dial.width() / 2, 20), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(2, 2), qRgb(255, 255, 255));
}

TEST(GaugeRendering, FramesAtKnownAnglesForPeopleToLookAt) {
    WorkingDir wd(test::sourceDir() + "/resources");
    const QImage dial(QtGaugeSurface::kDialPicture);
    const QImage needle(QtGaugeSurface::kNeedlePicture);
    ASSERT_FALSE(dial.isNull());
    ASSERT_FALSE(needle.isNull());
    for (auto [angle, speed] : {std::pair{-30, 0}, std::pair{125, 1351}}) {
        QImage img(334, 333, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        QtGaugeSurface::PaintFrame(p, 334, dial, needle, angle, speed);
        p.end();
        const GaugeLayout layout(334, dial.width(), dial.height(), needle.width(), needle.height());
        EXPECT_TRUE(redNear(img, layout.needlePointOnPanel({needle.width() / 2.0, 25}, angle)));
        EXPECT_TRUE(img.save(
            screenshotPath(QStringLiteral("traffic-gauge-%1deg-%2kbs.png").arg(angle).arg(speed))));
    }
}

TEST(GaugeRendering, MissingPictureDrawsNothing) {
    test::ScopedWorkingDir empty; // no images/ here
    Panel panel;
    panel.show();
    OnlineState state;
    state.LoggedOn = true;
    state.Bandwidth = 3;
    CountingPump pump;
    SpeedGauge gauge(state, panel.surface, pump);
    gauge.DrawSpeedGauge();
    EXPECT_EQ(pump.rounds, 0);
    EXPECT_EQ(gauge.NeedleAngle(), 0);
    const QImage img = panel.grab().toImage();
    for (int y = 0; y < img.height(); y += 7)
        for (int x = 0; x < img.width(); x += 7)
            ASSERT_EQ(img.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
}

// Counts frames and starts a short timer right after the first one.
class FirstFrameTimerSurface final : public GaugeSurface {
public:
    int frames = 0;
    int framesWhenTimerRan = -1;
    bool LoadPictures() override { return true; }
    void DrawFrame(int, int) override {
        if (++frames == 1)
            QTimer::singleShot(5, Qt::PreciseTimer, [this] { framesWhenTimerRan = frames; });
    }
    void ReleasePictures() override {}
};

TEST(GaugeRendering, AnEventDuringThePauseIsServedBeforeTheNextFrame) {
    // The timer comes due inside the 50 ms pause after the first frame; a
    // pause that sleeps would only serve it after the second.
    OnlineState state;
    state.LoggedOn = true;
    state.Bandwidth = 3; // 0 -> 30 degrees: 31 frames
    FirstFrameTimerSurface surface;
    QtEventPump pump;
    SpeedGauge gauge(state, surface, pump);
    gauge.DrawSpeedGauge();
    EXPECT_EQ(surface.frames, 31);
    EXPECT_EQ(surface.framesWhenTimerRan, 1);
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
