#include "browser/WebEngineModule.h"

#include "ModuleInterfaces.h"
#include "core/Errors.h"
#include "core/InstallLayout.h"
#include "core/LogManagement.h"
#include "core/ModuleLoader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <unistd.h>

namespace korvan {

namespace {

QString g_folder;
bool g_glIntegrationSet = false;

struct Loaded {
    const EngineModuleTable* table = nullptr;
    QString error;
};

QStringList Candidates() {
    const QString file = QString::fromLatin1(kEngineModuleFile);
    QStringList files;
    if (!g_folder.isEmpty())
        files << QDir(g_folder).filePath(file);
    return files + ModuleFileCandidates(QCoreApplication::applicationDirPath(), file);
}

// Two warnings of the engine say only that it draws in software, which is
// what the client asked for: the advice to share GL contexts, given when
// its libraries load after the application started, and "no suitable
// graphics backend" when a view starts without a GPU. Every other message
// goes on as before.
QtMessageHandler g_previous = nullptr;
void DropSoftwareRenderingNotes(QtMsgType type, const QMessageLogContext& context,
                                const QString& message) {
    if (message.startsWith(QLatin1String("Qt WebEngine seems to be initialized from a plugin")) ||
        message.startsWith(QLatin1String("No suitable graphics backend found")))
        return;
    if (g_previous)
        g_previous(type, context, message);
}

Loaded Load() {
    Loaded result;
    const ModuleKind kind{QStringLiteral("网页引擎模块"), QString::fromLatin1(kEngineModuleFile),
                          kEngineModuleEntry, KORVAN_ENGINE_INTERFACE};
    const LoadedModule module =
        LoadModule(kind, Candidates(), QCoreApplication::applicationDirPath());
    using Entry = const EngineModuleTable* (*)();
    const EngineModuleTable* table =
        module.entry ? reinterpret_cast<Entry>(module.entry)() : nullptr;
    if (!table || !table->createView) {
        result.error = module.error.isEmpty()
                           ? QStringLiteral("网页引擎模块与程序版本不符：%1").arg(module.file)
                           : module.error;
        WriteLog(result.error);
        qWarning().noquote() << result.error;
        return result;
    }
    result.table = table;
    return result;
}

// The engine's start-up report (category qt.webenginecontext, info) reads
// the format of Qt's global GL context, which a program drawing in software
// does not have: Qt WebEngine 6.4 then crashes. The report stays off
// whatever the logging rules say; its warnings still come through.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;
void KeepEngineReportOff(QLoggingCategory* category) {
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrcmp(category->categoryName(), "qt.webenginecontext") == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
    }
}

} // namespace

void PrepareWebEngine() {
    if (!g_previousFilter) {
        g_previousFilter = QLoggingCategory::installFilter(KeepEngineReportOff);
        g_previous = qInstallMessageHandler(DropSoftwareRenderingNotes);
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // One renderer process per site, kept and reused: the portal's http and
    // https halves are two sites, and without this a navigation between them
    // (or back to a site left earlier) waits for a fresh renderer. Sites
    // still never share a process, and the sandbox is untouched.
    if (!flags.contains("--process-per-site"))
        flags += " --process-per-site";
    // Pages are composited in software (see QtEngineView): without this the
    // engine still brings up GL in its GPU thread, loading the system's GL
    // stack for nothing (on a machine without a GPU, Mesa's llvmpipe:
    // ~35 MB more in the client's process).
    if (!flags.contains("--disable-gpu"))
        flags += " --disable-gpu";
    // The engine keeps a second, unsandboxed zygote for helper processes
    // that run without the sandbox; this browser starts none, and one that
    // did would be started directly. ~18 MB; renderers still come from the
    // sandboxed zygote, the sandbox as it was.
    if (!flags.contains("--no-unsandboxed-zygote"))
        flags += " --no-unsandboxed-zygote";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    // The engine refuses to start as root with its sandbox on (it cannot
    // set it up for root): the first web view would end the program with
    // status 1 and not a word, and a root start could never sign on. Run as
    // root, the renderers go without the sandbox; as any other user they
    // keep it.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The window is drawn in software and the engine too (QtEngineView), so
    // Qt's X11 platform need not load the system's GL libraries at start.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        g_glIntegrationSet = true;
    }
}

void WebEngineAppStarted() {
    if (!g_glIntegrationSet)
        return;
    // Qt's X11 platform chooses its GL integration when first asked, not
    // when the application starts: ask now, while the variable says none,
    // so that the web engine does not load GL later when it asks.
    QOpenGLContext::supportsThreadedOpenGL();
    qunsetenv("QT_XCB_GL_INTEGRATION");
    g_glIntegrationSet = false;
}

void SetEngineModuleFolder(const QString& folder) {
    g_folder = folder;
}

EngineView* CreateEngineView(QWidget* parent) {
    static const Loaded loaded = Load();
    if (!loaded.table)
        throw KorvanError(loaded.error);
    EngineView* view = loaded.table->createView(parent);
    if (!view)
        throw KorvanError(QStringLiteral("浏览器控件不可用"));
    return view;
}

} // namespace korvan
