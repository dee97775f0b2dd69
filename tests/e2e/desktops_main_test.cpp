// The real client on the desktops its users run besides an X server with a
// tray host: a Wayland compositor without any X server (weston's headless
// backend), the same compositor with a mouse and a keyboard (its X11
// backend, whose input xdotool drives), and the one running copy that a
// later start brings forward, on X and on Wayland, with and without a
// session bus.

#include "support/E2eClient.h"
#include "support/PortalTestbed.h"
#include "support/TestSupport.h"
#include "support/Weston.h"
#include "support/X11Tools.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>

using namespace korvan;
using namespace korvan::test;

namespace {

const QSize kNarrow(336, kMainWindowHeight); // no argument or one
const QSize kWide(785, kMainWindowHeight);   // two arguments
const QPoint kHelpTab(240, 60);
const QPoint kLogoff(166, kPanelTop + 312);
const QPoint kClose(302 + 12, 8 + 12);
const QRect kPanel(0, kPanelTop, 336, 320);
const QString kPassword = QStringLiteral("wl-pass-7");

// The environment of the following starts without an X display: the
// program file is copied with the display set, and a start reads the
// environment then.
class NoXDisplay {
public:
    NoXDisplay() : display_(qgetenv("DISPLAY")) { qunsetenv("DISPLAY"); }
    ~NoXDisplay() { qputenv("DISPLAY", display_); }

private:
    QByteArray display_;
};

void UseCompositor(KorvanCopy& client, const Weston& weston) {
    QProcessEnvironment env;
    weston.applyTo(&env);
    for (const QString& name : env.keys())
        client.setEnv(name, env.value(name));
}

// Waits until the compositor shows a window of that size; its area.
std::optional<QRect> WaitForWindowOn(const Weston& weston, QSize size, int timeoutMs = 60000) {
    std::optional<QRect> area;
    WaitUntil(
        [&] {
            area = Weston::windowArea(weston.screenshot());
            return area && area->size() == size;
        },
        timeoutMs);
    return area && area->size() == size ? area : std::nullopt;
}

// Starts the compositor, then the client on it without an X display; the
// area of its window once the compositor shows it (nullopt with *why set
// when either did not come up).
std::optional<QRect> StartOnWeston(Weston& weston, Weston::Backend backend, KorvanCopy& client,
                                   const QStringList& args, QString* why, int scale = 1) {
    if (!weston.start(backend, why, scale))
        return std::nullopt;
    UseCompositor(client, weston);
    client.captureErrorOutput();
    {
        NoXDisplay noX;
        if (!client.launch(args)) {
            *why = QStringLiteral("the client did not start");
            return std::nullopt;
        }
    }
    const std::optional<QRect> area =
        WaitForWindowOn(weston, (args.size() >= 2 ? kWide : kNarrow) * scale);
    if (!area)
        *why = QStringLiteral("no window on the compositor: ") + client.errorOutput();
    return area;
}

// The share of pixels that are the same within `tolerance` in every colour
// in two pictures of a size (none when the sizes differ).
double ShareWithin(const QImage& a, const QImage& b, int tolerance) {
    if (a.size() != b.size() || a.isNull())
        return 0.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 same = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            same += std::abs(qRed(p) - qRed(q)) <= tolerance &&
                    std::abs(qGreen(p) - qGreen(q)) <= tolerance &&
                    std::abs(qBlue(p) - qBlue(q)) <= tolerance;
        }
    return static_cast<double>(same) / (x.width() * x.height());
}

// The share of pixels that differ clearly between two pictures of a size.
double DifferentShare(const QImage& a, const QImage& b) {
    return 1.0 - ShareWithin(a, b, 32);
}

void SaveScreenshot(const QImage& image, const QString& name) {
    const QString dir = buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name);
}

// The share of pixels that are the same, give or take a rounding.
double SameShare(const QImage& a, const QImage& b) {
    return ShareWithin(a, b, 2);
}

