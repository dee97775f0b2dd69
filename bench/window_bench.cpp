// Start-up and memory of the real client under an X server:
//   window_first_paint: from starting the program to the window's first
//     painted pixels on the screen (median of 5 starts);
//   window_pss: proportional set size of the client's process tree one
//     second after the window shows (median of 5);
//   window_pss_with_browser: the same three seconds after a browser tab
//     (Help) was opened, which starts the web engine's helper processes;
//   window_pss_after_logon: the same one second after the first logon of a
//     run has ended: a class B subscriber (the longest portal flow) signed on
//     through the testbed portal with the NetworkManager mock's radio, the
//     post-logon routine done (its usage report reached the testbed); median
//     of 5 starts.
// Without a DISPLAY it runs itself on a private Xvfb (scripts/with-xvfb).
#include "support/E2eClient.h"
#include "support/Keyring.h"
#include "support/PortalTestbed.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace korvan;

namespace {

double Median(QList<double> v) {
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Pss of a process and all its descendants, in kB.
qint64 TreePssKb(qint64 root) {
    QMap<qint64, qint64> parent;
    for (const QString& e : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = e.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = f.readAll();
        const QList<QByteArray> rest = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            parent[pid] = rest[1].toLongLong();
    }
    QList<qint64> tree{root};
    for (qsizetype i = 0; i < tree.size(); ++i)
        for (auto it = parent.cbegin(); it != parent.cend(); ++it)
            if (it.value() == tree[i])
                tree << it.key();
    // KORVAN_BENCH_DETAIL=1: each process's share on stderr, to see where
    // the memory goes.
    const bool detail = qEnvironmentVariableIntValue("KORVAN_BENCH_DETAIL") == 1;
    qint64 total = 0;
    for (qint64 pid : tree) {
        QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        qint64 pss = 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("Pss:"))
                pss += line.mid(4).trimmed().split(' ').value(0).toLongLong();
        total += pss;
        if (detail) {
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
            QByteArray line = cmd.open(QIODevice::ReadOnly) ? cmd.readAll() : QByteArray();
            line.replace('\0', ' ');
            std::fprintf(stderr, "  pss %7.1f MB  %lld %s\n", pss / 1024.0, pid,
                         line.left(160).constData());
        }
    }
    return total;
}

class XWatch {
public:
    XWatch() {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) {
            std::fprintf(stderr, "window_bench: cannot open the X display\n");
            std::exit(1);
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~XWatch() { xcb_disconnect(c_); }

    // The client's main window: a top-level window 336 x 562 that is viewable.
    xcb_window_t FindMainWindow() {
        xcb_window_t found = 0;
        auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (!tree)
            return 0;
        const xcb_window_t* kids = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, kids[i]), nullptr);
            auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]),
                                                      nullptr);
            if (g && a && g->width == 336 && g->height == 562 &&
                a->map_state == XCB_MAP_STATE_VIEWABLE)
                found = kids[i];
            free(g);
            free(a);
        }
        free(tree);
        return found;
    }

    // True once the title area shows the skin's blue, i.e. the window has
    // been painted (an unpainted window is black on Xvfb).
    bool Painted(xcb_window_t w) {
        auto* img = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 250, 30, 1, 1, ~0u), nullptr);
        if (!img)
            return false;
        bool painted = false;
        if (xcb_get_image_data_length(img) >= 4) {
            const uint8_t* p = xcb_get_image_data(img); // B, G, R, x
            painted = p[0] > 150 && p[2] < 120;
        }
        free(img);
        return painted;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
};

struct Run {
    double firstPaintS = -1;
    double pssMb = -1;
    double pssBrowserMb = -1;
};

