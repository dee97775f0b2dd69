#include "support/E2eClient.h"

#include "core/AnsiCodec.h"
#include "support/Keyring.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace korvan::test {

namespace {

// Blocks until xdotool has exited, so consecutive calls act in order.
int xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args);
}

// A missing file gives an empty list, the same as a file with no entries yet. Empty parts are
// dropped, so the final newline adds no entry.
QStringList fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The program file a process runs, as the kernel names it: a file that has
// been replaced or removed since reads "<path> (deleted)".
QString exeOf(qint64 pid) {
    char target[4096];
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    // readlink does not terminate the string, so its result is the length. On failure the empty
    // string is returned.
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    return n > 0 ? QString::fromLocal8Bit(target, static_cast<qsizetype>(n)) : QString();
}

// Running, as opposed to ended (a zombie waiting for its parent) or gone.
bool running(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    // The state letter follows the program name in parentheses, and that name may itself contain
    // spaces or parentheses, hence the last one. In "12 (a) b) S 1" it is at index 8 and the state
    // at 10.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Asks a process that is not our child to quit, and kills it when it does
// not within a few seconds.
void endProcess(qint64 pid) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // Only a parent can wait for a process, so its end is polled from /proc.
    if (!WaitUntil([&] { return !running(pid); }, 10000)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        WaitUntil([&] { return !running(pid); }, 5000);
    }
}

// xdotool types a character that the keyboard map lacks by binding it to a
// spare key just for that key press and unbinding it right after; the client
// reads the changed map only when it handles the mapping notice, often after
// the unbinding, and the character is lost. Bound here for good before typing
// (this test's X server is its own), every character is an ordinary key.
void bindCharacters(const QString& text) {
    // Connection and set last for the whole test process, so a character bound once never uses up
    // a second spare key.
    static xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    static QSet<char32_t> bound;
    QList<char32_t> wanted;
    // Characters up to 0x7e, line breaks included, are left to the existing map. Repeated ones are
    // listed once.
    for (const char32_t ch : text.toUcs4())
        if (ch > 0x7e && !bound.contains(ch) && !wanted.contains(ch))
            wanted << ch;
    // xcb_connect returns an object even when it fails, so the error state is what tells.
    if (wanted.isEmpty() || xcb_connection_has_error(c))
        return;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_keycode_t first = setup->min_keycode;
    // Both ends are included: keycodes 8 to 255 make 248 keys.
    const int count = setup->max_keycode - first + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
        xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, first, static_cast<uint8_t>(count)), nullptr),
        &std::free);
    if (!map)
        return;
    const int perKey = map->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(map.get());
    // The spare keys are at the top of the range.
    for (int k = count - 1; k >= 0 && !wanted.isEmpty(); --k) {
        // The reply is one flat array, perKey keysyms for each key in turn: with 7 per key, key 2
        // has entries 14 to 20. A key is spare only when all its entries are 0.
        const xcb_keysym_t* key = keysyms + k * perKey;
        if (std::any_of(key, key + perKey, [](xcb_keysym_t s) { return s != 0; }))
            continue;
        const char32_t ch = wanted.takeFirst();
        std::vector<xcb_keysym_t> syms(static_cast<size_t>(perKey), 0);
        // Below 0x100 the keysym equals the character, so U+00E9 gives 0xe9; U+4E2D gives
        // 0x01004e2d. The first entry is the unshifted one, so no modifier is needed.
        syms[0] = ch < 0x100 ? ch : 0x01000000 | ch; // the Unicode keysym
        xcb_change_keyboard_mapping(c, 1, static_cast<xcb_keycode_t>(first + k),
                                    static_cast<uint8_t>(perKey), syms.data());
        bound.insert(ch);
    }
    // Requests are buffered; waiting for a reply sends them and shows that the server has handled
    // them before xdotool, on a connection of its own, reads the map.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // a round trip
    QThread::msleep(300); // the client re-reads the map
}

