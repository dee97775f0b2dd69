// The real client under its own X server with a tray host (trayer), driven
// with the mouse like a user: the tray icon hides and shows the window, the
// close picture only hides it, the tray menu's "退出" ends the program. The
// run also leaves screenshots of the window in build/screenshots/.
#include "support/NmMock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace korvan;

namespace {

// Gives back what the program printed on standard output. A program that can't start or overruns
// timeoutMs yields an empty string, and the exit code isn't looked at, so a caller can't tell a
// failed tool from one that found nothing.
QString RunTool(const QString& program, const QStringList& args, int timeoutMs = 10000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        // The second wait collects the killed process before p is destroyed.
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Polls about every 100 ms until condition() holds. Conditions here start xdotool and xwininfo
// themselves, so a wait can run past timeoutMs by the length of one check. Many also store what
// they found in a captured variable, which afterwards holds the result of the last check.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (condition())
            return true;
        QThread::msleep(100);
    }
    // One more look after the deadline, so a state reached during the last sleep still counts.
    return condition();
}

// A snapshot of one window, not updated when the window moves or hides. The geometry is in screen
// coordinates, ready for Click() and Screenshot().
struct XWindow {
    QString id;
    QRect geometry;
    bool viewable = false;
};

// Every top-level window of the client (main window, tray icon, menu).
QList<XWindow> ClientWindows() {
    QList<XWindow> out;
    // The search isn't limited to visible windows, so a hidden main window stays in the list with
    // viewable false.
    const QStringList ids =
        RunTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--classname"),
                                            QStringLiteral("^Korvan$")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        // A window that closes after the search leaves no details to parse: it's still listed, but
        // with an empty geometry and viewable false, which the size filters below pass over.
        const QString info = RunTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
        XWindow w;
        w.id = id;
        int x = 0, y = 0, width = 0, height = 0;
        for (const QString& line : info.split(QLatin1Char('\n'))) {
            const QString l = line.trimmed();
            // Parses what follows the label: "Width: 336" loses the 6 characters of "Width:" and
            // gives 336. The key must be the prefix just tested; text that is no number gives 0.
            auto value = [&](const char* key) { return l.mid(int(strlen(key))).trimmed().toInt(); };
            // xwininfo also prints a position relative to the parent; only the absolute one suits
            // clicks on the screen.
            if (l.startsWith(QLatin1String("Absolute upper-left X:")))
                x = value("Absolute upper-left X:");
            else if (l.startsWith(QLatin1String("Absolute upper-left Y:")))
                y = value("Absolute upper-left Y:");
            else if (l.startsWith(QLatin1String("Width:")))
                width = value("Width:");
            else if (l.startsWith(QLatin1String("Height:")))
                height = value("Height:");
            else if (l.startsWith(QLatin1String("Map State:")))
                w.viewable = l.contains(QLatin1String("IsViewable"));
        }
        w.geometry = QRect(x, y, width, height);
        out << w;
    }
    return out;
}

// Queries the X server afresh on each call and returns the first match in xdotool's order.
std::optional<XWindow> FindWindow(const std::function<bool(const XWindow&)>& match) {
    for (const XWindow& w : ClientWindows())
        if (match(w))
            return w;
    return std::nullopt;
}

// Told apart by size alone: 562 high, and 336 or 785 wide depending on how the client was started.
// A hidden window is found too, so callers test viewable themselves.
std::optional<XWindow> MainWindow(int width) {
    return FindWindow([&](const XWindow& w) {
        return w.geometry.width() == width && w.geometry.height() == 562;
    });
}

std::optional<XWindow> TrayIconWindow() {
    // The icon is embedded in the tray host: a small viewable window.
    return FindWindow([](const XWindow& w) {
        return w.viewable && w.geometry.width() <= 64 && w.geometry.height() <= 64 &&
               w.geometry.width() > 4;
    });
}

// Takes screen coordinates and an X button number: 1 is left, 3 is right. The pause lets the
// client see the pointer arrive before the press, and the pointer stays there afterwards.
void Click(QPoint at, int button) {
    RunTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
             QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("click"),
             QString::number(button)});
}

