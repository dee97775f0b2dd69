#include "support/Weston.h"

#include "support/E2eClient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <functional>
#include <vector>

namespace korvan::test {

namespace {

// Blocks until xdotool has ended. It inherits the test's own environment, so it acts on the test's
// X server and not on the display settings that applyTo() gives a client.
int Xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args);
}

} // namespace

Weston::~Weston() {
    // The process has to be gone before the members are destroyed, because runtime_ then removes
    // the folder that holds its socket and log.
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        // Collects a process that was just killed; after an orderly exit there is nothing left to
        // wait for and this returns at once.
        process_.waitForFinished(2000);
    }
}

bool Weston::start(Backend backend, QString* error, int scale) {
    if (!runtime_.isValid()) {
        *error = QStringLiteral("no runtime folder");
        return false;
    }
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A flat desktop without the panel, so that the only thing on the
    // output is the client's window.
    QFile ini(runtime_.filePath(QStringLiteral("weston.ini")));
    const QByteArray config = "[core]\nidle-time=0\n[shell]\nbackground-color=0x" +
                              QByteArray::number(kBackground, 16) + "\npanel-position=none\n";
    if (!ini.open(QIODevice::WriteOnly) || ini.write(config) != config.size()) {
        *error = QStringLiteral("cannot write weston.ini");
        return false;
    }
    ini.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (backend == Backend::Headless)
        env.remove(QStringLiteral("DISPLAY"));
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(runtime_.filePath(QStringLiteral("weston.log")));
    process_.setStandardErrorFile(runtime_.filePath(QStringLiteral("weston.log")),
                                  QIODevice::Append);
    process_.start(
        QStringLiteral("weston"),
        {backend == Backend::Headless ? QStringLiteral("--backend=headless-backend.so")
                                      : QStringLiteral("--backend=x11-backend.so"),
         QStringLiteral("--use-pixman"), QStringLiteral("--debug"),
         QStringLiteral("--socket=") + socket_, QStringLiteral("--width=%1").arg(kWidth * scale),
         QStringLiteral("--height=%1").arg(kHeight * scale),
         QStringLiteral("--scale=%1").arg(scale), QStringLiteral("--config=") + ini.fileName()});
    if (!process_.waitForStarted(10000)) {
        *error = QStringLiteral("weston did not start");
        return false;
    }
    // Up when the desktop is drawn: a screenshot of the background alone.
    if (!WaitUntil(
            [this] {
                const QImage shot = screenshot();
                return !shot.isNull() && shot.pixel(kWidth / 2, kHeight / 2) == kBackground;
            },
            30000)) {
        *error = QStringLiteral("weston did not come up: ") + log();
        return false;
    }
    if (backend == Backend::X11) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("window id (\\d+)")).match(log());
        xWindow_ = m.hasMatch() ? m.captured(1).toULong() : 0;
        if (xWindow_ == 0) {
            *error = QStringLiteral("weston's X window not found: ") + log();
            return false;
        }
        // weston follows the X pointer by its moves since it last entered
        // the window. A pointer that was already where the window mapped
        // never entered it, and weston then counts from a place of its own
        // (seen: 100 pixels up and left of the true one, so every click
        // missed). Out of the window and back gives it the true position.
        // The pointer then rests in the output's far corner, away from
        // where windows are placed, and inside weston's window: without a
        // window manager the X keyboard follows the pointer.
        Xdotool({QStringLiteral("mousemove"), QString::number(kWidth * scale + 100),
                 QString::number(kHeight * scale + 100)});
        QThread::msleep(100);
        moveTo(QPoint(kWidth * scale - 10, kHeight * scale - 10));
    }
    return true;
}

// Only these four variables change, the rest of the caller's environment is kept. Without
// QT_QPA_PLATFORM a Qt client picks its platform itself, and without DISPLAY it cannot end up on
// the X server instead.
void Weston::applyTo(QProcessEnvironment* env) const {
    env->insert(QStringLiteral("WAYLAND_DISPLAY"), socket_);
    env->insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env->remove(QStringLiteral("DISPLAY"));
    env->remove(QStringLiteral("QT_QPA_PLATFORM"));
}

