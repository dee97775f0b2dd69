// Start-up and memory of the real client under an X server:
//   window_first_paint_bare_qt, window_first_paint: from starting a program
//     to its window's first painted pixels on the screen, for a bare Qt
//     widgets window of the client's size (bench/bare_window, the floor)
//     and for the client, started in turn (median of 9 pairs, or
//     KORVAN_BENCH_PAIRS); window_first_paint_ratio_to_bare_qt the ratio of
//     the two medians;
//   window_startup_trace[step]: the client's own start-up trace
//     (KORVAN_TRACE_STARTUP=1), ms since the bench started the program,
//     median of 5;
//   window_first_paint_update_host_blackholed, ..._update_name_unresolvable,
//     ..._update_name_server_silent: the first paint when the update check
//     meets a host whose packets vanish, a name that does not resolve, and a
//     name server that never answers (median of 3; needs root in the private
//     network of scripts/test-env, otherwise left out);
//   window_pss: proportional set size of the client's process tree one
//     second after the window shows (median of 5);
//   window_pss_with_browser: the same three seconds after a browser tab
//     (Help) was opened, which starts the web engine's helper processes;
//   window_pss_after_logon: the same one second after the first logon of a
//     run has ended: a class B subscriber (the longest portal flow) signed on
//     through the testbed portal with the NetworkManager mock's radio, the
//     post-logon routine done (its usage report reached the testbed); median
//     of 5 starts; window_uss_after_logon the pages private to that tree
//     (PSS shares a library's pages among every process on the machine
//     that maps it, so it drops when others run the same engine);
//     window_tree_resident_after_logon the physical memory the tree holds,
//     each page once (as root): what to compare switches by on a shared
//     machine;
// window_bench_load_*: the load average (as uptime shows it) along the way:
// on a shared machine the times move with it.
// KORVAN_BENCH_OTHER_CLIENT=PROGRAM adds another build of the client to the
// alternating starts (window_first_paint_other_client and its ratio);
// KORVAN_BENCH_START_ONLY=1 stops after the start-up figures;
// KORVAN_BENCH_LOGON_ONLY=1 measures only the memory after the first logon.
// Without a DISPLAY it runs itself on a private Xvfb (scripts/with-xvfb).
#include "services/CurlHttpClient.h"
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
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace korvan;