QString radioScene() {
    QFile f(sourceDir() + QStringLiteral("/testbed/scenes/demo.ini"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0, and it is tested once more after the last sleep.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}

KorvanCopy::KorvanCopy() {
    const QString program = programFile();
    EXPECT_TRUE(QFile::copy(buildDir() + QStringLiteral("/Korvan"), program));
    EXPECT_TRUE(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
    // The modules go beside the program, as in the build tree.
    for (const QString& module :
         {QStringLiteral("korvan-webengine.so"), QStringLiteral("korvan-services.so")})
        EXPECT_TRUE(QFile::copy(buildDir() + QLatin1Char('/') + module, path(module)));
    EXPECT_EQ(QProcess::execute(sourceDir() + QStringLiteral("/scripts/lay-out-resources"),
                                {dir(), dir()}),
              0);
    QDir().mkpath(path(QStringLiteral("bin")));
    const QString opener = path(QStringLiteral("bin/xdg-open"));
    // Each call appends one line with all its arguments joined by spaces, which openedUrls() reads
    // back.
    EXPECT_TRUE(write(QStringLiteral("bin/xdg-open"),
                      "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" +
                          path(QStringLiteral("opened.txt")).toUtf8() + "'\n"));
    // A newly written file has no execute permission, and the search along PATH would pass over it
    // to a real xdg-open.
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    env_.insert(QStringLiteral("KORVAN_NOTIFIER_JOURNAL"), path(QStringLiteral("notices.txt")));
    env_.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
}

// The folder is a member and is removed only after this body, so the program file is still there
// for findRunningCopy() to resolve. The search repeats because several processes may run from it.
KorvanCopy::~KorvanCopy() {
    quit();
    for (qint64 pid = findRunningCopy(); pid != 0; pid = findRunningCopy())
        endProcess(pid);
}

QByteArray KorvanCopy::read(const QString& name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool KorvanCopy::write(const QString& name, const QByteArray& bytes) const {
    QFile f(path(name));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void KorvanCopy::setEnv(const QString& name, const QString& value) {
    env_.insert(name, value);
}

// A run still going is ended first. noticesSeen_ is kept, so nextNotice() counts on across
// restarts.
bool KorvanCopy::launch(const QStringList& args) {
    quit();
    adopted_ = 0;
    proc_ = std::make_unique<QProcess>();
    // The test's environment as it is now (the radio's bus is exported after
    // this object is made), with this copy's settings on top.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The real X server of the test, not the offscreen one of other tests.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The recording xdg-open must be found before any installed one. A PATH given to setEnv()
    // replaces this whole value, since env_ is inserted afterwards.
    env.insert(QStringLiteral("PATH"),
               path(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(env_);
    // Removal comes last, so unsetEnv() wins over setEnv() for the same name.
    for (const QString& name : unset_)
        env.remove(name);
    proc_->setProcessEnvironment(env);
    proc_->setWorkingDirectory(startDir_.isEmpty() ? dir() : startDir_);
    if (captureErrors_) {
        proc_->setStandardOutputFile(QProcess::nullDevice());
        // The file is truncated at each start, so errorOutput() covers the latest run only.
        proc_->setStandardErrorFile(path(QStringLiteral("stderr.txt")));
    } else {
        proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    proc_->start(programFile(), args);
    return proc_->waitForStarted(10000);
}

bool KorvanCopy::start(const QStringList& args) {
    if (!launch(args) || !WaitUntil([&] { return window() != 0; }, 60000))
        return false;
    QThread::msleep(500); // the first paint
    return true;
}

qint64 KorvanCopy::pid() const {
    // An adopted process takes precedence over the one started here. The result is 0 before the
    // first launch.
    if (adopted_ != 0)
        return adopted_;
    return proc_ ? proc_->processId() : 0;
}

qint64 KorvanCopy::findRunningCopy() const {
    // The kernel reports resolved paths, so a symbolic link in the temporary folder's path would
    // prevent a match. A process whose file an update has replaced reads "(deleted)" and does not
    // match, which leaves the successor to be found.
    const QString program = QFileInfo(programFile()).canonicalFilePath();
    // exeOf() is also empty for a process it cannot read, so an empty path would match such a
    // process.
    if (program.isEmpty())
        return 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && exeOf(pid) == program && running(pid))
            return pid;
    }
    return 0;
}

void KorvanCopy::quit() {
    if (adopted_ != 0) {
        // An adopted process is not a child of the test, so QProcess cannot end it. The one
        // started here may still run too and is handled next.
        endProcess(adopted_);
        adopted_ = 0;
    }
    if (proc_ && proc_->state() != QProcess::NotRunning) {
        proc_->terminate();
        if (!proc_->waitForFinished(10000))
            proc_->kill();
        // kill() does not wait for the end; after a normal exit this returns at once.
        proc_->waitForFinished(5000);
    }
}

std::optional<WindowInfo> KorvanCopy::windowInfo() const {
    // At a whole QT_SCALE_FACTOR the window has that many pixels per pixel.
    const int scale = std::max(1, env_.value(QStringLiteral("QT_SCALE_FACTOR")).toInt());
    // The height tells the main window from the others: 562, or 1124 at a factor of 2. An unset or
    // fractional factor converts to 0 and counts as 1. Only a factor given through setEnv() is
    // seen here.
    for (const WindowInfo& i : windowsOfPid(pid()))
        if (i.mapped && i.height == kMainWindowHeight * scale)
            return i;
    return std::nullopt;
}

unsigned long KorvanCopy::window() const {
    const auto w = windowInfo();
    return w ? w->id : 0;
}

void KorvanCopy::click(QPoint at) {
    const QString w = QString::number(window());
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), w, QString::number(at.x()),
             QString::number(at.y())});
    // The click lands wherever the pointer is, so the move has to come first.
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    QThread::msleep(150);
}

void KorvanCopy::focusWindow() {
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window())});
    QThread::msleep(200);
}

void KorvanCopy::key(const QString& keys) {
    // Keys are separated by spaces: "Tab Tab Return" is three presses, 60 ms apart.
    xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} +
            keys.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    QThread::msleep(150);
}