// The tool writes a PNG into its working directory under a name of its own choosing. Each call
// therefore runs it in a new, empty folder and takes the single PNG found there; no file, or more
// than one, counts as failure.
QImage Weston::screenshot() const {
    QTemporaryDir out;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket_);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(out.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("weston-screenshooter"), {});
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    const QStringList files = QDir(out.path()).entryList({QStringLiteral("*.png")});
    if (files.size() != 1)
        return {};
    // The picture is fully loaded before the temporary folder goes. RGB32 gives four bytes per
    // pixel, the layout that windowArea() reads.
    return QImage(QDir(out.path()).filePath(files[0])).convertToFormat(QImage::Format_RGB32);
}

// Counts the differing pixels of each row and column and takes the outermost ones above the
// threshold. A 300x200 window at 100,50 gives rows 50 to 249 a count of 300 and columns 100 to 399
// a count of 200. A window 48 pixels or less in either direction is not found, and several windows
// give one box around them all. The picture must have 32-bit pixels, as screenshot() returns it.
std::optional<QRect> Weston::windowArea(const QImage& shot) {
    // Rows and columns with more than a pointer's width of something other
    // than the background: the pointer that the compositor draws into its
    // output is left out.
    constexpr int kMoreThanAPointer = 48;
    std::vector<int> rows(static_cast<size_t>(shot.height()), 0);
    std::vector<int> columns(static_cast<size_t>(shot.width()), 0);
    for (int y = 0; y < shot.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x)
            if ((line[x] | 0xff000000) != kBackground) {
                ++rows[static_cast<size_t>(y)];
                ++columns[static_cast<size_t>(x)];
            }
    }
    // Gaps between the first and the last index do not matter, so background-coloured stripes
    // inside a window do not split it.
    const auto span = [](const std::vector<int>& counts) {
        int first = -1;
        int last = -1;
        for (int i = 0; i < static_cast<int>(counts.size()); ++i)
            if (counts[static_cast<size_t>(i)] > kMoreThanAPointer) {
                if (first < 0)
                    first = i;
                last = i;
            }
        return std::pair{first, last};
    };
    const auto [top, bottom] = span(rows);
    const auto [left, right] = span(columns);
    if (top < 0 || left < 0)
        return std::nullopt;
    // Both corners belong to the rectangle: left 100 and right 399 make a width of 300.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void Weston::click(QPoint at) const {
    moveTo(at);
    Xdotool({QStringLiteral("click"), QStringLiteral("1")});
    QThread::msleep(150);
}

// Press, moves and release go into a single xdotool call, with pauses of 0.2 s between them so
// that the client can handle each stage. From 200,200 by 100,0 the pointer stops at 250,200 and
// then at 300,200. The second stop is computed from the full distance, so rounding in the half
// step does not shift the end.
void Weston::drag(QPoint from, QPoint by) const {
    moveTo(from);
    const auto step = [this](QPoint at) {
        return QStringList{QStringLiteral("mousemove"), QStringLiteral("--window"),
                           QString::number(xWindow_),   QString::number(at.x()),
                           QString::number(at.y()),     QStringLiteral("sleep"),
                           QStringLiteral("0.2")};
    };
    Xdotool(QStringList{QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
                        QStringLiteral("0.2")} +
            step(from + by / 2) + step(from + by) +
            QStringList{QStringLiteral("mouseup"), QStringLiteral("1")});
    QThread::msleep(150);
}

// With --window the coordinates count from the corner of weston's window, so output positions hold
// wherever that window stands on the X screen.
void Weston::moveTo(QPoint at) const {
    Xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(xWindow_),
             QString::number(at.x()), QString::number(at.y())});
    QThread::msleep(100);
}

void Weston::type(const QString& text) const {
    Xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

// Takes xdotool's key names, such as ctrl+a. Modifiers that are held down are released for the
// stroke, so they do not mix into it.
void Weston::key(const QString& keys) const {
    Xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// Returns at most the last 3000 bytes, enough for an error message, and an empty string when the
// log cannot be opened.
QString Weston::log() const {
    QFile f(runtime_.filePath(QStringLiteral("weston.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(3000)) : QString();
}

} // namespace korvan::test
