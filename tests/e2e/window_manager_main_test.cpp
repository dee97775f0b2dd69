// The real client under a real window manager (openbox), on the desktops its
// users run: with a notification area (trayer), without one (GNOME's
// default), and with a StatusNotifierItem tray on the session bus (KDE
// Plasma, Ubuntu's GNOME, Xfce's panel). Driven with XTEST input like a
// user: the close and minimise pictures, the tray icon, a drag by the title.
#include "support/E2eClient.h"
#include "support/TestSupport.h"
#include "support/X11Tools.h"

#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;

// Window positions in failure messages.
void PrintTo(const QPoint& p, std::ostream* os) {
    *os << p.x() << "," << p.y();
}

namespace {

// Window coordinates of the close and minimise pictures and of bare title
// background (between the signal picture and "–").
constexpr QPoint kClose(302 + 12, 8 + 12);
constexpr QPoint kMinimise(272 + 12, 8 + 12);
constexpr QPoint kTitle(250, 20);

QString RunTool(const QString& program, const QStringList& args) {
    return RunProgram(program, args, QProcessEnvironment::systemEnvironment(), 20000).output;
}

void Xdotool(const QStringList& args) {
    RunTool(QStringLiteral("xdotool"), args);
}

QStringList At(QPoint p) {
    return {QString::number(p.x()), QString::number(p.y())};
}

void ClickOnScreen(QPoint at) {
    Xdotool(QStringList{QStringLiteral("mousemove")} + At(at) +
            QStringList{QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("click"),
                        QStringLiteral("1")});
}

// A program that runs beside the client for one test: the window manager,
// the tray host, a D-Bus peer.
class Companion {
public:
    ~Companion() { stop(); }
    bool start(const QString& program, const QStringList& args) {
        p_.setStandardErrorFile(QProcess::nullDevice());
        p_.start(program, args);
        return p_.waitForStarted(10000);
    }
    void stop() {
        if (p_.state() == QProcess::NotRunning)
            return;
        p_.kill();
        p_.waitForFinished(10000);
    }
    QProcess& process() { return p_; }

private:
    QProcess p_;
};

class OnOpenbox : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wm_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")}));
        ASSERT_TRUE(WaitFor(windowManagerRunning, 20000)) << "openbox did not come up";
    }
    void TearDown() override {
        client.quit();
        tray_.stop();
        wm_.stop();
        WaitFor([] { return !windowManagerRunning(); }, 10000);
    }

    void StartTrayHost() {
        ASSERT_TRUE(tray_.start(QStringLiteral("trayer"),
                                {QStringLiteral("--edge"), QStringLiteral("bottom"),
                                 QStringLiteral("--align"), QStringLiteral("right"),
                                 QStringLiteral("--widthtype"), QStringLiteral("request"),
                                 QStringLiteral("--height"), QStringLiteral("24")}));
        ASSERT_TRUE(WaitFor(
            [] {
                return !RunTool(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--name"),
                                 QStringLiteral("^panel$")})
                            .trimmed()
                            .isEmpty();
            },
            20000))
            << "trayer did not come up";
    }

    // The main window, mapped or not (iconic and hidden windows are unmapped).
    std::optional<WindowInfo> Main() {
        for (const WindowInfo& w : windowsOfPid(client.pid()))
            if (w.height == kMainWindowHeight)
                return w;
        return std::nullopt;
    }
    bool Shown() {
        const auto w = Main();
        return w && w->mapped && wmState(w->id) == QStringLiteral("Normal");
    }
    bool Iconic() {
        const auto w = Main();
        return w && !w->mapped && wmState(w->id) == QStringLiteral("Iconic") && inClientList(w->id);
    }
    // Hidden: unmapped and out of the window list; the program runs on.
    bool Hidden() {
        const auto w = Main();
        return (!w || (!w->mapped && !inClientList(w->id))) &&
               client.process().state() == QProcess::Running;
    }
    QPoint TopLeft() {
        const auto w = Main();
        return w ? QPoint(w->x, w->y) : QPoint(-1, -1);
    }
    void ClickTrayIcon() {
        std::optional<WindowInfo> icon;
        ASSERT_TRUE(
            WaitFor([&] { return (icon = trayIconOfPid(client.pid())).has_value(); }, 20000))
            << "no icon in the tray";
        ClickOnScreen(QPoint(icon->x + icon->width / 2, icon->y + icon->height / 2));
    }

    KorvanCopy client;

