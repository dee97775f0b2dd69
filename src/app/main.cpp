#include "app/Desktop.h"
#include "app/ServicesModule.h"
#include "app/SessionEnd.h"
#include "browser/WebEngineModule.h"
#include "core/Clock.h"
#include "core/Endpoints.h"
#include "core/InstallLayout.h"
#include "core/LogManagement.h"
#include "core/ProcessGuard.h"
#include "core/QtNotes.h"
#include "core/StartupTrace.h"
#include "platform/SecretStore.h"
#include "platform/WindowFinder.h"
#include "platform/linux/BusProbe.h"
#include "platform/linux/PlatformFactory.h"
#include "platform/linux/SingleInstance.h"
#include "service/UpdateStaging.h"
#include "ui/Controls.h"
#include "ui/MainForm.h"
#include "ui/QtNotifier.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <thread>
#include <unistd.h>

using namespace korvan;

namespace {

// A second program whose window carries this title must not run beside us.
const QString kGuardedTitle = QStringLiteral("Meridel无线宽带(Wlan)");

void complain(const QString& text) {
    std::fprintf(stderr, "Korvan: %s\n", text.toLocal8Bit().constData());
}

// Finds the folders and moves into the working folder (the same start as
// korvan-cli's). A folder that cannot be made is reported and the client runs
// on where it was started: the window must come up whatever the disk says.
InstallLayout SetUpFolders() {
    const SettledLayout settled = SetUpLayout();
    for (const QString& problem : settled.problems)
        complain(problem);
    if (!settled.inWorkingDir)
        complain(QStringLiteral("staying in %1").arg(settled.layout.workingDir));
    return settled.layout;
}

// An update that the copy before this start staged and verified is put in
// place now, before any module is loaded (the hand-over starts the old
// program again for that, and so does any start after an interruption).
// When that replaced the program file, the new program takes over this
// start, in the same folder with the same arguments. Returns what went
// wrong, for the log once it is set up.
QString FinishStagedUpdate(char* argv[]) {
    const QString program = QFile::symLinkTarget(QString::fromLatin1(kRunningProgramFile));
    if (program.isEmpty())
        return {};
    const QString programDir = QFileInfo(program).absolutePath();
    const RollForwardResult r = RollForwardAtStart(
        programDir,
        RunningLockFile(PerUserFolder(qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath())));
    QString error = r.error;
    if (r.programReplaced && error.isEmpty()) {
        const QByteArray next =
            QFile::encodeName(QDir(programDir).filePath(QStringLiteral("Korvan")));
        ::execv(next.constData(), argv);
        error = QStringLiteral("无法启动新的程序 %1：%2")
                    .arg(QFile::decodeName(next), QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!error.isEmpty())
        complain(error);
    return error;
}

bool headlessPlatform() {
    const QByteArray qpa = qgetenv("QT_QPA_PLATFORM");
    return qpa.startsWith("offscreen") || qpa.startsWith("minimal");
}

// The web engine's own diagnostics (its start-up report of GL and switches,
// Chromium's log of certificate and handshake failures, the console of the
// pages) are for whoever debugs the engine, not for the user's terminal: what
// matters to the user reaches the window and the operation log. They stay
// off unless KORVAN_ENGINE_LOG=1 asks for them; QT_LOGGING_RULES, which Qt
// applies after the rules set here, can also turn single categories back on.
void QuietWebEngineUnlessAsked() {
    if (qEnvironmentVariable("KORVAN_ENGINE_LOG") == QLatin1String("1"))
        return;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--log-level"))
        flags += " --log-level=3"; // fatal errors only
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext=false\njs=false"));
}

// Qt's accessibility bridge and QtDBus connect to the session bus without a
// time limit, the first time a widget is shown, so a session bus that takes
// connections and never answers would hold the window before it appears.
// Asked once before anything else reaches it: a bus that does not answer in
// time is treated as absent for this run (no keyring, no desktop
// notifications, no accessibility), and every later attempt fails at once.
void LeaveASilentSessionBusAlone() {
    const QByteArray address = SessionBusAddress();
    if (address.isEmpty())
        return;
    QString why;
    // As long as one call of the secret store may take.
    if (SessionBusAnswers(QDeadlineTimer(SecretStore::kCallLimit), &why))
        return;
    complain(QStringLiteral("the session bus (%1) does not answer: %2; running without it")
                 .arg(QString::fromUtf8(address), why));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null");
}

// The window's captions are its first text, and the first text makes
// fontconfig read its configuration and Qt list every installed font: done
// on a thread of their own while the main thread loads Qt's platform and
// builds the controls. Qt's own calls find the work done (fontconfig and
// Qt's font database are safe to use from any thread once the application
// exists); where they come first they do the same work themselves.
class FontWarmUp {
public:
    // At the start of main: fontconfig's configuration.
    void Start() {
        config_ = std::thread([] { FcInit(); });
    }
    // Once QApplication exists: Qt's list of fonts.
    void AppStarted() {
        fonts_ = std::thread([this] {
            config_.join();
            QFontDatabase::families();
            TraceStartup("(beside) fonts listed");
        });
    }
    // Before QApplication ends.
    void Finish() {
        if (fonts_.joinable())
            fonts_.join();
        else if (config_.joinable())
            config_.join();
    }
    ~FontWarmUp() { Finish(); }

private:
    std::thread config_;
    std::thread fonts_;
};

} // namespace

int main(int argc, char* argv[]) {
    PrepareProcess();
    const QString updateError = FinishStagedUpdate(argv);
    TraceStartup("main");
    FontWarmUp fontWarmUp;
    fontWarmUp.Start();
    // Only the number of arguments counts; their text is never read.
    const int argumentCount = argc > 0 ? argc - 1 : 0;

    const GraphicalSession session = FindGraphicalSession();
    if (!headlessPlatform() && !session.Any()) {
        std::fprintf(stderr,
                     "Korvan: cannot open the X display \"%s\" and no Wayland compositor "
                     "answers at \"%s\"; the client needs a graphical session, X11 or Wayland "
                     "(set DISPLAY or WAYLAND_DISPLAY, or run under xvfb-run)\n",
                     qgetenv("DISPLAY").constData(), session.waylandDisplay.constData());
        return 1;
    }
    ChooseWindowSystem(session);

    QStringList endpointErrors;
    const Endpoints endpoints(Endpoints::fromEnvironment(&endpointErrors));
    for (const QString& e : endpointErrors)
        complain(e);

    LeaveASilentSessionBusAlone();
    TraceStartup("session bus probed");
    QuietWebEngineUnlessAsked();
    DropRuntimeFolderNote();
    PrepareWebEngine();
    QApplication app(argc, argv);
    WebEngineAppStarted();
    TraceStartup("QApplication");
    fontWarmUp.AppStarted();
    const auto fontsDone = qScopeGuard([&fontWarmUp] { fontWarmUp.Finish(); });
    QApplication::setApplicationName(QStringLiteral("Korvan"));
    InstallQtTranslations();
    QtNotifier notifier;
    SystemClock clock;
    Platform platform = CreateLinuxPlatform(endpoints, DeferredServices());
    // The other program's window can only be looked for on an X display; a
    // Wayland desktop shows no client the windows of others.
    if (!headlessPlatform() && session.x11 && platform.windowFinder &&
        platform.windowFinder->TopLevelWindowExists(kGuardedTitle)) {
        notifier.showMessage(QStringLiteral("程序已经运行！"));
        return 0;
    }
    // One copy of this client per user: a later start brings the running
    // window forward instead.
    TMainForm* running = nullptr;
    QString why;
    switch (SingleInstance::Claim(
        PerUserFolder(qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath()),
        [&running](const QString& token) { BringForward(running, token); }, &why)) {
    case SingleInstance::Outcome::First:
        break;
    case SingleInstance::Outcome::HandedOver:
        return 0;
    case SingleInstance::Outcome::RunningAlready:
        complain(why);
        notifier.showMessage(QStringLiteral("程序已经运行！"));
        return 0;
    }
    // The services load only in the copy that goes on (one that hands over
    // ends at once). Every thread of the start is started before: a library
    // load holds the loader's lock, and a thread cannot start (nor Qt load
    // a plugin) until it ends. Qt's accessibility bridge starts one with
    // the first widget that changes: asked for now.
    QAccessible::isActive();
    StartLoadingServices();
    TraceStartup("platform services, single-instance guard");

    // The working folder is settled before anything is read or written in
    // it: the log, User.dat and the pictures are all found relative to it.
    // (A relative KORVAN_ENDPOINTS was read above, from the start folder.)
    const InstallLayout layout = SetUpFolders();
    SetSharedSkinFolder(layout.dataDir);

    LogSettings log;
    log.enabled = argumentCount >= 1;
    InstallLogSettings(log);
    if (!updateError.isEmpty())
        WriteLog(QStringLiteral("完成客户端升级,exception:") + updateError);

    QuitOnSessionEnd();

    TraceStartup("folders, log settings");
    TMainForm form(endpoints, platform, clock, notifier, argumentCount, layout);
    TraceStartup("window constructed");
    notifier.setOwner(&form);
    if (!form.FormCreate())
        return 0;
    form.show();
    running = &form;
    TraceStartup("window shown");
    app.exec();
    return 0;
}
