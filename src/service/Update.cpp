#include "service/Update.h"

#include "BuildInfo.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/EventPump.h"
#include "core/LogManagement.h"
#include "core/ModuleLoader.h"
#include "core/Notifier.h"
#include "platform/Downloader.h"
#include "platform/HttpClient.h"
#include "platform/Shell.h"
#include "service/UpdateStatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace korvan {

namespace {

const QString kDownloadName = QStringLiteral("Korvan.tmp");
const QString kScriptName = QStringLiteral("update.sh");

// Everything the script does is fixed here; only the process id and the
// time limit vary, so no path or address from outside ever becomes shell
// code. The old program holds a shared lock on its own file (PrepareProcess)
// from its start to its end, so the exclusive lock is the sign that it
// ended; a process id could be reused by another process and keep the wait
// going for good.
constexpr char kScript[] = R"sh(#!/bin/sh
# Korvan's update hand-over. The old program (process %1) holds a lock on its
# program file until it ends; then the verified download takes its place and
# is started. If it still runs after %2 s, the download is deleted and the
# update not applied. The script removes itself in every case.
me=$(basename -- "$0")
cd -- "$(dirname -- "$0")" || { rm -f -- "$0"; exit 1; }
say() {
    echo "update.sh: $*" >&2
    logger -t korvan-update -- "$*" 2>/dev/null || true
}
if [ -f Korvan.tmp ]; then
    flock -x -w %2 -E 75 Korvan true
    held=$?
    if [ "$held" -ne 0 ]; then
        if [ "$held" -eq 75 ]; then
            say "Korvan (process %1) still runs after %2 s; the update is not applied"
        else
            say "cannot lock Korvan (flock exit $held); the update is not applied"
        fi
        rm -f -- Korvan.tmp "$me"
        exit 1
    fi
    if ! { chmod 0755 Korvan.tmp && mv -f Korvan.tmp Korvan; }; then
        say "cannot put Korvan.tmp in place of Korvan; the update is not applied"
        rm -f -- Korvan.tmp
    fi
    ./Korvan </dev/null >/dev/null 2>&1 &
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
    return download(url, path, limits, nullptr);
}

bool Updater::download(const QString& url, const QString& path, const DownloadLimits& limits,
                       QString* error) {
    d_.progress.ShowProgress();
    d_.pump.processEvents();
    bool ok = true;
    const qint64 downloadStartMs = nowMs();
    try {
        d_.downloader.Download(url, path, limits, [&](quint64 received, quint64 expected) {
            CheckStartPace(received, downloadStartMs);
            d_.progress.SetProgressMaximum(expected);
            d_.progress.SetProgressValue(received);
            d_.pump.processEvents();
        });
    } catch (const std::exception& e) {
        ok = false;
        if (error)
            *error = errorText(e);
    }
    d_.progress.HideProgress();
    return ok;
}

Updater::HandOverResult Updater::HandOver(const QString& url) {
    const QString dir = QFileInfo(d_.programFile).absolutePath();
    const QString file = QDir(dir).filePath(kDownloadName);

    // Korvan.tmp and update.sh are written beside the program and run as
    // this user: in a folder another user may write to, either could be
    // swapped between the check and the run.
    const QString untrusted = UntrustedReason(d_.programFile, dir);
    if (!untrusted.isEmpty()) {
        WriteLog(QStringLiteral("准备客户端升级,exception:程序所在的文件夹不可信：%1（%2）")
                     .arg(dir, untrusted));
        return HandOverResult::Failed;
    }

    // The statement first: one that is not the maker's, or offers nothing
    // newer, ends the update before a byte of the file is fetched, and its
    // size bounds the download.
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

    // A download or a check that fails leaves nothing behind: a stray
    // Korvan.tmp must never be what a later script moves into place.
    QString error;
    if (!download(url, file, UpdateDownloadLimits(statement.size), &error)) {
        QFile::remove(file);
        WriteLog(QStringLiteral("下载客户端升级文件,exception:") + error);
        return HandOverResult::Failed;
    }
    try {
        VerifyUpdateFile(statement, file);
    } catch (const std::exception& e) {
        QFile::remove(file);
        WriteLog(QStringLiteral("校验客户端升级文件,exception:") + errorText(e));
        return HandOverResult::Failed;
    }

    const QString script = WriteUpdateScript(dir, d_.pid);
    d_.shell.RunScriptHidden(script, dir);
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
