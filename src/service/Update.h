#pragma once

#include "platform/Downloader.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVersionNumber>
#include <functional>
#include <optional>

namespace korvan {

class Clock;
class EventPump;
class HttpClient;
class Notifier;
class Shell;
class UpdateVerifier;

// The most the update-info page may hold: one download URL.
inline constexpr qsizetype kUpdateInfoCap = 4 * 1024;

// The limits of the program file's download: exactly the size its signed
// statement states, within a minute plus one second for every 64 KB (a
// slow hotspot still makes it; a server that drips does not hold the
// update for long).
DownloadLimits UpdateDownloadLimits(quint64 statedBytes);

// The start's update as a whole (the information, the statement and the
// download) within this, so that the window shows in a bounded time; past
// it the download goes on only while the file has arrived at
// kStartUpdateUsefulRate or better since it began, its first
// kStartUpdateGraceMs not counted (the rate its own limit allows for), and is
// otherwise given up.
inline constexpr int kStartUpdateLimitMs = 30000;
inline constexpr quint64 kStartUpdateUsefulRate = 64 * 1024; // bytes a second
inline constexpr int kStartUpdateGraceMs = 2000;

// Asks the update host at url for the download URL of a newer client. Puts
// the update settings on IdHTTP1 first; they stay there for its later
// requests. The whole body, as UTF-8, is the URL; "" means none. A failure
// is logged and gives "".
QString GetUpdateUrl(HttpClient& IdHTTP1, const QString& url);

// How long the hand-over script waits for the old program to end.
inline constexpr int kHandOverWaitS = 30;

// The hand-over script. It is run with three arguments, which it only ever
// uses as quoted data: the running lock (RunningLockFile) that the old
// program holds until it ends, the folder that program worked in, and how
// many arguments it was started with. It waits (at most waitLimitS) for the
// lock, then starts the program of its own folder again in that working
// folder with that many arguments; that start moves the staged set into
// place (RollForwardAtStart) and runs the new program. When the lock does
// not come free in time it deletes the staged set, leaves the reason in
// update-failed beside itself for the restarted program (TakeHandOverFailure),
// says it on stderr and in the system log, and starts the old program all
// the same. Without a staged set it only removes itself, as it does at its
// end in every case. Built from constants, pid (for its messages) and the
// limit alone. Raises KorvanError for a pid that is not a process id or a
// limit below 1 s.
QString BuildUpdateScript(qint64 pid, int waitLimitS = kHandOverWaitS);

// Writes the script as <dir>/update.sh, mode 0755, replacing any earlier
// one all at once. Returns its path; raises KorvanError when it cannot.
QString WriteUpdateScript(const QString& dir, qint64 pid, int waitLimitS = kHandOverWaitS);

// The arguments update.sh is run with (see BuildUpdateScript).
QStringList UpdateScriptArguments(const QString& runningLock, const QString& workingDir,
                                  int argumentCount);

// What the hand-over script left in programDir when it gave up, as the
// sentence to show the user; the file is removed. Empty when there is none
// (or it is not this user's to trust).
QString TakeHandOverFailure(const QString& programDir);

// The settings panel's progress bar.
class UpdateProgressView {
public:
    virtual ~UpdateProgressView() = default;
    virtual void ShowProgress() = 0;
    virtual void HideProgress() = 0;
    virtual void SetProgressMaximum(quint64 maximum) = 0;
    virtual void SetProgressValue(quint64 value) = 0;
};

struct UpdaterDeps {
    HttpClient& IdHTTP1;
    Downloader& downloader;
    const UpdateVerifier& verifier;
    Shell& shell;
    EventPump& pump;
    Notifier& notifier;
    UpdateProgressView& progress;
    QString programFile; // absolute path of the running program
    qint64 pid = 0;      // this process
    std::function<void()> quit;
    QString updateInfoUrl;
    QVersionNumber currentVersion; // empty: this build's version
    // The program file belongs to the system's package manager, which alone
    // replaces it: an offered update is logged and never downloaded.
    bool packageManaged = false;
    // Measures the start's update against kStartUpdateLimitMs; null: the
    // system's monotonic clock.
    const Clock* clock = nullptr;
    // How the new program is started: in this process's working folder, with
    // as many arguments as it had.
    QString workingDir;
    int argumentCount = 0;
    // The lock this process holds until it ends (RunningLockFile); without
    // it the hand-over could not tell when to go on, and is not made.
    QString runningLock;
};

// The self-update: the check at start-up and the settings panel's button.
// The maker's signed statement is fetched and verified first (signature,
// newer version); only then are the program and its modules downloaded into
// the staging folder beside the program (UpdateStaging), each exactly its
// stated number of bytes and checked against its stated size and SHA-256,
// the set marked complete, and handed to update.sh, which has the next start
// put it in place once this process has ended.
class Updater {
public:
    explicit Updater(UpdaterDeps deps);

    // True when it handed over (the quit callback has run and the caller
    // must not go on starting up). Never raises.
    bool UpdateAtStartup();

    // The update button. Tells the user when there is nothing newer (no
    // offer, or a signed offer of this version or an older one), or
    // that the package manager updates a package-managed copy; errors of the
    // hand-over (the script cannot be written) reach the caller. A press
    // while an update runs does nothing.
    void ImageUpdateClick();

    // Downloads url to path within limits with the progress bar shown,
    // keeping the window alive between progress reports. False on any
    // failure.
    bool DownloadFile(const QString& url, const QString& path, const DownloadLimits& limits);

    bool Busy() const { return busy_; }

private:
    // True, after logging it, when the offer at url must be left to the
    // package manager.
    bool LeftToPackageManager(const QString& url) const;
    // done and total: bytes of the set before this file and in all, for the
    // progress bar (total 0: this file's own).
    bool download(const QString& url, const QString& path, const DownloadLimits& limits,
                  QString* error, quint64 done = 0, quint64 total = 0);
    enum class HandOverResult { HandedOver, NotNewer, Failed };
    HandOverResult HandOver(const QString& url);
    qint64 nowMs() const;
    // Raises KorvanError when the start's update is past kStartUpdateLimitMs
    // and the download, begun at downloadStartMs, is slower than useful.
    void CheckStartPace(quint64 received, qint64 downloadStartMs) const;

    UpdaterDeps d_;
    bool busy_ = false;
    QElapsedTimer elapsed_;
    std::optional<qint64> startUpdateFromMs_; // set while the start's update runs
};

} // namespace korvan
