#include "service/Update.h"

#include "BuildInfo.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/EventPump.h"
#include "core/LogManagement.h"
#include "core/ModuleLoader.h"
#include "core/Notifier.h"
#include "core/ProcessGuard.h"
#include "platform/Downloader.h"
#include "platform/HttpClient.h"
#include "platform/Shell.h"
#include "service/UpdateStaging.h"
#include "service/UpdateStatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>

namespace korvan {

namespace {

const QString kScriptName = QStringLiteral("update.sh");
const QString kFailureName = QStringLiteral("update-failed");
// What versions before the staged set downloaded; never used now.
const QString kOldDownloadName = QStringLiteral("Korvan.tmp");

// Everything the script does is fixed here; only the process id and the
// time limit vary. The lock file, the working folder and the argument count
// arrive as its arguments and are only ever expanded in double quotes (the
// count only after it is checked to be digits), so no path from outside
// ever becomes shell code. The old program holds the running lock, in the
// user's own folder, from its start to its end, so getting it exclusively is
// the sign that it ended; no other user can open the file to hold it up.
constexpr char kScript[] = R"sh(#!/bin/sh
# Korvan's update hand-over. The old program (process %1) holds the lock
# file "$1" until it ends; then the program is started again, in the folder
# "$2" it worked in, with as many arguments ("$3") as it had: that start puts
# the verified set staged in Korvan.update in place and runs the new
# program. If the old program still runs after %2 s, the staged set is
# deleted, the reason left in update-failed and the old program started
# again. The script removes itself in every case.
lock=$1
work=$2
count=$3
case $count in
    '' | *[!0-9]*) count=0 ;;
esac
if [ "${#count}" -gt 4 ]; then
    count=0
fi
here=$(cd -- "$(dirname -- "$0")" && pwd -P) || exit 1
me=$here/$(basename -- "$0")
cd -- "$here" || exit 1
say() {
    echo "update.sh: $*" >&2
    logger -t korvan-update -- "$*" 2>/dev/null || true
}
start() (
    set --
    i=0
    while [ "$i" -lt "$count" ]; do
        set -- "$@" korvan
        i=$((i + 1))
    done
    cd -- "$work" 2>/dev/null || cd -- "$here" || exit 1
    "$here/Korvan" "$@" </dev/null >/dev/null 2>&1 &
)
if [ -d Korvan.update ]; then
    flock -x -w %2 -E 75 9 9<"$lock"
    held=$?
    if [ "$held" -ne 0 ]; then
        if [ "$held" -eq 75 ]; then
            say "Korvan (process %1) still runs after %2 s; the update is not applied"
            reason="timeout %1 %2"
        else
            say "cannot lock $lock (exit $held); the update is not applied"
            reason="lock $held"
        fi
        rm -rf -- Korvan.update
        printf '%s\n' "$reason" >update-failed
    fi
    start
fi
rm -f -- "$me"
)sh";

// Marks an update as running for the length of a scope.
class BusyScope {
public:
    explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyScope() { flag_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
};

} // namespace

QString GetUpdateUrl(HttpClient& IdHTTP1, const QString& url) {
    HttpRequestSettings& s = IdHTTP1.settings();
    s.contentType = QByteArrayLiteral("application/x-www-form-urlencoded");
    s.acceptEncoding = QByteArrayLiteral("utf-8");
    s.connection = QByteArrayLiteral("keep-alive");
    s.keepOrigProtocol = true;
    try {
        return QString::fromUtf8(IdHTTP1.Get(url, kUpdateInfoCap).body);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("读取客户端升级信息,exception:") + errorText(e));
        return {};
    }
}

QString BuildUpdateScript(qint64 pid, int waitLimitS) {
    if (pid <= 0)
        throw KorvanError(QStringLiteral("无效的进程号%1").arg(pid));
    if (waitLimitS <= 0)
        throw KorvanError(QStringLiteral("无效的等待时限%1").arg(waitLimitS));
    return QString::fromLatin1(kScript).arg(pid).arg(waitLimitS);
}

QString WriteUpdateScript(const QString& dir, qint64 pid, int waitLimitS) {
    const QString path = QDir(dir).filePath(kScriptName);
    const QByteArray text = BuildUpdateScript(pid, waitLimitS).toLatin1();
    QSaveFile file(path);
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                      QFileDevice::ExeOther;
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() ||
        !file.setPermissions(mode) || !file.commit())
        throw KorvanError(QStringLiteral("Unable to write to ") + path);
    return path;
}

QStringList UpdateScriptArguments(const QString& runningLock, const QString& workingDir,
                                  int argumentCount) {
    return {runningLock, workingDir, QString::number(std::max(argumentCount, 0))};
}