namespace {

double Median(QList<double> v) {
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

qint64 TreeResidentKb(const QList<qint64>& tree);

// Pss of a process and all its descendants, in kB.
// *ussKb (when given): the pages private to the tree's processes, which,
// unlike PSS, do not move with what other programs on the machine map.
qint64 TreePssKb(qint64 root, qint64* ussKb = nullptr, qint64* residentKb = nullptr) {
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
    if (residentKb)
        *residentKb = TreeResidentKb(tree);
    qint64 total = 0;
    if (ussKb)
        *ussKb = 0;
    for (qint64 pid : tree) {
        QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        qint64 pss = 0;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray key = line.left(colon);
            const qint64 kb = line.mid(colon + 1).trimmed().split(' ').value(0).toLongLong();
            if (key == "Pss")
                pss += kb;
            else if (ussKb && (key == "Private_Clean" || key == "Private_Dirty"))
                *ussKb += kb;
        }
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

// The physical memory the tree holds, in kB: every resident page mapped by
// any of its processes counted once, however many of them (or of other
// programs) map it. Unlike PSS it does not move with what else runs on the
// machine. Needs root (page frame numbers); -1 without.
qint64 TreeResidentKb(const QList<qint64>& tree) {
    QSet<quint64> frames;
    for (qint64 pid : tree) {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        QFile pagemap(QStringLiteral("/proc/%1/pagemap").arg(pid));
        if (!maps.open(QIODevice::ReadOnly) || !pagemap.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const QList<QByteArray> range = line.split(' ').value(0).split('-');
            if (range.size() != 2)
                continue;
            const quint64 from = range[0].toULongLong(nullptr, 16) / 4096;
            const quint64 to = range[1].toULongLong(nullptr, 16) / 4096;
            if (to <= from || !pagemap.seek(qint64(from * 8)))
                continue;
            const QByteArray entries = pagemap.read(qint64((to - from) * 8));
            for (qsizetype i = 0; i + 8 <= entries.size(); i += 8) {
                quint64 e;
                std::memcpy(&e, entries.constData() + i, 8);
                const quint64 pfn = e & ((quint64(1) << 55) - 1);
                if ((e >> 63) & 1 && pfn)
                    frames.insert(pfn);
            }
        }
    }
    return frames.isEmpty() ? -1 : frames.size() * 4;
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

// The machine's load over the last minute, as uptime shows it: the start-up
// figures move with it on a shared machine.
double LoadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().split(' ').value(0).toDouble();
}

struct Launch {
    QString program;
    QStringList args;
    QStringList env;            // NAME=VALUE added to the bench's own
    bool captureErrors = false; // keep stderr (the start-up trace) for the caller
};

QString ClientProgram() {
    return test::buildDir() + QStringLiteral("/Korvan");
}

QString BareProgram() {
    return test::buildDir() + QStringLiteral("/bench/bare_window");
}

// Starts the program and waits for its window's first painted pixels:
// seconds from the start, or -1 when it did not paint within limitMs.
double StartUntilPainted(XWatch& x, QProcess& p, const QString& workDir, const Launch& launch,
                         int limitMs = 30000) {
    p.setWorkingDirectory(workDir);
    if (launch.captureErrors)
        p.setReadChannel(QProcess::StandardError);
    else
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& e : launch.env)
        env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    // A traced start counts from here rather than from the kernel's record
    // of the process's start, which comes in ticks of 10 ms.
    if (launch.captureErrors) {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        env.insert(QStringLiteral("KORVAN_TRACE_ORIGIN_MS"),
                   QString::number(now.tv_sec * 1e3 + now.tv_nsec / 1e6, 'f', 3));
    }
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(launch.program, launch.args);
    xcb_window_t w = 0;
    while (t.elapsed() < limitMs) {
        if (!w)
            w = x.FindMainWindow();
        if (w && x.Painted(w))
            return t.nsecsElapsed() / 1e9;
        QThread::usleep(2000);
    }
    return -1;
}

void Stop(QProcess& p) {
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
}

double FirstPaint(XWatch& x, const QString& workDir, const Launch& launch, int limitMs = 30000) {
    QProcess p;
    const double s = StartUntilPainted(x, p, workDir, launch, limitMs);
    Stop(p);
    return s;
}

struct PssRun {
    double pssMb = -1;
    double pssBrowserMb = -1;
};

PssRun MeasurePss(XWatch& x, const QString& workDir) {
    PssRun r;
    QProcess client;
    if (StartUntilPainted(x, client, workDir, Launch{ClientProgram(), {}, {}, false}) < 0) {
        Stop(client);
        return r;
    }
    QThread::msleep(1000);
    r.pssMb = TreePssKb(client.processId()) / 1024.0;
    // The Help icon in the toolbar.
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("search"), QStringLiteral("--name"),
                       QStringLiteral("^Tessaly$"), QStringLiteral("mousemove"),
                       QStringLiteral("--window"), QStringLiteral("%1"), QStringLiteral("231"),
                       QStringLiteral("57"), QStringLiteral("click"), QStringLiteral("1")});
    QThread::msleep(3000);
    r.pssBrowserMb = TreePssKb(client.processId()) / 1024.0;
    Stop(client);
    return r;
}

