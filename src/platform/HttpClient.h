#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <QString>

namespace korvan {

// What a named client puts on its requests beyond the request line. The
// settings stay on the client from call to call: the update check leaves
// its own on the shared client, and the feedback post goes out with them.
struct HttpRequestSettings {
    // Sent on every request once set, GETs included; empty: no header.
    QByteArray contentType;
    // Sent on every request once set; HTTP/1.0 posts send "keep-alive"
    // even when it is empty.
    QByteArray connection;
    // The client appends ", identity"; empty sends "identity" alone.
    QByteArray acceptEncoding;
    // Posts keep HTTP/1.1; without it they go out as HTTP/1.0.
    bool keepOrigProtocol = false;
    QByteArray accept = "text/html, */*";
    QByteArray userAgent = "Mozilla/3.0 (compatible; Indy Library)";
};

struct HttpResponse {
    int status = 0;
    // "HTTP/1.1 200 OK", without the line end.
    QByteArray statusLine;
    // The Content-Type header's value as the server sent it; empty if none.
    QByteArray contentType;
    QByteArray body;
};

// An answer that went past the cap its request set. The transfer was
// stopped there: nothing beyond the cap was read into memory.
class AnswerTooLarge : public KorvanError {
public:
    using KorvanError::KorvanError;
};

// One named HTTP client of the window (IdHTTP1, IdHTTPAD, IdHTTPData). It
// keeps the cookies its answers set for the whole run, never follows a
// redirect, and puts its headers on the wire in one fixed order:
//   [Connection] [Content-Type] [Content-Length] Host Accept Accept-Encoding
//   User-Agent [Cookie]
// Every call blocks the calling thread, within the client's time limits.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    virtual HttpRequestSettings& settings() = 0;

    // Both return only for a 2xx answer read whole. They raise KorvanError
    // on a transport failure or a time limit (with the reason), and on any
    // other status, a redirect included, with the answer's status line as
    // the message. Every answer is held in memory, so every request says
    // how large its answer's body may be: past answerCap bytes the transfer
    // stops at once and the call raises AnswerTooLarge naming the cap. The
    // caps of the maker's requests are defined beside each request.
    virtual HttpResponse Get(const QString& url, qsizetype answerCap) = 0;
    virtual HttpResponse Post(const QString& url, const QByteArray& body, qsizetype answerCap) = 0;
};

} // namespace korvan
