#include "services/CurlDownloader.h"

#include "core/Errors.h"
#include "services/CurlSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <chrono>

namespace korvan {

namespace {

using Clock = std::chrono::steady_clock;

// How long the transfer may wait for the network before the caller gets its
// progress call again (and with it a chance to handle window events).
constexpr int kProgressIntervalMs = 50;
constexpr long kMaxRedirects = 5;

struct Transfer {
    CURL* easy = nullptr;
    QSaveFile* file = nullptr;
    quint64 maxBytes = 0;
    quint64 written = 0;
    curl::ResponseHead head;
    quint64 received = 0;
    quint64 expected = 0;
    Clock::time_point lastByte = Clock::now();
    QString failure; // set by the write callback when it stops the transfer
};

size_t onHeader(char* data, size_t size, size_t count, void* transfer) {
    auto* t = static_cast<Transfer*>(transfer);
    t->lastByte = Clock::now();
    return curl::collectHeader(data, size, count, &t->head);
}

size_t onBody(char* data, size_t size, size_t count, void* transfer) {
    auto* t = static_cast<Transfer*>(transfer);
    t->lastByte = Clock::now();
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // Bodies of followed redirects never come here; any other answer but 2xx
    // is not the file, and there is no point in reading it.
    if (status < 200 || status > 299) {
        t->failure = QString::fromLatin1(t->head.statusLine);
        return CURL_WRITEFUNC_ERROR;
    }
    const auto bytes = static_cast<qint64>(size * count);
    curl_off_t announced = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if ((announced >= 0 && static_cast<quint64>(announced) > t->maxBytes) ||
        static_cast<quint64>(bytes) > t->maxBytes - t->written) {
        t->failure = curl::answerCapText(static_cast<qint64>(t->maxBytes));
        return CURL_WRITEFUNC_ERROR;
    }
    t->written += static_cast<quint64>(bytes);
    if (t->file->write(data, bytes) != bytes) {
        t->failure =
            QStringLiteral("Cannot write %1: %2")
                .arg(QDir::toNativeSeparators(t->file->fileName()), t->file->errorString());
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

// Only records libcurl's figures; the caller's callback runs outside libcurl.
int onTransferInfo(void* transfer, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(transfer);
    t->received = static_cast<quint64>(dlnow);
    t->expected = static_cast<quint64>(dltotal);
    return 0;
}

// A multi handle driving one easy handle, so that we get control back while
// the transfer waits for the network.
class MultiTransfer {
public:
    explicit MultiTransfer(CURL* easy) : easy_(easy), multi_(curl_multi_init()) {
        if (!multi_ || curl_multi_add_handle(multi_, easy_) != CURLM_OK)
            throw KorvanError(QStringLiteral("libcurl could not start the download"));
        added_ = true;
    }
    ~MultiTransfer() {
        if (added_)
            curl_multi_remove_handle(multi_, easy_);
        if (multi_)
            curl_multi_cleanup(multi_);
    }
    MultiTransfer(const MultiTransfer&) = delete;
    MultiTransfer& operator=(const MultiTransfer&) = delete;

    // One step; false once the transfer has ended.
    bool step() {
        int running = 0;
        check(curl_multi_perform(multi_, &running));
        return running > 0;
    }
    void wait(int ms) { check(curl_multi_poll(multi_, nullptr, 0, ms, nullptr)); }
    CURLcode result() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_)
                return msg->data.result;
        }
        return CURLE_OK;
    }

private:
    static void check(CURLMcode code) {
        if (code != CURLM_OK)
            throw KorvanError(QString::fromUtf8(curl_multi_strerror(code)));
    }

    CURL* easy_;
    CURLM* multi_;
    bool added_ = false;
};

} // namespace

void CurlDownloader::Download(const QString& url, const QString& path, const DownloadLimits& limits,
                              const Progress& progress) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.deadlineMs);
    const QString shownPath = QDir::toNativeSeparators(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        throw KorvanError(QStringLiteral("Cannot save %1: the folder %2 does not exist")
                              .arg(shownPath, QDir::toNativeSeparators(folder)));
    // QSaveFile writes beside the target under a unique temporary name and
    // removes that file when it is destroyed without a commit, so every way
    // out below but the last leaves the target as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw KorvanError(QStringLiteral("Cannot save %1: %2").arg(shownPath, file.errorString()));

    // Declared in the order that lets libcurl's handles go first: they may
    // still point at the error buffer and the transfer's state.
    char errorBuffer[CURL_ERROR_SIZE];
    Transfer transfer;
    transfer.file = &file;
    transfer.maxBytes = limits.maxBytes;
    curl::EasyHandle easy = curl::newEasy();
    transfer.easy = easy.get();
    curl::setCommonOptions(easy.get(), errorBuffer, limits_.connectMs);
    const QByteArray rawUrl = url.toUtf8();
    curl_easy_setopt(easy.get(), CURLOPT_URL, rawUrl.constData());
    curl_easy_setopt(easy.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &onTransferInfo);
    curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &transfer);

    const auto failed = [&](const QString& reason) {
        return KorvanError(QStringLiteral("Download of %1 failed: %2").arg(url, reason));
    };
    const auto stallLimit = std::chrono::milliseconds(limits_.stallMs);
    MultiTransfer multi(easy.get());
    while (multi.step()) {
        if (progress)
            progress(transfer.received, transfer.expected);
        const Clock::time_point now = Clock::now();
        if (now - transfer.lastByte >= stallLimit)
            throw failed(QStringLiteral("nothing received for %1 s")
                             .arg(QString::number(limits_.stallMs / 1000.0)));
        if (now >= deadline)
            throw failed(QStringLiteral("not done within its limit of %1 s")
                             .arg(QString::number(limits.deadlineMs / 1000.0)));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        multi.wait(static_cast<int>(std::min<qint64>(left.count() + 1, kProgressIntervalMs)));
    }
    const CURLcode result = multi.result();
    if (!transfer.failure.isEmpty())
        throw failed(transfer.failure);
    if (transfer.head.overCap)
        throw failed(curl::headCapText());
    if (result != CURLE_OK)
        throw failed(curl::errorText(result, errorBuffer));
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw failed(QString::fromLatin1(transfer.head.statusLine));
    if (progress)
        progress(transfer.received, transfer.expected);
    if (!file.commit())
        throw KorvanError(QStringLiteral("Cannot save %1: %2").arg(shownPath, file.errorString()));
}

} // namespace korvan