void KorvanCopy::typeText(const QString& text) {
    bindCharacters(text);
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

void KorvanCopy::type(QPoint field, const QString& text) {
    click(field);
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a"),
             QStringLiteral("BackSpace")});
    bindCharacters(text);
    // Line breaks as presses of the Return key, the way a user makes them.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // A Return goes between lines, not after the last: "a", an empty line and "b" become a,
    // Return, Return, b. Empty text leaves the field cleared.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        if (!lines[i].isEmpty())
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                     lines[i]});
    }
}

QImage KorvanCopy::grab(const QRect& area) const {
    QProcess p;
    p.start(QStringLiteral("import"),
            {QStringLiteral("-window"), QString::number(window()), QStringLiteral("-crop"),
             QStringLiteral("%1x%2+%3+%4")
                 .arg(area.width())
                 .arg(area.height())
                 .arg(area.x())
                 .arg(area.y()),
             QStringLiteral("+repage"), QStringLiteral("-depth"), QStringLiteral("8"),
             QStringLiteral("rgb:-")});
    p.waitForFinished(20000);
    const QByteArray rgb = p.readAllStandardOutput();
    // Three bytes per pixel are expected, 600 for 20 by 10. Any other amount, as when import
    // fails, gives a null image.
    if (rgb.size() != qsizetype{area.width()} * area.height() * 3)
        return {};
    // QImage only refers to the local buffer, so copy() is needed before it goes away. The row
    // length is passed because QImage otherwise assumes rows padded to 4 bytes: 16 instead of 15
    // at width 5.
    return QImage(reinterpret_cast<const uchar*>(rgb.constData()), area.width(), area.height(),
                  area.width() * 3, QImage::Format_RGB888)
        .copy();
}

QStringList KorvanCopy::log() const {
    QStringList out;
    const QDir d(workingFolder());
    for (const QString& name : d.entryList({QStringLiteral("log*.txt")})) {
        QFile f(d.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            // What follows the first comma is kept, so "t,a,b" gives "a,b". Without a comma
            // indexOf is -1 and the whole line stays.
            const QString line = AnsiCodec::toUnicode(raw.trimmed());
            if (!line.isEmpty())
                out << line.mid(line.indexOf(QLatin1Char(',')) + 1);
        }
    }
    return out;
}

QStringList KorvanCopy::notices() const {
    return fileLines(path(QStringLiteral("notices.txt")));
}

QString KorvanCopy::nextNotice(int timeoutMs) {
    QStringList all;
    // With two notices returned so far, this waits for a third line and returns index 2. A timeout
    // leaves the count alone, so a late notice goes to the next call.
    if (!WaitUntil([&] { return (all = notices()).size() > noticesSeen_; }, timeoutMs))
        return {};
    return all[noticesSeen_++];
}

bool KorvanCopy::dismissMessageBox(int timeoutMs) {
    // The box is the program's other mapped window of a size of its own.
    unsigned long box = 0;
    // Starts from 0 at every poll, so that the second wait below can see the box disappear. If
    // several windows fit, the last one counts.
    const auto findBox = [&] {
        box = 0;
        for (const WindowInfo& i : windowsOfPid(pid()))
            if (i.mapped && i.height != kMainWindowHeight && i.width > 50 && i.height > 50) {
                box = i.id;
                lastBoxTitle_ = i.title;
            }
        return box != 0;
    };
    if (!WaitUntil(findBox, timeoutMs))
        return false;
    sendCloseRequest(box);
    // False also when a box is still there at the end, be it the same one or another that
    // followed. Each wait has the full timeoutMs.
    return WaitUntil([&] { return !findBox(); }, timeoutMs);
}

QStringList KorvanCopy::openedUrls() const {
    return fileLines(path(QStringLiteral("opened.txt")));
}

E2eWorld::E2eWorld(const QStringList& testbedSettings) {
    // The client member already exists here but has not been launched. launch() reads the
    // environment later, so the address exported next still reaches the program.
    EXPECT_TRUE(nm.start(radioScene())) << nm.error().toStdString();
    nm.exportAddress();
    testbed = std::make_unique<PortalTestbed>(testbedSettings);
    QString error;
    EXPECT_TRUE(testbed->start(&error)) << error.toStdString();
}

// Needs a started client, and returns after the click without waiting for the outcome.
void E2eWorld::logon(const QString& number, const QString& password) {
    client.type(kEditNumber, number);
    client.type(kEditPassword, password);
    client.click(kLogon);
}

int RunE2eTests(int argc, char** argv, bool dataHomeAfterwards) {
    RunOnOwnSessionBus(argc, argv);
    QCoreApplication app(argc, argv);
    PortalTrust::Install();
    qputenv("XDG_DATA_HOME", qgetenv("HOME") + "/.local/share");
    KeyringDaemon keyring;
    QString error;
    if (!keyring.start(&error)) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Each launch() copies this process's environment, so removing the variable here keeps it from
    // the clients as well.
    if (!dataHomeAfterwards)
        qunsetenv("XDG_DATA_HOME");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace korvan::test