private:
    Companion wm_;
    Companion tray_;
};

struct Desktop {
    const char* name;
    bool trayHost; // an XEmbed notification area (trayer)
};

class Desktops : public OnOpenbox, public ::testing::WithParamInterface<Desktop> {};

} // namespace

// × hides the window only where a tray can bring it back; elsewhere it
// minimises, and the window stays in the window list. A click on the tray
// icon restores a minimised window rather than hiding it.
TEST_P(Desktops, CloseHidesOnlyWhereATrayCanBringTheWindowBack) {
    if (GetParam().trayHost)
        StartTrayHost();
    ASSERT_TRUE(client.start({}));
    ASSERT_TRUE(WaitFor([&] { return Shown(); }, 10000));
    EXPECT_TRUE(inClientList(Main()->id));

    if (!GetParam().trayHost) {
        client.click(kClose);
        EXPECT_TRUE(WaitFor([&] { return Iconic(); }, 10000))
            << "× did not minimise: " << wmState(Main()->id).toStdString();
        // A tray host that comes later: its icon restores the window, and
        // from then on × hides as with one from the start.
        StartTrayHost();
        ClickTrayIcon();
        EXPECT_TRUE(WaitFor([&] { return Shown(); }, 10000)) << "the tray did not restore";
    }

    client.click(kClose);
    EXPECT_TRUE(WaitFor([&] { return Hidden(); }, 10000)) << "× did not hide";
    ClickTrayIcon();
    EXPECT_TRUE(WaitFor([&] { return Shown(); }, 10000)) << "the tray did not show";

    // "–", then the tray icon: the first click restores.
    client.click(kMinimise);
    ASSERT_TRUE(WaitFor([&] { return Iconic(); }, 10000)) << "– did not minimise";
    ClickTrayIcon();
    EXPECT_TRUE(WaitFor([&] { return Shown(); }, 10000)) << "the tray click did not restore";
    EXPECT_EQ(client.process().state(), QProcess::Running);
}

// Escape does what × does: with no tray to bring the window back, it
// minimises.
TEST_F(OnOpenbox, EscapeDoesWhatCloseDoes) {
    ASSERT_TRUE(client.start({}));
    ASSERT_TRUE(WaitFor([&] { return Shown(); }, 10000));
    client.focusWindow();
    client.key("Escape");
    EXPECT_TRUE(WaitFor([&] { return Iconic(); }, 10000))
        << "Escape did not minimise: " << wmState(Main()->id).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Openbox, Desktops,
                         ::testing::Values(Desktop{"trayer", true}, Desktop{"no_tray", false}),
                         [](const ::testing::TestParamInfo<Desktop>& row) {
                             return std::string(row.param.name);
                         });

// The title drag hands the move to openbox's move loop, which ends at the
// button's release: afterwards the window stays put wherever the pointer goes.
TEST_F(OnOpenbox, DragByTheTitleEndsAtTheButtonsRelease) {
    ASSERT_TRUE(client.start({}));
    ASSERT_TRUE(WaitFor([&] { return Shown(); }, 10000));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QPoint by = round % 2 == 0 ? QPoint(-80, -50) : QPoint(80, 50);
        const QPoint start = TopLeft();
        const QPoint from = start + kTitle;
        Xdotool(QStringList{QStringLiteral("mousemove")} + At(from) +
                QStringList{QStringLiteral("mousedown"), QStringLiteral("1"),
                            QStringLiteral("mousemove")} +
                At(from + by / 10) +
                QStringList{QStringLiteral("sleep"), QStringLiteral("0.3"),
                            QStringLiteral("mousemove")} +
                At(from + by) +
                QStringList{QStringLiteral("sleep"), QStringLiteral("0.3"),
                            QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("sleep"),
                            QStringLiteral("0.3")});
        const QPoint dropped = TopLeft();
        // The loop starts at the first move, so the window follows from there.
        EXPECT_LE((dropped - (start + by)).manhattanLength(), 2 * by.manhattanLength() / 10)
            << "moved to " << dropped.x() << "," << dropped.y();
        // The pointer goes on without a button: the window stays.
        for (const QPoint& p : {QPoint(700, 600), QPoint(200, 150), QPoint(640, 500)}) {
            Xdotool(QStringList{QStringLiteral("mousemove")} + At(p) +
                    QStringList{QStringLiteral("sleep"), QStringLiteral("0.3")});
            EXPECT_EQ(TopLeft(), dropped) << "the window followed the pointer to " << p.x() << ","
                                          << p.y() << " after the release";
        }
    }
}