// KORVAN_TRACE_STARTUP=1 starts: the median of each step's time since the
// process began, in the order the steps ran.
void PrintStartupTrace(XWatch& x, const QString& workDir, int runs) {
    QStringList order;
    QMap<QString, QList<double>> at;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        Launch traced{ClientProgram(), {}, {QStringLiteral("KORVAN_TRACE_STARTUP=1")}, true};
        const double paint = StartUntilPainted(x, p, workDir, traced);
        QThread::msleep(200); // the trace's last line comes after the paint
        Stop(p);
        if (paint < 0)
            continue;
        at[QStringLiteral("(bench) painted pixels seen")] << paint * 1e3;
        for (const QByteArray& line : p.readAllStandardError().split('\n')) {
            if (!line.startsWith("korvan-startup:"))
                continue;
            const QByteArray rest = line.mid(15).trimmed();
            const qsizetype ms = rest.indexOf(" ms");
            if (ms < 0)
                continue;
            const QString step = QString::fromUtf8(rest.mid(ms + 3).trimmed());
            if (!order.contains(step))
                order << step;
            at[step] << rest.left(ms).toDouble();
        }
    }
    order << QStringLiteral("(bench) painted pixels seen");
    for (const QString& step : order)
        if (!at.value(step).isEmpty())
            std::printf("window_startup_trace[%s]: %.1f ms\n", qPrintable(step),
                        Median(at.value(step)));
}

// The update host made unreachable the ways a user outside the hotspot
// meets it, in the network namespace of this run (scripts/test-env makes
// it): an address whose packets vanish (a veth pair whose far end never
// answers, the neighbour entry fixed so not even ARP fails), and a name
// server that never answers, swapped in for the client alone through a
// mount namespace. Refuses to touch a network that is not a private one.
class UnreachableUpdateHost {
public:
    static constexpr const char* kSilentAddress = "198.18.0.2";

    bool Prepare(QString* why) {
        if (::getuid() != 0 || qEnvironmentVariable("KORVAN_IN_TEST_ENV") != QLatin1String("1")) {
            *why = QStringLiteral("needs root in the private network of scripts/test-env");
            return false;
        }
        // This namespace's links (sysfs would show those of whoever mounted it).
        QStringList links;
        QFile dev(QStringLiteral("/proc/self/net/dev"));
        if (dev.open(QIODevice::ReadOnly))
            for (const QByteArray& line : dev.readAll().split('\n'))
                if (line.contains(':'))
                    links << QString::fromLatin1(line.left(line.indexOf(':')).trimmed());
        if (links.contains(QStringLiteral("kvdrop0")))
            return WriteFiles(why);
        if (links != QStringList{QStringLiteral("lo")}) {
            *why = QStringLiteral("the network namespace has links besides lo (%1); not ours")
                       .arg(links.join(QLatin1Char(' ')));
            return false;
        }
        const QList<QStringList> steps = {
            {"link", "add", "kvdrop0", "type", "veth", "peer", "name", "kvdrop1"},
            {"addr", "add", "198.18.0.1/30", "dev", "kvdrop0"},
            {"link", "set", "kvdrop0", "up"},
            {"link", "set", "kvdrop1", "up"},
            {"neigh", "replace", kSilentAddress, "lladdr", "02:00:00:00:00:02", "dev", "kvdrop0",
             "nud", "permanent"},
        };
        for (const QStringList& args : steps)
            if (QProcess::execute(QStringLiteral("ip"), args) != 0) {
                *why = QStringLiteral("ip %1 failed").arg(args.join(QLatin1Char(' ')));
                return false;
            }
        return WriteFiles(why);
    }

    Launch Blackholed() const {
        return {ClientProgram(), {}, {QStringLiteral("KORVAN_ENDPOINTS=") + blackholedIni_}, false};
    }
    Launch NameUnresolvable() const {
        return {ClientProgram(), {}, {QStringLiteral("KORVAN_ENDPOINTS=") + namedIni_}, false};
    }
    Launch NameServerSilent() const {
        // unshare and sh exec the client: the process started is the client.
        return {QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("--"), QStringLiteral("sh"),
                 QStringLiteral("-c"),
                 QStringLiteral("mount --bind \"$0\" /etc/resolv.conf && exec \"$1\""),
                 silentResolvConf_, ClientProgram()},
                {QStringLiteral("KORVAN_ENDPOINTS=") + namedIni_},
                false};
    }