QString TakeHandOverFailure(const QString& programDir) {
    const QString path = QDir(programDir).filePath(kFailureName);
    if (!QFileInfo::exists(path))
        return {};
    QFile file(path);
    // A line from the script: a few words and numbers.
    const QByteArray line =
        UntrustedReason(path, programDir).isEmpty() && file.open(QIODevice::ReadOnly)
            ? file.read(256).trimmed()
            : QByteArray();
    file.close();
    QFile::remove(path);
    const QList<QByteArray> words = line.split(' ');
    const auto number = [&words](int i) {
        bool ok = false;
        const qint64 n = words.size() > i ? words[i].toLongLong(&ok) : 0;
        return ok ? QString::number(n) : QStringLiteral("?");
    };
    QString why;
    if (words[0] == "timeout")
        why = QStringLiteral("旧的程序（进程 %1）在%2秒内没有结束").arg(number(1), number(2));
    else if (words[0] == "lock")
        why = QStringLiteral("无法锁定运行锁（退出码 %1）").arg(number(1));
    else
        why = QStringLiteral("升级脚本没有完成");
    return QStringLiteral("自动升级没有完成：%1，已重新启动原来的程序").arg(why);
}

Updater::Updater(UpdaterDeps deps) : d_(std::move(deps)) {
    if (d_.currentVersion.isNull())
        d_.currentVersion = QVersionNumber::fromString(QLatin1String(build::Version));
    elapsed_.start();
}

qint64 Updater::nowMs() const {
    return d_.clock ? d_.clock->monotonicMs() : elapsed_.elapsed();
}

void Updater::CheckStartPace(quint64 received, qint64 downloadStartMs) const {
    if (!startUpdateFromMs_)
        return;
    const qint64 now = nowMs();
    if (now - *startUpdateFromMs_ < kStartUpdateLimitMs)
        return;
    // The connection's first seconds are not held against it.
    const qint64 downloadMs = now - downloadStartMs;
    const qint64 countedMs = std::max<qint64>(downloadMs - kStartUpdateGraceMs, 0);
    if (received * 1000 >= kStartUpdateUsefulRate * quint64(countedMs))
        return;
    throw KorvanError(QStringLiteral("the update arrives too slowly to hold up the start: %1 bytes "
                                     "in %2 s, past the start's limit of %3 s")
                          .arg(received)
                          .arg(QString::number(downloadMs / 1000.0, 'f', 1))
                          .arg(kStartUpdateLimitMs / 1000));
}

DownloadLimits UpdateDownloadLimits(quint64 statedBytes) {
    const quint64 seconds = 60 + statedBytes / (64 * 1024);
    return DownloadLimits{statedBytes, static_cast<int>(seconds * 1000)};
}

bool Updater::DownloadFile(const QString& url, const QString& path, const DownloadLimits& limits) {
    d_.progress.ShowProgress();
    d_.pump.processEvents();
    const bool ok = download(url, path, limits, nullptr);
    d_.progress.HideProgress();
    return ok;
}

bool Updater::download(const QString& url, const QString& path, const DownloadLimits& limits,
                       QString* error, quint64 done, quint64 total) {
    bool ok = true;
    const qint64 downloadStartMs = nowMs();
    try {
        d_.downloader.Download(url, path, limits, [&](quint64 received, quint64 expected) {
            CheckStartPace(received, downloadStartMs);
            d_.progress.SetProgressMaximum(total ? total : expected);
            d_.progress.SetProgressValue(done + received);
            d_.pump.processEvents();
        });
    } catch (const std::exception& e) {
        ok = false;
        if (error)
            *error = errorText(e);
    }
    return ok;
}

namespace {

// Where a file of the set is fetched: the offer is the program's address;
// each module lies beside it. The names are fixed plain names, so the
// address stays on the offer's host and in its folder.
QString SetFileUrl(const QString& offer, const QString& name) {
    if (name == UpdateSetNames().constFirst())
        return offer;
    return QUrl(offer).resolved(QUrl(name)).toString(QUrl::FullyEncoded);
}

} // namespace

