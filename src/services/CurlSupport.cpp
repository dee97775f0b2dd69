#include "services/CurlSupport.h"

#include "core/Errors.h"

#include <mutex>

namespace korvan::curl {

EasyHandle newEasy() {
    static std::once_flag once;
    static CURLcode globalResult = CURLE_OK;
    std::call_once(once, [] { globalResult = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (globalResult != CURLE_OK)
        throw KorvanError(QStringLiteral("libcurl could not be set up: %1")
                              .arg(QString::fromUtf8(curl_easy_strerror(globalResult))));
    EasyHandle handle(curl_easy_init());
    if (!handle)
        throw KorvanError(QStringLiteral("libcurl could not create a transfer"));
    return handle;
}

void append(HeaderList& list, const QByteArray& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (!grown)
        throw KorvanError(QStringLiteral("Out of memory while building a request"));
    if (!list) // an existing list keeps its head; only the first line starts one
        list.reset(grown);
}

void setCommonOptions(CURL* handle, char (&errorBuffer)[CURL_ERROR_SIZE], long connectMs) {
    errorBuffer[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    // The connect limit covers the name lookup, which libcurl runs on a
    // thread of its own; but when the limit strikes during the lookup,
    // libcurl still waits for that thread to finish before the call
    // returns, however long the system's resolver takes (10 s and more
    // with a name server that never answers). Left to finish alone, the
    // thread frees what it holds itself.
    curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
}

bool tooLargeForLibcurl(CURLcode code) {
#if LIBCURL_VERSION_NUM >= 0x080600
    if (code == CURLE_TOO_LARGE)
        return true;
#endif
    return code == CURLE_OUT_OF_MEMORY;
}

QString errorText(CURLcode code, const char* errorBuffer) {
    if (tooLargeForLibcurl(code))
        return QStringLiteral("the answer is too large: a line of its head is longer than "
                              "libcurl takes (%1 bytes); the transfer was stopped")
            .arg(CURL_MAX_HTTP_HEADER);
    QByteArray text(errorBuffer);
    text = text.trimmed();
    if (text.isEmpty())
        text = curl_easy_strerror(code);
    return QString::fromUtf8(text);
}

namespace {
// The value of "Name: value" when the line's name is `name` (any case).
bool headerValue(const QByteArray& line, const QByteArray& name, QByteArray* value) {
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        qstrnicmp(line.constData(), name.constData(), name.size()) != 0)
        return false;
    *value = line.mid(name.size() + 1).trimmed();
    return true;
}
} // namespace

void ResponseHead::addLine(QByteArray line) {
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        const qsizetype counted = bytes;
        *this = ResponseHead();
        bytes = counted;
        statusLine = line;
        seen = true;
        return;
    }
    QByteArray value;
    if (headerValue(line, "Content-Type", &value))
        contentType = value;
    else if (headerValue(line, "Set-Cookie", &value))
        setCookies.append(value);
}

size_t collectHeader(char* data, size_t size, size_t count, void* target) {
    auto* head = static_cast<ResponseHead*>(target);
    const size_t bytes = size * count;
    head->bytes += static_cast<qsizetype>(bytes);
    if (head->bytes > kMaxHeadBytes) {
        head->overCap = true;
        return 0; // anything but `bytes` stops the transfer
    }
    head->addLine(QByteArray(data, static_cast<qsizetype>(bytes)));
    return bytes;
}

QString answerCapText(qint64 capBytes) {
    return QStringLiteral("the answer is larger than its cap of %1 bytes; the transfer was stopped")
        .arg(capBytes);
}

QString headCapText() {
    return QStringLiteral("the answer's head is larger than its cap of %1 bytes; the transfer "
                          "was stopped")
        .arg(kMaxHeadBytes);
}

} // namespace korvan::curl