// Crops the root window, so whatever overlaps the rectangle is in the picture as well. A failed
// capture doesn't fail the test.
void Screenshot(const QRect& r, const QString& name) {
    const QString dir = test::buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    RunTool(QStringLiteral("import"),
            {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
             QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()),
             dir + QLatin1Char('/') + name});
}

// Each test gets a new fixture, with its own directory, tray host and client. SetUp() brings the
// tray host up before the test calls StartClient(), so the icon has a place to go from the start.
class WindowAndTray : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(work.isValid());
        // The skin in the working directory, the pages beside the program.
        ASSERT_EQ(
            QProcess::execute(test::sourceDir() + QStringLiteral("/scripts/lay-out-resources"),
                              {work.path(), test::buildDir()}),
            0);
        // The tray host; started again should it end or not show its panel in
        // time: when the previous test's programs were the X server's last
        // clients, the server resets, and a client connecting meanwhile fails.
        for (int attempt = 0; attempt < 3 && !TrayHostUp(); ++attempt) {
            // A host that runs without showing its panel must end first, as QProcess won't start a
            // second program while one is running.
            if (tray.state() != QProcess::NotRunning) {
                tray.kill();
                tray.waitForFinished();
            }
            tray.setProcessChannelMode(QProcess::ForwardedChannels);
            tray.start(QStringLiteral("trayer"),
                       {QStringLiteral("--edge"), QStringLiteral("bottom"),
                        QStringLiteral("--align"), QStringLiteral("right"),
                        QStringLiteral("--widthtype"), QStringLiteral("request"),
                        QStringLiteral("--height"), QStringLiteral("24"),
                        QStringLiteral("--transparent"), QStringLiteral("false")});
            ASSERT_TRUE(tray.waitForStarted());
            // Stops waiting as soon as trayer exits, so the next attempt needn't sit out the 20
            // seconds.
            WaitFor([this] { return TrayHostUp() || tray.state() == QProcess::NotRunning; }, 20000);
        }
        ASSERT_TRUE(TrayHostUp()) << "trayer did not come up (exit code " << tray.exitCode() << ")";
    }
    // The state test must come first: waitForFinished(0) also returns false for a process that
    // isn't running, which alone would read as "still up".
    bool TrayHostUp() {
        // waitForFinished(0) lets QProcess notice an exit without an event loop.
        return tray.state() == QProcess::Running && !tray.waitForFinished(0) &&
               !RunTool(
                    QStringLiteral("xdotool"),
                    {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^panel$")})
                    .isEmpty();
    }
    // Also runs when SetUp() or a test stopped early, and ends a client that wasn't closed through
    // its menu, as after the drag test.
    void TearDown() override {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished();
        }
        tray.kill();
        tray.waitForFinished();
    }

    void StartClient(const QStringList& args) {
        // Copies this process's environment as it stands now, so anything a test sets for the
        // client must be set before this call. The configuration directory lies in the test's own
        // folder, which keeps settings from passing between tests.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.path() + QStringLiteral("/config"));
        client.setProcessEnvironment(env);
        client.setWorkingDirectory(work.path());
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(test::buildDir() + QStringLiteral("/Korvan"), args);
        ASSERT_TRUE(client.waitForStarted());
    }

    // Right click on the icon: the menu is the window that shows up.
    static std::optional<XWindow> OpenTrayMenu(const XWindow& icon) {
        // Must be taken before the click. Hidden windows are left out on purpose: a menu window
        // that already exists unmapped still counts as new once it shows.
        QStringList before;
        for (const XWindow& w : ClientWindows())
            if (w.viewable)
                before << w.id;
        Click(icon.geometry.center(), 3);
        std::optional<XWindow> menu;
        WaitFor([&] {
            menu = FindWindow([&](const XWindow& w) {
                return w.viewable && !before.contains(w.id) && w.geometry.height() > 20;
            });
            return menu.has_value();
        });
        return menu;
    }

    // "退出", the second of the menu's two items.
    void ExitThroughTrayMenu(const XWindow& icon) {
        const std::optional<XWindow> menu = OpenTrayMenu(icon);
        ASSERT_TRUE(menu) << "the tray menu did not open";
        const QRect m = menu->geometry;
        // Three quarters down is the middle of the lower item: with top 100 and height 48, y is
        // 136, and that item spans 124 to 148.
        Click(QPoint(m.center().x(), m.top() + m.height() * 3 / 4), 1);
        ASSERT_TRUE(client.waitForFinished(15000)) << "the client did not end";
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(client.exitCode(), 0);
    }

    // Declared before the processes and so destroyed after them: the directory outlives the client
    // that works in it.
    QTemporaryDir work;
    QProcess tray;
    QProcess client;
};

} // namespace