Run OneRun(XWatch& x, const QString& workDir, bool withBrowser) {
    Run r;
    QProcess client;
    client.setWorkingDirectory(workDir);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    client.start(test::buildDir() + QStringLiteral("/Korvan"), {});
    xcb_window_t w = 0;
    while (t.elapsed() < 30000) {
        if (!w)
            w = x.FindMainWindow();
        if (w && x.Painted(w)) {
            r.firstPaintS = t.nsecsElapsed() / 1e9;
            break;
        }
        QThread::usleep(2000);
    }
    if (r.firstPaintS >= 0) {
        QThread::msleep(1000);
        r.pssMb = TreePssKb(client.processId()) / 1024.0;
        if (withBrowser) {
            // The Help icon in the toolbar.
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("search"), QStringLiteral("--name"),
                               QStringLiteral("^Tessaly$"), QStringLiteral("mousemove"),
                               QStringLiteral("--window"), QStringLiteral("%1"),
                               QStringLiteral("231"), QStringLiteral("57"), QStringLiteral("click"),
                               QStringLiteral("1")});
            QThread::msleep(3000);
            r.pssBrowserMb = TreePssKb(client.processId()) / 1024.0;
        }
    }
    client.terminate();
    if (!client.waitForFinished(10000)) {
        client.kill();
        client.waitForFinished();
    }
    return r;
}

// The client's tree after its first logon, in MB; negative when the logon
// did not come through.
double PssAfterLogonMb() {
    const QString password = QStringLiteral("karu2026");
    test::E2eWorld w(test::PortalAccounts(password));
    if (!w.client.start({}))
        return -1;
    w.logon(test::kPortalNumberB, password);
    if (!test::WaitUntil(
            [&] { return w.testbed->count(QStringLiteral("POST /quillpost/gather")) > 0; }, 60000))
        return -1;
    QThread::msleep(1000);
    return TreePssKb(w.client.pid()) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        const QByteArray wrapper = QByteArray(KORVAN_SOURCE_DIR) + "/scripts/with-xvfb";
        execl(wrapper.constData(), wrapper.constData(), argv[0], static_cast<char*>(nullptr));
        std::perror("window_bench: with-xvfb");
        return 1;
    }
    // The logons below start a keyring daemon: on a session bus of our own.
    test::RunOnOwnSessionBus(argc, argv);
    QCoreApplication app(argc, argv);
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qunsetenv("QT_QPA_PLATFORM");
    QTemporaryDir work;
    if (QProcess::execute(test::sourceDir() + QStringLiteral("/scripts/lay-out-resources"),
                          {work.path(), test::buildDir()}) != 0)
        return 1;
    // Held for the whole run: an X server resets when its last client
    // leaves, and a connection made during the reset fails.
    XWatch x;
    // One start to warm the file cache, as a user's second start would be.
    OneRun(x, work.path(), false);
    QList<double> paint, pss, pssBrowser;
    for (int i = 0; i < 5; ++i) {
        const Run r = OneRun(x, work.path(), true);
        if (r.firstPaintS < 0) {
            std::fprintf(stderr, "window_bench: the window did not paint\n");
            return 1;
        }
        paint << r.firstPaintS;
        pss << r.pssMb;
        pssBrowser << r.pssBrowserMb;
    }
    std::printf("window_first_paint: %.3f s\n", Median(paint));
    std::printf("window_pss: %.1f MB\n", Median(pss));
    std::printf("window_pss_with_browser: %.1f MB\n", Median(pssBrowser));
    std::fflush(stdout);

    // As the end-to-end tests sign on: the portal's test CA trusted through a
    // HOME of its own (set from here on, after the start-up figures, which
    // keep the user's caches) and a keyring for the credentials step.
    test::PortalTrust::Install();
    qputenv("XDG_DATA_HOME", qgetenv("HOME") + "/.local/share");
    test::KeyringDaemon keyring;
    QString error;
    if (!keyring.start(&error)) {
        std::fprintf(stderr, "window_bench: %s\n", qPrintable(error));
        return 1;
    }
    QList<double> pssLogon;
    for (int i = 0; i < 5; ++i) {
        const double mb = PssAfterLogonMb();
        if (mb < 0) {
            std::fprintf(stderr, "window_bench: the logon did not come through\n");
            return 1;
        }
        pssLogon << mb;
    }
    std::printf("window_pss_after_logon: %.1f MB\n", Median(pssLogon));
    return 0;
}
