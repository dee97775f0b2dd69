#include "services/CurlHttpClient.h"

#include "core/Errors.h"
#include "services/CurlSupport.h"
#include "services/HttpCookieJar.h"

#include <QUrl>
#include <ctime>

namespace korvan {

struct CurlHttpClient::Handle {
    // Outlives the easy handle, which keeps pointing at it between requests.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl::EasyHandle easy = curl::newEasy();
    HttpCookieJar cookies;
};

namespace {

// host[:port] exactly as the URL writes it, which is what the Host header
// carries (libcurl would drop a default port and normalise the name).
QByteArray authorityAsWritten(const QByteArray& url) {
    const qsizetype scheme = url.indexOf("://");
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = start;
    while (end < url.size() && url[end] != '/' && url[end] != '?' && url[end] != '#')
        ++end;
    const QByteArray authority = url.mid(start, end - start);
    return authority.mid(authority.lastIndexOf('@') + 1);
}

// "Name: value"; with no value "Name:", which libcurl takes as "do not send
// your own Name header" and leaves out of the request.
QByteArray headerLine(const QByteArray& name, const QByteArray& value) {
    return value.isEmpty() ? name + ':' : name + ": " + value;
}

// The answer's body as it comes in, never more than its cap.
struct CappedBody {
    CURL* easy = nullptr;
    QByteArray* bytes = nullptr;
    qsizetype cap = 0;
    bool over = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<CappedBody*>(target);
    const auto bytes = static_cast<qsizetype>(size * count);
    // An announced length past the cap ends the transfer before its first
    // byte is kept.
    curl_off_t announced = -1;
    curl_easy_getinfo(body->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > body->cap || bytes > body->cap - body->bytes->size()) {
        body->over = true;
        return CURL_WRITEFUNC_ERROR;
    }
    body->bytes->append(data, bytes);
    return static_cast<size_t>(bytes);
}

} // namespace

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Limits{}) {}

CurlHttpClient::CurlHttpClient(Limits limits)
    : limits_(limits), handle_(std::make_unique<Handle>()) {}

CurlHttpClient::~CurlHttpClient() = default;

HttpResponse CurlHttpClient::Get(const QString& url, qsizetype answerCap) {
    return perform(url, nullptr, answerCap);
}

HttpResponse CurlHttpClient::Post(const QString& url, const QByteArray& body, qsizetype answerCap) {
    return perform(url, &body, answerCap);
}

HttpResponse CurlHttpClient::perform(const QString& url, const QByteArray* body,
                                     qsizetype answerCap) {
    CURL* easy = handle_->easy.get();
    // A reset keeps the open connection and the name cache; everything of the
    // previous request is set afresh below.
    curl_easy_reset(easy);
    curl::setCommonOptions(easy, handle_->errorBuffer, limits_.connectMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.requestMs));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);

    const QByteArray rawUrl = url.toUtf8();
    const QUrl parsedUrl(url);
    curl_easy_setopt(easy, CURLOPT_URL, rawUrl.constData());

    const bool post = body != nullptr;
    const bool http10 = post && !settings_.keepOrigProtocol;
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);

    // The header list is the whole head after the request line, in our
    // order. An entry with nothing after the colon only stops libcurl from
    // adding that header itself; the empty Host entry comes first so that
    // libcurl drops its own Host line and ours stays where it is listed.
    QByteArray connection = settings_.connection;
    if (connection.isEmpty() && http10)
        connection = "keep-alive";
    const QByteArray acceptEncoding = settings_.acceptEncoding.isEmpty()
                                          ? QByteArray("identity")
                                          : settings_.acceptEncoding + ", identity";
    const QByteArray cookie = handle_->cookies.headerFor(parsedUrl, std::time(nullptr));
    curl::HeaderList headers;
    curl::append(headers, "Host:");
    if (!connection.isEmpty())
        curl::append(headers, headerLine("Connection", connection));
    // The client trims the content type it is given ("...-urlencoded " goes
    // out without the blank); with none, posts carry no Content-Type at all.
    curl::append(headers, headerLine("Content-Type", settings_.contentType.trimmed()));
    if (post)
        curl::append(headers, headerLine("Content-Length", QByteArray::number(body->size())));
    curl::append(headers, headerLine("Host", authorityAsWritten(rawUrl)));
    curl::append(headers, headerLine("Accept", settings_.accept));
    curl::append(headers, headerLine("Accept-Encoding", acceptEncoding));
    curl::append(headers, headerLine("User-Agent", settings_.userAgent));
    if (!cookie.isEmpty())
        curl::append(headers, headerLine("Cookie", cookie));
    curl::append(headers, "Expect:");
    curl::append(headers, "Transfer-Encoding:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    if (post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->constData());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    curl::ResponseHead head;
    HttpResponse response;
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &curl::collectHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &head);
    CappedBody capped{easy, &response.body, answerCap, false};
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &capped);

    const CURLcode result = curl_easy_perform(easy);
    // An answer refused for its size leaves nothing behind, not even its
    // cookies: a flood of Set-Cookie lines must not grow every later request.
    if (capped.over)
        throw AnswerTooLarge(curl::answerCapText(answerCap));
    if (head.overCap)
        throw AnswerTooLarge(curl::headCapText());
    if (curl::tooLargeForLibcurl(result))
        throw AnswerTooLarge(curl::errorText(result, handle_->errorBuffer));
    // Cookies count whatever the status, as a redirect or an error page may
    // set them too.
    const std::time_t now = std::time(nullptr);
    for (const QByteArray& setCookie : head.setCookies)
        handle_->cookies.store(parsedUrl, setCookie, now);
    if (result != CURLE_OK)
        throw KorvanError(curl::errorText(result, handle_->errorBuffer));

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw KorvanError(QString::fromLatin1(head.statusLine));
    response.status = static_cast<int>(status);
    response.statusLine = head.statusLine;
    response.contentType = head.contentType;
    return response;
}

} // namespace korvan