QImage Artwork(const QString& name) {
    return QImage(sourceDir() + QStringLiteral("/resources/images/") + name);
}

// The row of tabs of the window at two device pixels per pixel, from the
// tabs' top (134 pixels a tab, 126 high): each opaque tab picture is its 2x
// artwork pixel for pixel, and not the 1x picture enlarged (the blur of a
// HiDPI screen). The panel above covers the tabs' first two pixels, as in
// the design: those rows are left out.
void ExpectTabsDrawnFromTheirTwins(const QImage& tabRow) {
    const struct {
        const char* picture;
        int left;
    } tabs[] = {{"Netup", 0}, {"self", 67}, {"fun", 134}};
    const QRect seen(0, 4, 134, 122);
    for (const auto& t : tabs) {
        SCOPED_TRACE(t.picture);
        const QImage shown = tabRow.copy(seen.translated(t.left * 2, 0));
        const QImage twin = Artwork(QString::fromLatin1(t.picture) + QStringLiteral("@2x.png"));
        ASSERT_EQ(twin.size(), QSize(134, 126));
        const QImage enlarged =
            Artwork(QString::fromLatin1(t.picture) + QStringLiteral(".png"))
                .scaled(twin.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_GT(SameShare(shown, twin.copy(seen)), 0.99) << "see build/screenshots/";
        EXPECT_LT(SameShare(shown, enlarged.copy(seen)), 0.95);
    }
}

// A later start of the client, from another copy of the program (as the
// menu's or the login's start would be): how it ended.
struct LaterStart {
    int exitCode = -1;
    bool ended = false;
    QStringList notices;
};
LaterStart StartAgain(const std::function<void(KorvanCopy&)>& prepare, bool dismissBox = false) {
    KorvanCopy later;
    prepare(later);
    LaterStart out;
    if (!later.launch({}))
        return out;
    if (dismissBox)
        later.dismissMessageBox(30000);
    out.ended = later.process().waitForFinished(30000);
    out.exitCode = later.process().exitCode();
    out.notices = later.notices();
    return out;
}

} // namespace

// weston's headless backend: no X server at all, no input devices.
TEST(Wayland, StartsWithoutAnXServerAndPaintsAsUnderX) {
    Weston weston;
    KorvanCopy client;
    QString why;
    const std::optional<QRect> area =
        StartOnWeston(weston, Weston::Backend::Headless, client, {QStringLiteral("log")}, &why);
    ASSERT_TRUE(area.has_value()) << why.toStdString();
    QThread::msleep(1500); // the banner and the signal picture settle
    const QImage onWayland = weston.screenshot().copy(*area);
    SaveScreenshot(onWayland, QStringLiteral("wayland-336.png"));
    EXPECT_EQ(client.process().state(), QProcess::Running);
    EXPECT_FALSE(client.errorOutput().contains(QStringLiteral("X display")))
        << client.errorOutput().toStdString();

    // The same window on the X server, from a copy that knows nothing of
    // the compositor (Qt takes Wayland over X where it finds both).
    client.quit();
    KorvanCopy onXServer;
    ASSERT_TRUE(onXServer.start({QStringLiteral("log")}));
    QThread::msleep(1500);
    const QImage onX = onXServer.grab(QRect(QPoint(0, 0), kNarrow));
    SaveScreenshot(onX, QStringLiteral("x11-336.png"));
    EXPECT_LT(DifferentShare(onWayland, onX), 0.02)
        << "see build/screenshots/wayland-336.png and x11-336.png";
}