Updater::HandOverResult Updater::HandOver(const QString& url) {
    const QString dir = QFileInfo(d_.programFile).absolutePath();

    // The staged set and update.sh are written beside the program and run
    // as this user: in a folder another user may write to, either could be
    // swapped between the check and the run.
    const QString untrusted = UntrustedReason(d_.programFile, dir);
    if (!untrusted.isEmpty()) {
        WriteLog(QStringLiteral("准备客户端升级,exception:程序所在的文件夹不可信：%1（%2）")
                     .arg(dir, untrusted));
        return HandOverResult::Failed;
    }
    // The script knows that this process ended by the lock it holds.
    const QString lockProblem = RunningLockProblem(d_.runningLock);
    if (!lockProblem.isEmpty()) {
        WriteLog(QStringLiteral("准备客户端升级,exception:") + lockProblem);
        return HandOverResult::Failed;
    }

    // The statement first: one that is not the maker's, or offers nothing
    // newer, ends the update before a byte of any file is fetched, and its
    // sizes bound the downloads.
    UpdateStatement statement;
    try {
        const QByteArray bytes =
            d_.IdHTTP1.Get(url + QStringLiteral(".sig"), kUpdateStatementCap).body;
        statement = VerifyUpdateStatement(bytes, d_.verifier, d_.currentVersion);
    } catch (const UpdateNotNewer& e) {
        WriteLog(QStringLiteral("校验客户端升级文件,exception:") + errorText(e));
        return HandOverResult::NotNewer;
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("校验客户端升级文件,exception:") + errorText(e));
        return HandOverResult::Failed;
    }

    // A download or a check that fails leaves nothing staged: only a set
    // that is whole and verified is ever marked for the next start.
    try {
        PrepareStagingFolder(dir);
    } catch (const std::exception& e) {
        DiscardStagedSet(dir);
        WriteLog(QStringLiteral("准备客户端升级,exception:") + errorText(e));
        return HandOverResult::Failed;
    }
    quint64 total = 0;
    for (const UpdateFile& f : statement.files)
        total += f.size;
    {
        // One progress bar for the whole set.
        d_.progress.ShowProgress();
        d_.pump.processEvents();
        struct HideAtEnd {
            UpdateProgressView& bar;
            ~HideAtEnd() { bar.HideProgress(); }
        } hideAtEnd{d_.progress};
        quint64 done = 0;
        for (const UpdateFile& f : statement.files) {
            const QString path = StagedFile(dir, f.name);
            QString error;
            if (!download(SetFileUrl(url, f.name), path, UpdateDownloadLimits(f.size), &error, done,
                          total)) {
                DiscardStagedSet(dir);
                WriteLog(QStringLiteral("下载客户端升级文件,exception:%1：%2").arg(f.name, error));
                return HandOverResult::Failed;
            }
            try {
                VerifyUpdateFile(f, path);
            } catch (const std::exception& e) {
                DiscardStagedSet(dir);
                WriteLog(QStringLiteral("校验客户端升级文件,exception:") + errorText(e));
                return HandOverResult::Failed;
            }
            done += f.size;
        }
    }
    try {
        MarkStagedSetComplete(dir);
    } catch (const std::exception& e) {
        DiscardStagedSet(dir);
        WriteLog(QStringLiteral("准备客户端升级,exception:") + errorText(e));
        return HandOverResult::Failed;
    }
    QFile::remove(QDir(dir).filePath(kOldDownloadName));

    QString script;
    try {
        script = WriteUpdateScript(dir, d_.pid);
    } catch (...) {
        // Not handed over: the set must not be put in place behind the
        // user's back at the next start.
        DiscardStagedSet(dir);
        throw;
    }
    d_.shell.RunScriptHidden(
        script, dir, UpdateScriptArguments(d_.runningLock, d_.workingDir, d_.argumentCount));
    if (d_.quit)
        d_.quit();
    return HandOverResult::HandedOver;
}

bool Updater::LeftToPackageManager(const QString& url) const {
    if (!d_.packageManaged)
        return false;
    WriteLog(QStringLiteral("客户端由软件包管理器安装,不自行升级:") + url);
    return true;
}

bool Updater::UpdateAtStartup() {
    if (busy_)
        return false;
    BusyScope busy(busy_);
    startUpdateFromMs_ = nowMs();
    struct EndOfStart {
        std::optional<qint64>& from;
        ~EndOfStart() { from.reset(); }
    } endOfStart{startUpdateFromMs_};
    try {
        const QString url = GetUpdateUrl(d_.IdHTTP1, d_.updateInfoUrl);
        if (url.isEmpty() || LeftToPackageManager(url))
            return false;
        WriteLog(QStringLiteral("=== 自动升级开始 ==="));
        return HandOver(url) == HandOverResult::HandedOver;
    } catch (const std::exception&) {
        // Start-up goes on as if there were no update.
        return false;
    }
}

void Updater::ImageUpdateClick() {
    // The download keeps the window alive, so the button can be pressed
    // again while it runs; one update at a time.
    if (busy_)
        return;
    BusyScope busy(busy_);
    const QString url = GetUpdateUrl(d_.IdHTTP1, d_.updateInfoUrl);
    if (url.isEmpty()) {
        d_.notifier.warn(QStringLiteral("当前为最新版！"));
        return;
    }
    if (LeftToPackageManager(url)) {
        d_.notifier.warn(QStringLiteral("发现新版本，请用系统的软件包管理器升级！"));
        return;
    }
    // A signed offer of this version or an older one is no update either.
    if (HandOver(url) == HandOverResult::NotNewer)
        d_.notifier.warn(QStringLiteral("当前为最新版！"));
}

} // namespace korvan