namespace {

// `gdbus call` on the test's session bus; its printed answer.
QString Gdbus(const QString& dest, const QString& path, const QString& method,
              const QStringList& args) {
    return RunTool(QStringLiteral("gdbus"),
                   QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                               QStringLiteral("--dest"), dest, QStringLiteral("--object-path"),
                               path, QStringLiteral("--method"), method, QStringLiteral("--")} +
                       args)
        .trimmed();
}

} // namespace

// Where the session has a StatusNotifierWatcher (here a stand-in) the icon is
// an item of it: it registers, shows "Tessaly" and the menu 显示/退出 through
// com.canonical.dbusmenu, the host's activation shows the window, and 退出
// chosen in the host's menu ends the program.
TEST_F(OnOpenbox, StatusNotifierItemRegistersAndAnswersItsHost) {
    Companion watcher;
    ASSERT_TRUE(watcher.start(QStringLiteral("/usr/bin/python3"),
                              {sourceDir() + QStringLiteral("/tests/support/sni_watcher.py")}));
    QString out;
    auto read = [&] {
        out += QString::fromUtf8(watcher.process().readAllStandardOutput());
        return out;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            watcher.process().waitForReadyRead(100);
            return read().contains(QStringLiteral("ready\n"));
        },
        20000))
        << "the watcher stand-in did not start";

    ASSERT_TRUE(client.start({}));
    QString item;
    ASSERT_TRUE(WaitFor(
        [&] {
            watcher.process().waitForReadyRead(100);
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("item (\\S+) ")).match(read());
            item = m.captured(1);
            return m.hasMatch();
        },
        20000))
        << "the icon did not register: " << out.toStdString();

    const QString sni = QStringLiteral("/StatusNotifierItem");
    auto property = [&](const QString& name) {
        return Gdbus(item, sni, QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                     {QStringLiteral("org.kde.StatusNotifierItem"), name});
    };
    // ToolTip is (icon name, icon pixmaps, title, text).
    EXPECT_TRUE(property(QStringLiteral("ToolTip")).endsWith(QStringLiteral(", 'Tessaly', '')>,)")))
        << property(QStringLiteral("ToolTip")).left(300).toStdString();
    EXPECT_EQ(property(QStringLiteral("Status")), QStringLiteral("(<'Active'>,)"));
    const QRegularExpressionMatch menuPath =
        QRegularExpression(QStringLiteral("objectpath '([^']+)'"))
            .match(property(QStringLiteral("Menu")));
    ASSERT_TRUE(menuPath.hasMatch()) << property(QStringLiteral("Menu")).toStdString();
    const QString layout =
        Gdbus(item, menuPath.captured(1), QStringLiteral("com.canonical.dbusmenu.GetLayout"),
              {QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("[]")});
    QStringList labels;
    QString exitId;
    auto it = QRegularExpression(QStringLiteral("<\\((\\d+), \\{[^}]*'label': <'([^']*)'>"))
                  .globalMatch(layout);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        labels << m.captured(2);
        if (m.captured(2) == QStringLiteral("退出"))
            exitId = m.captured(1);
    }
    EXPECT_EQ(labels, (QStringList{QStringLiteral("显示"), QStringLiteral("退出")}))
        << layout.toStdString();

    // The tray is there: × hides, the host's activation shows.
    client.click(kClose);
    EXPECT_TRUE(WaitFor([&] { return Hidden(); }, 10000)) << "× did not hide";
    Gdbus(item, sni, QStringLiteral("org.kde.StatusNotifierItem.Activate"),
          {QStringLiteral("0"), QStringLiteral("0")});
    EXPECT_TRUE(WaitFor([&] { return Shown(); }, 10000)) << "Activate did not show the window";

    // 退出 chosen in the host's menu.
    ASSERT_FALSE(exitId.isEmpty());
    Gdbus(item, menuPath.captured(1), QStringLiteral("com.canonical.dbusmenu.Event"),
          {exitId, QStringLiteral("clicked"), QStringLiteral("<int32 0>"), QStringLiteral("0")});
    ASSERT_TRUE(client.process().waitForFinished(15000)) << "退出 did not end the client";
    EXPECT_EQ(client.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.process().exitCode(), 0);
}

int main(int argc, char** argv) {
    return RunE2eTests(argc, argv);
}