TEST_F(WindowAndTray, TrayTogglesTheWindowCloseHidesAndExitEndsTheProgram) {
    StartClient({});
    std::optional<XWindow> main;
    // The lambda stores the window and tests it in one go; main may be set while the window is
    // still unmapped, and the wait then goes on.
    ASSERT_TRUE(WaitFor([&] { return (main = MainWindow(336)) && main->viewable; }, 20000))
        << "the window did not show";
    std::optional<XWindow> icon;
    ASSERT_TRUE(WaitFor([&] { return (icon = TrayIconWindow()).has_value(); })) << "no tray icon";
    // Viewable means mapped, not painted; the pause gives the client time to draw before the
    // picture is taken.
    QThread::msleep(800);
    Screenshot(main->geometry, QStringLiteral("window-336.png"));

    // Looks the window up anew each time, since main is only a snapshot. No matching window counts
    // as not viewable.
    auto mainViewable = [&] {
        auto w = MainWindow(336);
        return w && w->viewable;
    };
    Click(icon->geometry.center(), 1);
    EXPECT_TRUE(WaitFor([&] { return !mainViewable(); })) << "left click did not hide";
    Click(icon->geometry.center(), 1);
    EXPECT_TRUE(WaitFor(mainViewable)) << "left click did not show";

    // The close picture at the top right hides the window; the program runs on.
    main = MainWindow(336);
    // Read again because the window was hidden and shown, and the next click is reckoned from its
    // current corner.
    ASSERT_TRUE(main);
    // With the window at 100,50 this clicks at 414,70.
    Click(main->geometry.topLeft() + QPoint(302 + 12, 8 + 12), 1);
    EXPECT_TRUE(WaitFor([&] { return !mainViewable(); })) << "close did not hide";
    QThread::msleep(500);
    EXPECT_EQ(client.state(), QProcess::Running);
    // Bringing the window back also shows that the client is still there to answer.
    Click(icon->geometry.center(), 1);
    EXPECT_TRUE(WaitFor(mainViewable)) << "the tray did not bring the window back";

    // Hidden again, then "显示", the first item of the tray menu.
    Click(main->geometry.topLeft() + QPoint(302 + 12, 8 + 12), 1);
    // Fatal, because "显示" proves something only if the window is hidden when it's chosen.
    ASSERT_TRUE(WaitFor([&] { return !mainViewable(); }));
    const std::optional<XWindow> menu = OpenTrayMenu(*icon);
    ASSERT_TRUE(menu) << "the tray menu did not open";
    // A quarter down is the middle of the upper item: with top 100 and height 48, y is 112.
    Click(QPoint(menu->geometry.center().x(), menu->geometry.top() + menu->geometry.height() / 4),
          1);
    EXPECT_TRUE(WaitFor(mainViewable)) << "\"显示\" did not show the window";

    ExitThroughTrayMenu(*icon);
}

TEST_F(WindowAndTray, WideWindowWithTwoArguments) {
    StartClient({QStringLiteral("log"), QStringLiteral("wide")});
    std::optional<XWindow> main;
    // Matching on 785 is itself the check of the width: a window 336 wide would let this wait run
    // out.
    ASSERT_TRUE(WaitFor([&] { return (main = MainWindow(785)) && main->viewable; }, 20000))
        << "the wide window did not show";
    std::optional<XWindow> icon;
    ASSERT_TRUE(WaitFor([&] { return (icon = TrayIconWindow()).has_value(); }));
    QThread::msleep(800);
    Screenshot(main->geometry, QStringLiteral("window-785.png"));
    ExitThroughTrayMenu(*icon);
}