private:
    bool WriteFiles(QString* why) {
        auto write = [&](const QString& name, const QByteArray& text) {
            QFile f(dir_.filePath(name));
            if (!dir_.isValid() || !f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) {
                *why = QStringLiteral("cannot write %1").arg(f.fileName());
                return QString();
            }
            return f.fileName();
        };
        blackholedIni_ = write(QStringLiteral("blackholed.ini"),
                               QByteArray("[endpoints]\nUpdateHost=") + kSilentAddress + ":8083\n");
        namedIni_ = write(QStringLiteral("named.ini"),
                          "[endpoints]\nUpdateHost=update.korvan.invalid:8083\n");
        silentResolvConf_ =
            write(QStringLiteral("resolv.conf"), QByteArray("nameserver ") + kSilentAddress + "\n");
        return !blackholedIni_.isEmpty() && !namedIni_.isEmpty() && !silentResolvConf_.isEmpty();
    }

    QTemporaryDir dir_;
    QString blackholedIni_, namedIni_, silentResolvConf_;
};

// The client's tree after its first logon, in MB; negative when the logon
// did not come through.
double PssAfterLogonMb(double* ussMb, double* residentMb) {
    const QString password = QStringLiteral("karu2026");
    test::E2eWorld w(test::PortalAccounts(password));
    if (!w.client.start({}))
        return -1;
    w.logon(test::kPortalNumberB, password);
    if (!test::WaitUntil(
            [&] { return w.testbed->count(QStringLiteral("POST /quillpost/gather")) > 0; }, 60000))
        return -1;
    QThread::msleep(1000);
    qint64 uss = 0, resident = 0;
    const double pss = TreePssKb(w.client.pid(), &uss, &resident) / 1024.0;
    if (ussMb)
        *ussMb = uss / 1024.0;
    if (residentMb)
        *residentMb = resident / 1024.0;
    return pss;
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
    std::printf("window_bench_load_at_start: %.2f\n", LoadAverage());
    std::fflush(stdout);
    // KORVAN_BENCH_LOGON_ONLY=1: only the memory after the first logon.
    const bool logonOnly = qEnvironmentVariableIntValue("KORVAN_BENCH_LOGON_ONLY") == 1;
    if (!logonOnly) {
        const Launch bare{BareProgram(), {}, {}, false};
        const Launch client{ClientProgram(), {}, {}, false};
        // One start of each to warm the file cache, as a user's second start
        // would be; then the two alternate, so that whatever else the machine
        // does weighs on both alike.
        FirstPaint(x, work.path(), bare);
        FirstPaint(x, work.path(), client);
        const int pairs = qEnvironmentVariableIsSet("KORVAN_BENCH_PAIRS")
                              ? std::max(1, qEnvironmentVariableIntValue("KORVAN_BENCH_PAIRS"))
                              : 9;
        // KORVAN_BENCH_OTHER_CLIENT=PROGRAM: another build of the client
        // joins the alternation (the two clients' order swapped every round),
        // so that two variants compare within one run.
        const QString other = qEnvironmentVariable("KORVAN_BENCH_OTHER_CLIENT");
        const Launch otherClient{other, {}, {}, false};
        if (!other.isEmpty())
            FirstPaint(x, work.path(), otherClient);
        QList<double> barePaint, paint, otherPaint;
        for (int i = 0; i < pairs; ++i) {
            const double b = FirstPaint(x, work.path(), bare);
            double o = 0;
            if (!other.isEmpty() && i % 2)
                o = FirstPaint(x, work.path(), otherClient);
            const double c = FirstPaint(x, work.path(), client);
            if (!other.isEmpty() && i % 2 == 0)
                o = FirstPaint(x, work.path(), otherClient);
            if (b < 0 || c < 0 || o < 0) {
                std::fprintf(stderr, "window_bench: the %s window did not paint\n",
                             b < 0 ? "bare" : c < 0 ? "client's" : "other client's");
                return 1;
            }
            barePaint << b;
            paint << c;
            otherPaint << o;
        }
        std::printf("window_first_paint_bare_qt: %.3f s\n", Median(barePaint));
        std::printf("window_first_paint: %.3f s\n", Median(paint));
        std::printf("window_first_paint_ratio_to_bare_qt: %.2f\n",
                    Median(paint) / Median(barePaint));
        if (!other.isEmpty()) {
            std::printf("window_first_paint_other_client: %.3f s\n", Median(otherPaint));
            std::printf("window_first_paint_other_client_ratio_to_bare_qt: %.2f\n",
                        Median(otherPaint) / Median(barePaint));
        }
        std::printf("window_bench_load_after_first_paint: %.2f\n", LoadAverage());
        std::fflush(stdout);

        PrintStartupTrace(x, work.path(), 5);
        std::fflush(stdout);

        // The update host out of reach: the check runs before the window, so
        // the window may come up to the check's connect limit later, no more.
        UnreachableUpdateHost unreachable;
        QString why;
        if (unreachable.Prepare(&why)) {
            const int limitMs = CurlHttpClient::Limits{}.connectMs;
            const struct {
                const char* name;
                Launch launch;
            } cases[] = {
                {"window_first_paint_update_host_blackholed", unreachable.Blackholed()},
                {"window_first_paint_update_name_unresolvable", unreachable.NameUnresolvable()},
                {"window_first_paint_update_name_server_silent", unreachable.NameServerSilent()},
            };
            for (const auto& c : cases) {
                QList<double> s;
                for (int i = 0; i < 3; ++i)
                    s << FirstPaint(x, work.path(), c.launch, 60000);
                if (*std::min_element(s.cbegin(), s.cend()) < 0)
                    std::printf("%s: not painted within 60 s\n", c.name);
                else
                    std::printf("%s: %.3f s\n", c.name, Median(s));
            }
            std::printf("window_update_connect_limit: %.3f s\n", limitMs / 1e3);
        } else {
            std::fprintf(stderr, "window_bench: no unreachable update host: %s\n", qPrintable(why));
        }
        std::fflush(stdout);

        // KORVAN_BENCH_START_ONLY=1: the start-up figures alone.
        if (qEnvironmentVariableIntValue("KORVAN_BENCH_START_ONLY") == 1)
            return 0;
        QList<double> pss, pssBrowser;
        for (int i = 0; i < 5; ++i) {
            const PssRun r = MeasurePss(x, work.path());
            if (r.pssMb < 0) {
                std::fprintf(stderr, "window_bench: the window did not paint\n");
                return 1;
            }
            pss << r.pssMb;
            pssBrowser << r.pssBrowserMb;
        }
        std::printf("window_pss: %.1f MB\n", Median(pss));
        std::printf("window_pss_with_browser: %.1f MB\n", Median(pssBrowser));
        std::fflush(stdout);
    }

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
    QList<double> pssLogon, ussLogon, residentLogon;
    for (int i = 0; i < 5; ++i) {
        double uss = -1, resident = -1;
        const double mb = PssAfterLogonMb(&uss, &resident);
        ussLogon << uss;
        residentLogon << resident;
        if (mb < 0) {
            std::fprintf(stderr, "window_bench: the logon did not come through\n");
            return 1;
        }
        pssLogon << mb;
    }
    std::printf("window_pss_after_logon: %.1f MB\n", Median(pssLogon));
    std::printf("window_uss_after_logon: %.1f MB\n", Median(ussLogon));
    if (Median(residentLogon) > 0)
        std::printf("window_tree_resident_after_logon: %.1f MB\n", Median(residentLogon));
    std::printf("window_bench_load_at_end: %.2f\n", LoadAverage());
    return 0;
}
