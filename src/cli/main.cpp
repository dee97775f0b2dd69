// korvan-cli: the client without its window, for scripts, the boot and a
// systemd user service. Its own composition root: the same endpoints,
// platform services and subsystems as the window's, a notifier that writes
// to stderr, and the portal browser offscreen.

#include "browser/WebEngineModule.h"
#include "cli/CliOptions.h"
#include "cli/Headless.h"
#include "cli/StatusChannel.h"
#include "cli/Terminal.h"
#include "core/Clock.h"
#include "core/Endpoints.h"
#include "core/InstallLayout.h"
#include "core/LogManagement.h"
#include "core/ProcessGuard.h"
#include "core/QtNotes.h"
#include "core/Text.h"
#include "core/Version.h"
#include "platform/InternetChecks.h"
#include "platform/Platform.h"
#include "platform/ProbeCheck.h"
#include "platform/ServiceFactory.h"
#include "platform/linux/KeepOnlineChannel.h"
#include "platform/linux/PlatformFactory.h"
#include "platform/linux/SystemBusWatch.h"
#include "portal/KeepOnline.h"
#include "portal/OnlineClock.h"
#include "traffic/ThroughputSampler.h"
#include "wlan/NetworkManagement.h"
#include "wlan/SignalMonitor.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTimer>
#include <climits>
#include <cstdio>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace korvan;
using namespace korvan::cli;