// HiDPI under X: at QT_SCALE_FACTOR=2 the window is twice the design's size
// in pixels, and its pictures are drawn from their 2x artwork.
TEST(HiDpi, UnderXAtScale2ThePicturesComeFromTheTwoTimesArtwork) {
    KorvanCopy client;
    client.setEnv(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    ASSERT_TRUE(client.start({QStringLiteral("log")}));
    QThread::msleep(1500); // the banner and the signal picture settle
    const std::optional<WindowInfo> info = client.windowInfo();
    ASSERT_TRUE(info.has_value());
    const QSize size = kNarrow * 2;
    EXPECT_EQ(QSize(info->width, info->height), size);
    // Centred on a screen less tall than the window: only what is on the
    // screen can be read back, counted from the first row on it.
    const int top = std::max(0, -info->y);
    SaveScreenshot(client.grab(QRect(0, 0, size.width(), std::min(size.height() - top, 1024))),
                   QStringLiteral("x11-scale2.png"));
    ExpectTabsDrawnFromTheirTwins(client.grab(QRect(0, 402 * 2 - top, size.width(), 63 * 2)));
}

// HiDPI on Wayland: weston's output at scale 2, the client's buffers at 2.
TEST(HiDpi, OnWestonAtOutputScale2ThePicturesComeFromTheTwoTimesArtwork) {
    Weston weston;
    KorvanCopy client;
    QString why;
    const std::optional<QRect> area =
        StartOnWeston(weston, Weston::Backend::Headless, client, {QStringLiteral("log")}, &why, 2);
    ASSERT_TRUE(area.has_value()) << why.toStdString();
    QThread::msleep(1500);
    const QImage window = weston.screenshot().copy(*area);
    SaveScreenshot(window, QStringLiteral("wayland-scale2.png"));
    ExpectTabsDrawnFromTheirTwins(window.copy(QRect(0, 402 * 2, window.width(), 63 * 2)));
}

// weston's X11 backend: the compositor's output in a window of the test's X
// server, whose mouse and keyboard weston hands on to its Wayland clients.
// The client itself has no X display.
TEST(Wayland, ATabClickAnswersAndAClassALogonAndLogoffGoThrough) {
    E2eWorld w(PortalAccounts(kPassword));
    Weston weston;
    QString why;
    const std::optional<QRect> area =
        StartOnWeston(weston, Weston::Backend::X11, w.client,
                      {QStringLiteral("log"), QStringLiteral("wide")}, &why);
    ASSERT_TRUE(area.has_value()) << why.toStdString();
    QThread::msleep(1000);
    const QPoint origin = area->topLeft();
    const auto panel = [&] { return weston.screenshot().copy(kPanel.translated(origin)); };

    // The help tab shows its page in the web view over the logon panel.
    const QImage logonPanel = panel();
    weston.click(origin + kHelpTab);
    EXPECT_TRUE(WaitUntil([&] { return DifferentShare(panel(), logonPanel) > 0.2; }, 20000))
        << "the help tab did not answer";
    SaveScreenshot(weston.screenshot().copy(*area), QStringLiteral("wayland-785-help.png"));
    weston.click(origin + QPoint(33, 433)); // back to the logon panel
    const bool back = WaitUntil([&] { return DifferentShare(panel(), logonPanel) < 0.05; }, 20000);
    SaveScreenshot(weston.screenshot().copy(*area), QStringLiteral("wayland-785-net.png"));
    ASSERT_TRUE(back) << "the net tab did not bring the logon panel back; the client "
                      << (w.client.process().state() == QProcess::Running ? "runs" : "ended")
                      << "\n"
                      << w.client.errorOutput().toStdString();

    for (const auto& [field, text] :
         {std::pair{kEditNumber, kPortalNumberA}, std::pair{kEditPassword, kPassword}}) {
        weston.click(origin + field);
        weston.key(QStringLiteral("ctrl+a"));
        weston.key(QStringLiteral("BackSpace"));
        weston.type(text);
    }
    weston.click(origin + kLogon);
    ASSERT_TRUE(WaitUntil([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
        << w.client.log().join('\n').toStdString() << w.client.errorOutput().toStdString();
    const QByteArray post = w.testbed->rawRequest("POST /login.do");
    const QByteArray body = post.mid(post.indexOf("\r\n\r\n") + 4);
    EXPECT_EQ(FormField(body, "username"), kPortalNumberA);
    EXPECT_EQ(FormField(body, "password"), kPassword);

    weston.click(origin + kLogoff);
    EXPECT_TRUE(WaitUntil([&] { return w.testbed->count("GET /logout.do") == 1; }, 30000));
    EXPECT_TRUE(w.client.notices().isEmpty()) << w.client.notices().join('\n').toStdString();
}

// The title drag is the compositor's own move (startSystemMove): the window
// follows the pointer while the button is down, and stays when it is up.
TEST(Wayland, ADragByTheTitleMovesTheWindowUntilTheButtonIsReleased) {
    Weston weston;
    KorvanCopy client;
    QString why;
    const std::optional<QRect> before =
        StartOnWeston(weston, Weston::Backend::X11, client, {}, &why);
    ASSERT_TRUE(before.has_value()) << why.toStdString();
    QThread::msleep(500);
    const QPoint by(-60, -40);
    // From the bare title area, between the signal picture and the buttons.
    weston.drag(before->topLeft() + QPoint(250, 20), by);
    const QRect moved = before->translated(by);
    EXPECT_TRUE(WaitForWindowOn(weston, kNarrow, 3000) == moved);
    // The pointer moves on with the button up: the window stays.
    weston.moveTo(before->topLeft() + QPoint(250 + 100, 20 + 120));
    QThread::msleep(500);
    const std::optional<QRect> after = Weston::windowArea(weston.screenshot());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, moved) << "the window followed the pointer after the release";
}

// No notification area on this desktop: the close picture minimises the
// window (hiding it would leave no way back), which leaves the screen while
// the client runs on.
TEST(Wayland, WithoutATrayTheClosePictureMinimisesAndTheClientRunsOn) {
    Weston weston;
    KorvanCopy client;
    QString why;
    const std::optional<QRect> area = StartOnWeston(weston, Weston::Backend::X11, client, {}, &why);
    ASSERT_TRUE(area.has_value()) << why.toStdString();
    QThread::msleep(500);
    weston.click(area->topLeft() + kClose);
    EXPECT_TRUE(WaitUntil([&] { return !Weston::windowArea(weston.screenshot()); }, 10000))
        << "the window is still shown";
    QThread::msleep(1000);
    EXPECT_EQ(client.process().state(), QProcess::Running);
    // A later start cannot bring it back on this compositor: a Wayland
    // client cannot restore its own minimised window, and weston 10 has no
    // activation protocol through which the later start's token would.
}

TEST(OneCopy, OnWaylandALaterStartEndsAndLeavesTheRunningWindow) {
    Weston weston;
    KorvanCopy first;
    QString why;
    ASSERT_TRUE(StartOnWeston(weston, Weston::Backend::Headless, first, {}, &why).has_value())
        << why.toStdString();
    NoXDisplay noX;
    const LaterStart later = StartAgain([&](KorvanCopy& c) { UseCompositor(c, weston); });
    EXPECT_TRUE(later.ended);
    EXPECT_EQ(later.exitCode, 0);
    EXPECT_TRUE(later.notices.isEmpty()) << later.notices.join('\n').toStdString();
    EXPECT_EQ(first.process().state(), QProcess::Running);
    EXPECT_TRUE(WaitForWindowOn(weston, kNarrow, 5000).has_value());
}

// Without a session bus on Wayland: the lock keeps the later start out and
// its message box shows on the compositor beside the running window; the
// keyboard's Return closes it and the later start ends.
TEST(OneCopy, OnWaylandWithoutASessionBusTheLaterStartsMessageBoxShowsAndEnds) {
    const QString noBus = QStringLiteral("unix:path=/nonexistent/bus");
    Weston weston;
    KorvanCopy first;
    first.setEnv(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), noBus);
    QString why;
    const std::optional<QRect> running =
        StartOnWeston(weston, Weston::Backend::X11, first, {}, &why);
    ASSERT_TRUE(running.has_value()) << why.toStdString();

    KorvanCopy later;
    UseCompositor(later, weston);
    later.setEnv(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), noBus);
    {
        NoXDisplay noX;
        ASSERT_TRUE(later.launch({}));
    }
    EXPECT_EQ(later.nextNotice(), QStringLiteral("message\t程序已经运行！"));
    // The box is a window of its own: more than the running window shows.
    std::optional<QRect> both;
    EXPECT_TRUE(WaitUntil(
        [&] { return (both = Weston::windowArea(weston.screenshot())) && *both != *running; },
        20000))
        << "no message box on the compositor";
    SaveScreenshot(weston.screenshot(), QStringLiteral("wayland-message-box.png"));
    // The compositor gives the new box the keyboard once it has mapped it,
    // which a busy machine may do after the first key: press until it closes.
    bool closed = false;
    for (int i = 0; i < 20 && !closed; ++i) {
        weston.key(QStringLiteral("Return"));
        closed = later.process().waitForFinished(1000);
    }
    EXPECT_TRUE(closed) << "the box did not close";
    EXPECT_EQ(later.process().exitCode(), 0);
    EXPECT_EQ(first.process().state(), QProcess::Running);
    EXPECT_TRUE(WaitForWindowOn(weston, kNarrow, 5000) == running);
}

// On X with a tray host the close picture hides the window; a later start
// shows it again and ends. Without a session bus the lock keeps the later
// start out: it cannot reach the running window, so it says so.
TEST(OneCopy, OnXALaterStartShowsTheHiddenWindowAndEnds) {
    QProcess tray;
    tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("bottom")});
    ASSERT_TRUE(tray.waitForStarted());
    QThread::msleep(1500); // the tray host takes its selection

    KorvanCopy first;
    ASSERT_TRUE(first.start({}));
    QThread::msleep(1000); // the tray icon embeds
    first.click(kClose);
    ASSERT_TRUE(WaitUntil([&] { return !first.windowInfo().has_value(); }, 10000))
        << "the close picture did not hide the window";

    const LaterStart later = StartAgain([](KorvanCopy&) {});
    EXPECT_TRUE(later.ended);
    EXPECT_EQ(later.exitCode, 0);
    EXPECT_TRUE(later.notices.isEmpty()) << later.notices.join('\n').toStdString();
    EXPECT_TRUE(WaitUntil([&] { return first.windowInfo().has_value(); }, 10000))
        << "the running window did not come back";
    EXPECT_EQ(first.process().state(), QProcess::Running);
    tray.kill();
    tray.waitForFinished();
}