TEST_F(WindowAndTray, KaruInReachShowsItsLevelAndTheBalloonAnnouncesIt) {
    test::NmMock radio;
    ASSERT_TRUE(radio.start(QStringLiteral("[device wlan0]\ninterface = lo\n\n"
                                           "[ap karu]\nssid = KARU\nstrength = 70\n")))
        << radio.error().toStdString();
    // Has to precede StartClient(), which copies the environment for the client.
    radio.exportAddress();
    StartClient({});
    std::optional<XWindow> main;
    ASSERT_TRUE(WaitFor([&] { return (main = MainWindow(336)) && main->viewable; }, 20000));
    std::optional<XWindow> icon;
    ASSERT_TRUE(WaitFor([&] { return (icon = TrayIconWindow()).has_value(); }));
    // The first reading finds KARU: a balloon window shows near the icon.
    std::optional<XWindow> balloon;
    // Wider than 64 excludes anything TrayIconWindow() could match. The check isn't fatal, so
    // without a balloon the window is still captured and the exit still tested.
    EXPECT_TRUE(WaitFor([&] {
        balloon = FindWindow([&](const XWindow& w) {
            return w.viewable && w.id != icon->id && w.id != main->id && w.geometry.width() > 64;
        });
        return balloon.has_value();
    })) << "no balloon";
    // It points at the icon, not at a corner of the screen.
    if (balloon) {
        // Centre to centre, horizontal plus vertical distance: a balloon 120 left of and 90 above
        // the icon gives 210, within the limit.
        const QPoint gap = balloon->geometry.center() - icon->geometry.center();
        EXPECT_LT(gap.manhattanLength(), 300) << "balloon far from the icon";
    }
    QThread::msleep(800);
    Screenshot(main->geometry, QStringLiteral("window-336-signal.png"));
    // The rectangle around both windows plus 8 pixels on each side, so the picture shows the
    // balloon together with its icon.
    if (balloon)
        Screenshot(balloon->geometry.united(icon->geometry).adjusted(-8, -8, 8, 8),
                   QStringLiteral("tray-balloon.png"));
    ExitThroughTrayMenu(*icon);
}

TEST_F(WindowAndTray, DraggingTheBackgroundMovesTheWindowButDraggingATabDoesNot) {
    StartClient({});
    std::optional<XWindow> main;
    ASSERT_TRUE(WaitFor([&] { return (main = MainWindow(336)) && main->viewable; }, 20000));
    // Moves in two steps with the button held: for -60,-40 first to -30,-20, then to the full
    // offset, with a pause after each so the client can follow before the release.
    auto drag = [](QPoint from, QPoint by) {
        RunTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                 QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                 QString::number(from.x() + by.x() / 2), QString::number(from.y() + by.y() / 2),
                 QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousemove"),
                 QString::number(from.x() + by.x()), QString::number(from.y() + by.y()),
                 QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mouseup"),
                 QStringLiteral("1")});
    };
    const QPoint start = main->geometry.topLeft();
    // From a tab: nothing moves.
    drag(start + QPoint(100, 430), QPoint(-60, -40));
    // An absence of movement can't be polled for, so a wrong move gets this long to show.
    QThread::msleep(300);
    EXPECT_EQ(MainWindow(336)->geometry.topLeft(), start);
    // From the bare title area (between the signal picture and the buttons).
    drag(start + QPoint(250, 20), QPoint(-60, -40));
    // Measured from the same start as the first drag, so it relies on that one having left the
    // window in place. The match must be exact: the whole offset, with nothing lost at the first
    // step.
    EXPECT_TRUE(WaitFor(
        [&] { return MainWindow(336)->geometry.topLeft() == start + QPoint(-60, -40); }, 3000))
        << "moved to " << MainWindow(336)->geometry.x() << "," << MainWindow(336)->geometry.y();
}

int main(int argc, char** argv) {
    // The event loop is never run; the tests drive their processes through QProcess's blocking
    // waits.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