namespace {

const QString kSsid = QStringLiteral("KARU");
constexpr int kMaxPasswordLength = 20;
// How long a logoff waits for the portal's page, and then for the page its
// logout script loads (so that the request has left before we end).
constexpr int kLogoffPageMs = 15000;
constexpr int kLogoutPageMs = 10000;
constexpr int kStatusQueryMs = 3000;
// How long the user's logoff or logon may take in a running keep-online.
constexpr int kKeepOnlineDoneMs = 120000;
// How often keep-online looks whether the system bus it listens on is still there.
constexpr int kBusCheckMs = 5000;

void say(const QString& text) {
    CliNotifier::Say(text);
}

// Returns the status so that callers can tell the reason and leave in one statement; in
// PrepareCredentials the number becomes a filled optional, which ends the program.
int usageError(const QString& text) {
    say(text);
    std::fprintf(stderr, "Try 'korvan-cli --help'.\n");
    return kExitUsage;
}

int ExitStatusFor(Portal::LogonOutcome outcome) {
    using O = Portal::LogonOutcome;
    switch (outcome) {
    case O::LoggedOn:
        return kExitDone;
    case O::NoNumber:
        return kExitUsage;
    case O::NoSignal:
        return kExitNoKaru;
    case O::LinkFailed:
    case O::LinkTimedOut:
        return kExitLinkFailed;
    case O::ProbeUnreachable:
    case O::PortalNoAnswer:
        return kExitNoAnswer;
    case O::Refused:
        return kExitRefused;
    case O::NoNetworkService: // the message names what is missing
    case O::NotRun:
    case O::NotSignedOn:
    case O::Failed:
        break;
    }
    return kExitFailed;
}

// Fills the logon panel as the window's start-up and its user would: what
// User.dat and the Secret Service keep, then the number from the command
// line and a password from standard input or the terminal. Returns an exit
// status when there is nothing to sign on with.
std::optional<int> PrepareCredentials(HeadlessClient& client, const CliOptions& o,
                                      const StopSignal& stop) {
    HeadlessView& v = client.view();
    // Comes before the options are applied: the kept number is needed for the comparison below,
    // and loading later could overwrite what the command line gave.
    client.portal().LoadUserData();
    // A kept password belongs to the kept number only.
    if (!o.number.isEmpty() && o.number != v.number) {
        v.number = o.number;
        v.password.clear();
    }
    // A number of blanks only counts as none.
    if (v.number.trimmed().isEmpty())
        return usageError(QStringLiteral("no number: give --number N, or sign on once with "
                                         "--remember so that %1 keeps it")
                              .arg(Portal::UserDataPath()));
    // The option wins over a kept password. An empty line is still a line and gives an empty
    // password; only input that ends before any character is refused.
    if (o.passwordStdin) {
        const std::optional<QString> line = ReadStdinLine();
        if (!line)
            return usageError(QStringLiteral("--password-stdin: standard input ended before a "
                                             "password line"));
        v.password = *line;
    } else if (v.password.isEmpty()) {
        // Nothing comes back only when no terminal can be used. A stop signal or Ctrl+D raises
        // instead and ends in main's handler.
        const std::optional<QString> typed =
            PromptPassword(QStringLiteral("Password for %1: ").arg(v.number), stop);
        if (!typed)
            return usageError(
                QStringLiteral("no password for %1: the Secret Service holds none for %2 and "
                               "there is no terminal to ask at; give it with --password-stdin")
                    .arg(v.number, Portal::UserDataPath()));
        v.password = *typed;
    }
    // Counts UTF-16 units, as QString does: 20 pass, 21 are refused before anything is sent.
    if (v.password.size() > kMaxPasswordLength)
        return usageError(
            QStringLiteral("the password has more than %1 characters").arg(kMaxPasswordLength));
    // Only switches keeping on. Without the option the value loaded above stays as it was.
    if (o.remember)
        v.keepTag = 1;
    return std::nullopt;
}

// The click returns no result, so the outcome is read from the portal right after it.
int RunLogon(HeadlessClient& client) {
    client.portal().ImageLogonClick();
    const Portal::LogonOutcome outcome = client.portal().LastLogonOutcome();
    if (outcome == Portal::LogonOutcome::LoggedOn)
        say(QStringLiteral("signed on as %1").arg(client.view().number.trimmed()));
    else
        say(LogonOutcomeText(outcome));
    return ExitStatusFor(outcome);
}

// The window's logoff needs the portal's page in its browser; a fresh
// process shows none, so the portal's logon page is loaded first. When it
// does not load, the location is not the portal's and the logoff drops the
// wireless link instead, as the window's does.
int RunLogoff(HeadlessClient& client) {
    if (!client.LoadPortalLogonPage(kLogoffPageMs))
        say(QStringLiteral("the portal's page did not load within %1 s").arg(kLogoffPageMs / 1000));
    if (NotingLink* link = client.link())
        link->disconnectCalled = false; // keep-online may log off more than once
    if (NetworkManagement* w = client.wireless(); w && w->ConnectInterfaceGuid().isNull())
        w->SetConnectInterfaceGuid(w->GetWlanInterfaceGuid());
    OnlineState& state = client.state();
    state.LoggedOn = true;
    state.PageLoaded = false;
    client.portal().ImageLogoffClick();
    if (state.LoggedOn) {
        say(QStringLiteral("the portal page's logout script failed; still signed on"));
        return kExitFailed;
    }
    if (const NotingLink* link = client.link(); link && link->disconnectCalled) {
        if (!link->disconnectResult) {
            say(QStringLiteral("could not drop the wireless link"));
            return kExitLinkFailed;
        }
        say(QStringLiteral("dropped the wireless link"));
        return kExitDone;
    }
    // The script sends the browser to the portal's logout address.
    client.WaitForPage(kLogoutPageMs);
    say(QStringLiteral("signed off at the portal"));
    return kExitDone;
}

// With a keep-online of this user running, the user's logoff and logon go
// through it ("logoff", "resume"): on its own it would undo the logoff at its
// next round, or sign on beside the logon. Nothing when none of ours runs
// (another user's is neither asked nor believed); else the exit status.
std::optional<int> AskRunningKeepOnline(const QByteArray& request) {
    const KeepOnlineAnswer a = AskKeepOnline(request, kStatusQueryMs, true, kKeepOnlineDoneMs);
    if (!a.problem.isEmpty())
        say(a.problem);
    if (!a.running)
        return std::nullopt;
    const auto text = [](const std::optional<QJsonObject>& o) {
        return PrintableText(o->value(QStringLiteral("said")).toString());
    };
    if (!a.report || !a.accepted) {
        say(QStringLiteral("a keep-online of yours runs but did not answer; nothing was done"));
        return kExitFailed;
    }
    say(text(a.accepted));
    if (!a.accepted->value(QStringLiteral("accepted")).toBool())
        return kExitFailed;
    if (!a.done) {
        say(QStringLiteral("keep-online did not say within %1 s how it ended; see korvan-cli "
                           "status")
                .arg(kKeepOnlineDoneMs / 1000));
        return kExitFailed;
    }
    say(text(a.done));
    return a.done->value(QStringLiteral("ok")).toBool() ? kExitDone : kExitFailed;
}

// These words are the values of "probe" in the JSON output, so scripts may depend on them.
QString ProbeKindName(ProbeAnswer::Kind kind) {
    switch (kind) {
    case ProbeAnswer::Kind::Page:
        return QStringLiteral("online");
    case ProbeAnswer::Kind::Intercepted:
        return QStringLiteral("intercepted");
    case ProbeAnswer::Kind::Other:
        return QStringLiteral("other");
    case ProbeAnswer::Kind::NoAnswer:
        break;
    }
    return QStringLiteral("no answer");
}

// Hours do not wrap at a day and the width is a minimum: 3725 gives 01:02:05 and 360000 gives
// 100:00:00.
QString Clock6(qint64 seconds) {
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The probe's answer for the terminal. Its Location and reason come from
// whoever answered on the hotspot, so their control characters are shown as
// escapes, as keep-online's report is.
QString ProbeText(const ProbeAnswer& probe) {
    switch (probe.kind) {
    case ProbeAnswer::Kind::Intercepted:
        return QStringLiteral("intercepted by the portal (%1)").arg(PrintableText(probe.location));
    case ProbeAnswer::Kind::Other:
        return QStringLiteral("answered with status %1").arg(probe.status);
    case ProbeAnswer::Kind::NoAnswer:
        if (!probe.reason.isEmpty())
            return QStringLiteral("%1 (%2)").arg(ProbeKindName(probe.kind),
                                                 PrintableText(probe.reason));
        break;
    case ProbeAnswer::Kind::Page:
        break;
    }
    return ProbeKindName(probe.kind);
}

int RunStatus(HeadlessClient& client, Platform& platform, const Endpoints& endpoints, bool json) {
    const int quality = client.wireless() ? client.wireless()->GetSignal(kSsid) : 0;
    const SignalLevel level = SignalLevelFor(quality);
    std::uint32_t word = 0;
    const bool stateRead = platform.internet && platform.internet->QueryConnectedState(&word);
    const bool linkUp = stateRead && !(word & InternetChecks::kStateDisconnected);
    const ProbeAnswer probe =
        platform.probe ? platform.probe->Check(endpoints.ProbeNavigateUrl()) : ProbeAnswer{};
    bool running = false;
    QString keepProblem;
    const std::optional<QJsonObject> keep = QueryKeepOnline(kStatusQueryMs, &running, &keepProblem);
    if (!keepProblem.isEmpty())
        say(keepProblem);

    int code = kExitNoAnswer;
    if (probe.kind == ProbeAnswer::Kind::Page)
        code = kExitDone;
    else if (stateRead && !linkUp)
        code = quality > 0 ? kExitLinkFailed : kExitNoKaru;
    else if (probe.kind == ProbeAnswer::Kind::Intercepted)
        code = kExitNotSignedOn;

    const QString link = !stateRead ? QStringLiteral("unknown")
                         : linkUp   ? QStringLiteral("up")
                                    : QStringLiteral("down");
    if (json) {
        QJsonObject o{{"signal", quality},
                      {"signal_level", level.level},
                      {"link", link},
                      {"probe", ProbeKindName(probe.kind)},
                      {"probe_status", probe.status},
                      {"probe_location", PrintableText(probe.location)},
                      {"keep_online", keep ? QJsonValue(*keep) : QJsonValue()}};
        if (running && !keep)
            o.insert(QStringLiteral("keep_online"), QStringLiteral("not answering"));
        std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
        return code;
    }
    QString text =
        QStringLiteral("KARU signal:  %1 (level %2 of 4)\n").arg(quality).arg(level.level);
    text += QStringLiteral("link:         %1\n").arg(link);
    text += QStringLiteral("probe page:   %1\n").arg(ProbeText(probe));
    if (keep) {
        const QJsonValue online = keep->value(QStringLiteral("online_s"));
        text += QStringLiteral("keep-online:  running (pid %1), %2, speed %3 KB/s (peak %4 KB/s)\n")
                    .arg(keep->value(QStringLiteral("pid")).toInteger())
                    .arg(keep->value(QStringLiteral("paused")).toBool()
                             ? QStringLiteral("paused by the user")
                         : online.isDouble()
                             ? QStringLiteral("online %1").arg(Clock6(online.toInteger()))
                             : QStringLiteral("offline"))
                    .arg(keep->value(QStringLiteral("current_kbps")).toInteger())
                    .arg(keep->value(QStringLiteral("peak_kbps")).toInteger());
        text += QStringLiteral("              last decision %1: %2\n")
                    .arg(keep->value(QStringLiteral("last_decision_at")).toString(),
                         keep->value(QStringLiteral("last_decision")).toString());
    } else {
        text += running ? QStringLiteral("keep-online:  running, but it did not answer\n")
                        : QStringLiteral("keep-online:  not running\n");
    }
    std::printf("%s", text.toUtf8().constData());
    return code;
}

// The user's requests to a running keep-online: "logoff" pauses it and logs
// off in place of its next round; "resume" ends the pause, answered after the
// round that follows.
struct UserRequests {
    StatusServer::Done logoffDone;
    std::vector<StatusServer::Done> resumeDone;

    StatusServer::Acceptance Take(KeepOnline& keeper, const QByteArray& request,
                                  StatusServer::Done done) {
        if (request == "logoff") {
            if (logoffDone)
                return {false, QStringLiteral("keep-online is logging off already")};
            keeper.Pause();
            logoffDone = std::move(done);
            return {true, QStringLiteral("keep-online logs off and pauses until you sign on "
                                         "again")};
        }
        if (request == "resume") {
            if (logoffDone)
                return {false, QStringLiteral("keep-online is logging off; sign on again once "
                                              "it is done")};
            if (!keeper.Paused() && keeper.OnlineForMs()) {
                done(true, QStringLiteral("keep-online is signed on"));
                return {true, QStringLiteral("keep-online is not paused")};
            }
            keeper.Resume();
            resumeDone.push_back(std::move(done));
            return {true, QStringLiteral("keep-online signs on again")};
        }
        return {false, QStringLiteral("keep-online knows no request \"%1\"")
                           .arg(PrintableText(QString::fromUtf8(request)))};
    }
    void LoggedOff(bool ok) {
        if (!logoffDone)
            return;
        const StatusServer::Done done = std::move(logoffDone);
        logoffDone = nullptr;
        done(ok, ok ? QStringLiteral("logged off; keep-online is paused until you sign on again")
                    : QStringLiteral("the logoff failed; keep-online is paused all the same"));
    }
    void RoundEnded(const KeepOnline& keeper) {
        if (keeper.Paused())
            return;
        for (const StatusServer::Done& done : std::exchange(resumeDone, {}))
            done(keeper.OnlineForMs().has_value(), keeper.LastDecision());
    }
};

int RunKeepOnline(HeadlessClient& client, Platform& platform, const Clock& clock,
                  const CliOptions& o, StopSignal& stop, StatusServer& server) {
    const auto decide = [&clock](const QString& text) {
        WriteLog(QStringLiteral("keep-online: ") + text);
        say(QStringLiteral("keep-online %1: %2")
                .arg(clock.now().toString(QStringLiteral("HH:mm:ss")), text));
    };
    OnlineState& state = client.state();
    KeepOnline keeper(KeepOnlineDeps{clock, [&] { return client.Look(); },
                                     [&] {
                                         client.portal().ImageLogonClick();
                                         client.ReleaseBrowser();
                                         if (stop.Requested())
                                             throw StopRequested();
                                         return client.portal().LastLogonOutcome();
                                     },
                                     decide},
                      qint64(o.intervalS) * 1000);

    server.SetReport([&] {
        const std::optional<qint64> online = keeper.OnlineForMs();
        return QJsonObject{
            {"pid", qint64(::getpid())},
            {"interval_s", o.intervalS},
            {"online_s", online ? QJsonValue(*online / 1000) : QJsonValue()},
            {"current_kbps", state.CurrentSpeed},
            {"peak_kbps", state.PeakSpeed},
            {"last_decision", keeper.LastDecision()},
            {"last_decision_at", keeper.LastDecisionAt().toString(Qt::ISODate)},
            {"attempts_last_hour", keeper.AttemptsInLastHour()},
            {"paused", keeper.Paused()},
            {"signed_on_at", online
                                 ? QJsonValue(clock.now().addMSecs(-*online).toString(Qt::ISODate))
                                 : QJsonValue()}};
    });

    // The speed, as the window's TimerSpeed samples it, for the status report.
    if (NetworkManagement* w = client.wireless())
        state.WlanInterfaceGuid = w->GetWlanInterfaceGuid();
    std::unique_ptr<ThroughputSampler> sampler;
    QTimer speed;
    if (platform.ipHelper) {
        sampler = std::make_unique<ThroughputSampler>(*platform.ipHelper, clock, state);
        QObject::connect(&speed, &QTimer::timeout, [&] { sampler->Sample(); });
        speed.start(2000);
    }

    int code = kExitDone;
    QTimer round;
    round.setSingleShot(true);
    round.setTimerType(Qt::PreciseTimer); // a burst's 300 ms are not stretched by 5 %
    // The user's logoff, asked for over the socket, runs in place of the next
    // round; the requests answered when it is done.
    UserRequests user;
    bool inRound = false;
    const auto plan = [&] {
        if (inRound)
            return; // the round sets the timer as it ends
        round.start(user.logoffDone ? 0
                                    : static_cast<int>(std::min<qint64>(keeper.WaitMs(), INT_MAX)));
    };
    server.SetRequests([&](const QByteArray& request, StatusServer::Done done) {
        const StatusServer::Acceptance a = user.Take(keeper, request, std::move(done));
        if (a.accepted)
            plan();
        return a;
    });
    QObject::connect(&round, &QTimer::timeout, [&] {
        inRound = true;
        const auto ended = qScopeGuard([&] { inRound = false; });
        try {
            if (user.logoffDone) {
                const int logoff = RunLogoff(client);
                user.LoggedOff(logoff == kExitDone);
                inRound = false;
                plan();
                return;
            }
            const std::optional<qint64> next = keeper.Round();
            user.RoundEnded(keeper);
            if (!next) {
                code = kExitRefused;
                QCoreApplication::exit(0);
                return;
            }
            inRound = false;
            plan();
        } catch (const StopRequested&) {
            QCoreApplication::exit(0);
        } catch (const std::exception& e) {
            // Nothing may leave through Qt's event loop; the next round
            // looks again.
            decide(errorText(e));
            user.LoggedOff(false);
            user.RoundEnded(keeper);
            round.start(o.intervalS * 1000);
        }
    });
    decide(QStringLiteral("starts for %1; checking every %2 s%3")
               .arg(client.view().number.trimmed())
               .arg(o.intervalS)
               .arg(o.logoffOnExit ? QStringLiteral(", logging off at the end") : QString()));
    // NetworkManager's and logind's signals bring rounds forward; the timer
    // stays for what no signal tells (the portal ending the session).
    SystemBusWatch watch(kSsid.toUtf8());
    watch.Start(
        [&](LinkSignal signal) {
            if (keeper.Heard(signal))
                plan();
        },
        decide);
    QTimer busCheck;
    QObject::connect(&busCheck, &QTimer::timeout, [&] { watch.Check(); });
    busCheck.start(kBusCheckMs);
    round.start(0);
    QCoreApplication::exec();
    busCheck.stop();
    round.stop();
    speed.stop();
    if (stop.Requested())
        decide(QStringLiteral("ends on a stop signal"));
    // Paused, it is logged off already.
    if (o.logoffOnExit && code == kExitDone && !keeper.Paused()) {
        // A second signal cuts the logoff short.
        stop.Clear();
        decide(QStringLiteral("logging off"));
        code = RunLogoff(client);
    }
    return code;
}

// --dir holds User.dat and the log, so it is held to the window's rule for
// its start folder: the user's own and writable by no one else. In a shared
// folder another user could make the day's log first and read every line
// written into it. Returns an exit status when the folder is refused.
std::optional<int> EnterFolder(const QString& dir) {
    if (dir.isEmpty())
        return std::nullopt;
    if (!QFileInfo(dir).isDir() || !QDir::setCurrent(dir))
        return usageError(QStringLiteral("--dir: cannot work in %1").arg(PrintableText(dir)));
    if (!OwnedAndPrivate(QDir::currentPath()))
        return usageError(QStringLiteral("--dir: %1 is not a folder of yours that only you may "
                                         "write to; User.dat and the log stay out of it")
                              .arg(PrintableText(dir)));
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    PrepareProcess();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    CliOptions options;
    QString error;
    switch (ParseCliOptions(arguments, &options, &error)) {
    case ParseResult::Help:
        std::printf("%s", UsageText().toUtf8().constData());
        return kExitDone;
    case ParseResult::Version:
        std::printf("%s", CliVersionText().toUtf8().constData());
        return kExitDone;
    case ParseResult::Error:
        return usageError(error);
    case ParseResult::Run:
        break;
    }

    // No display is wanted: the portal browser renders offscreen, in
    // software like the window's (PrepareWebEngine). The engine's own
    // diagnostics are for its developers (our lines on stderr say what
    // happened); the variables bring them back.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QByteArray chromiumFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!chromiumFlags.contains("--log-level"))
        chromiumFlags += " --log-level=3";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", chromiumFlags.trimmed());
    DropRuntimeFolderNote();
    PrepareWebEngine();
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext*=false\njs*=false"));

    QStringList endpointErrors;
    const Endpoints endpoints(Endpoints::fromEnvironment(&endpointErrors));
    for (const QString& e : endpointErrors)
        say(e);

    // Qt and the web engine see the program name only: our arguments are
    // not theirs to read.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    WebEngineAppStarted();
    QApplication::setApplicationName(QStringLiteral("korvan-cli"));

    // The window's folders, found the window's way, unless --dir names the
    // working folder: the number 记住密码 kept, data.ini and the installation
    // identity are the ones the window uses. Unlike the window, which must
    // come up whatever the disk says, a folder that cannot be entered ends
    // the command: User.dat and the log never land in a folder the rules did
    // not choose.
    QString chosenDir;
    if (!options.dir.isEmpty()) {
        if (const std::optional<int> status = EnterFolder(options.dir))
            return *status;
        chosenDir = QDir::currentPath();
    }
    const SettledLayout settled = SetUpLayout(chosenDir);
    for (const QString& problem : settled.problems)
        say(problem);
    if (!settled.inWorkingDir)
        return kExitFailed;

    LogSettings log;
    log.enabled = options.log;
    InstallLogSettings(log);

    StopSignal stop;
    stop.OnSignal([] { QCoreApplication::exit(0); });
    CliPump pump(stop);
    CliNotifier notifier;
    SystemClock clock;
    Platform platform = CreateLinuxPlatform(endpoints, LinkedServices());
    HeadlessClient client(endpoints, platform, clock, notifier, pump, settled.layout.identityDir);

    try {
        switch (options.command) {
        case Command::Status:
            return RunStatus(client, platform, endpoints, options.json);
        case Command::Logoff:
            if (const std::optional<int> asked = AskRunningKeepOnline("logoff"))
                return *asked;
            return RunLogoff(client);
        case Command::Logon:
            if (const std::optional<int> asked = AskRunningKeepOnline("resume"))
                return *asked;
            break;
        case Command::KeepOnline:
            if (options.resume) {
                if (const std::optional<int> asked = AskRunningKeepOnline("resume"))
                    return *asked;
                say(QStringLiteral("--resume: no keep-online of yours runs"));
                return kExitFailed;
            }
            break;
        }
        // One keep-online per user: a second one ends before it asks for
        // anything.
        StatusServer server;
        if (options.command == Command::KeepOnline && !server.Listen(&error)) {
            say(error);
            return kExitFailed;
        }
        if (const std::optional<int> status = PrepareCredentials(client, options, stop))
            return *status;
        if (options.command == Command::Logon)
            return RunLogon(client);
        return RunKeepOnline(client, platform, clock, options, stop, server);
    } catch (const std::exception& e) {
        say(errorText(e));
        return kExitFailed;
    }
}
