#pragma once

// The real Korvan for end-to-end tests, driven like a user: xdotool for the
// mouse and the keyboard, ImageMagick's import for what the screen shows.
//
// Every run starts from a copy of the program in a folder of its own: the
// client keeps data.ini, the downloaded banner, the update and its local
// pages beside its own file, and an update even replaces that file, so no
// test may ever run build/Korvan itself.

#include "support/NmMock.h"
#include "support/PortalTestbed.h"
#include "support/X11Tools.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

namespace korvan::test {

// Polls done every 100 ms; false when it still does not hold after timeoutMs.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// The main window is this high whatever width the command line chose.
inline constexpr int kMainWindowHeight = 562;

// Window coordinates of the logon panel's controls (every panel sits at 0,72).
inline constexpr int kPanelTop = 72;
inline constexpr QPoint kEditNumber(183, kPanelTop + 39);
inline constexpr QPoint kEditPassword(183, kPanelTop + 85);
inline constexpr QPoint kLogon(132, kPanelTop + 153);
inline constexpr QPoint kKeepPwd(101, kPanelTop + 118); // 记住密码

class KorvanCopy {
public:
    // Lays out the folder: the program, the skin in images/ (the folder is
    // also the working directory, where the skin is looked up), the local
    // pages in html/, and bin/xdg-open, first on the program's PATH, which
    // only records the addresses it is asked to open.
    KorvanCopy();
    // Ends the program, and any process still running from this copy's
    // program file (one that an update started).
    ~KorvanCopy();
    KorvanCopy(const KorvanCopy&) = delete;
    KorvanCopy& operator=(const KorvanCopy&) = delete;

    QString dir() const { return dir_.path(); }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString programFile() const { return path(QStringLiteral("Korvan")); }
    QByteArray read(const QString& name) const; // empty when missing
    bool write(const QString& name, const QByteArray& bytes) const;

    // Added to the environment of the following starts.
    void setEnv(const QString& name, const QString& value);
    // Left out of the environment of the following starts.
    void unsetEnv(const QString& name) { unset_ << name; }
    // The following starts begin in `start` (as a launcher starts the
    // client, in the home folder), and the client then works in `working`:
    // the operation log is read from there.
    void startIn(const QString& start, const QString& working) {
        startDir_ = start;
        workDir_ = working;
    }
    QString workingFolder() const { return workDir_.isEmpty() ? dir() : workDir_; }
    // The following starts write their error output to a file of the copy's
    // folder, read back by errorOutput(), instead of the test's own.
    void captureErrorOutput() { captureErrors_ = true; }
    QString errorOutput() const { return QString::fromUtf8(read(QStringLiteral("stderr.txt"))); }

    // launch() starts the copy and returns once the process exists; start()
    // also waits for its main window and its first paint.
    bool launch(const QStringList& args);
    bool start(const QStringList& args);
    QProcess& process() { return *proc_; }

    // The process that the actions below address: the one started here, or
    // one adopted after it handed over to a new program file.
    qint64 pid() const;
    void adopt(qint64 pid) { adopted_ = pid; }
    // A process (other than those already ended) whose program file is this
    // copy's; 0 when there is none.
    qint64 findRunningCopy() const;
    // Ends the driven process: asks it to quit, kills it when it does not.
    void quit();

    // The main window as the X server has it, if it is mapped, and its X id
    // (0 when none is). Looked up anew for every action, so that a test sees
    // it if the window were ever replaced.
    std::optional<WindowInfo> windowInfo() const;
    unsigned long window() const;

    void click(QPoint at); // window coordinates
    // Clicks into a field, selects all of its text and types over it.
    void type(QPoint field, const QString& text);
    // The keyboard alone: gives the main window the keyboard focus, as a
    // window manager does for a new window; presses keys by their X names
    // ("Tab", "shift+Tab", "Return"); types text where the focus is.
    void focusWindow();
    void key(const QString& keys);
    void typeText(const QString& text);
    // What the screen shows of the main window's area.
    QImage grab(const QRect& area) const;

    // The operation log's lines without their time stamps.
    QStringList log() const;
    bool logHas(const QString& line) const { return log().contains(line); }
    // The message boxes journaled so far, "kind<TAB>text" each.
    QStringList notices() const;
    // The next message box journaled after those returned before; empty when
    // none came within timeoutMs.
    QString nextNotice(int timeoutMs = 20000);
    // Closes the open message box like a user would; false when none showed.
    bool dismissMessageBox(int timeoutMs = 10000);
    // The X window title of the box that dismissMessageBox closed last.
    const QString& lastMessageBoxTitle() const { return lastBoxTitle_; }
    // The addresses handed to xdg-open, in order.
    QStringList openedUrls() const;

private:
    QString lastBoxTitle_;
    QTemporaryDir dir_;
    QProcessEnvironment env_;
    QStringList unset_;
    std::unique_ptr<QProcess> proc_;
    qint64 adopted_ = 0;
    int noticesSeen_ = 0;
    bool captureErrors_ = false;
    QString startDir_, workDir_;
};

// The outside world of one end-to-end test: the KARU radio (the
// NetworkManager mock with the demo scene, made the process's system bus),
// the testbed with the given scene settings, and a copy of the client.
struct E2eWorld {
    explicit E2eWorld(const QStringList& testbedSettings);

    // Types the number and the password on the logon panel and clicks the
    // logon button.
    void logon(const QString& number, const QString& password);

    NmMock nm;
    std::unique_ptr<PortalTestbed> testbed;
    KorvanCopy client;
};

// The main() of an end-to-end test program: runs the tests on a session bus
// of their own, with the portal's test CA trusted (before any web engine
// starts) and an unlocked keyring for the remembered passwords. The keyring
// keeps its files under the private HOME's XDG_DATA_HOME; with
// dataHomeAfterwards false the tests then run without that variable, as a
// user's session usually does.
int RunE2eTests(int argc, char** argv, bool dataHomeAfterwards = true);

} // namespace korvan::test