TEST(OneCopy, WithoutASessionBusALaterStartSaysTheClientRunsAndEnds) {
    const QString noBus = QStringLiteral("unix:path=/nonexistent/bus");
    KorvanCopy first;
    first.setEnv(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), noBus);
    ASSERT_TRUE(first.start({}));

    const LaterStart later = StartAgain(
        [&](KorvanCopy& c) { c.setEnv(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), noBus); }, true);
    EXPECT_TRUE(later.ended);
    EXPECT_EQ(later.exitCode, 0);
    EXPECT_EQ(later.notices, QStringList{QStringLiteral("message\t程序已经运行！")});
    EXPECT_EQ(first.process().state(), QProcess::Running);
    EXPECT_TRUE(first.windowInfo().has_value());
}

// A running copy that does not answer (here: stopped) holds the later start
// for the call's time limit only; it cannot come forward, so the later start
// says why it ends.
TEST(OneCopy, ARunningCopyThatDoesNotAnswerIsReportedNotWaitedFor) {
    KorvanCopy first;
    ASSERT_TRUE(first.start({}));
    ASSERT_EQ(::kill(static_cast<pid_t>(first.pid()), SIGSTOP), 0);
    const LaterStart later = StartAgain([](KorvanCopy&) {}, true);
    ::kill(static_cast<pid_t>(first.pid()), SIGCONT);
    EXPECT_TRUE(later.ended);
    EXPECT_EQ(later.exitCode, 0);
    EXPECT_EQ(later.notices, QStringList{QStringLiteral("message\t程序已经运行！")});
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

int main(int argc, char** argv) {
    return RunE2eTests(argc, argv);
}
