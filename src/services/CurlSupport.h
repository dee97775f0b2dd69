#pragma once

// What the HTTP clients and the downloader share on top of libcurl: handle
// ownership, the options every transfer of ours carries, and the reading of
// an answer's head.

#include <QByteArray>
#include <QList>
#include <QString>
#include <curl/curl.h>
#include <memory>

namespace korvan::curl {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// A new easy handle; libcurl is set up on first use. Raises KorvanError when
// libcurl cannot give one.
EasyHandle newEasy();

// Appends one header line; raises KorvanError when out of memory.
void append(HeaderList& list, const QByteArray& line);

// Options every transfer of ours carries: no signals (the window's thread
// must not be interrupted), http and https only, no proxy from the
// environment (the client never used one), the connect limit, and an error
// buffer for the reason. TLS verification stays as libcurl sets it: on.
void setCommonOptions(CURL* handle, char (&errorBuffer)[CURL_ERROR_SIZE], long connectMs);

// Whether a failed transfer was stopped by libcurl's own limit on one head
// line (CURL_MAX_HTTP_HEADER): libcurl reports that as running out of memory
// (CURLE_OUT_OF_MEMORY; CURLE_TOO_LARGE from 8.6), which is what a 1 MB
// Location or cookie from a hostile server brings about, never a real
// shortage of memory.
bool tooLargeForLibcurl(CURLcode code);

// The reason of a failed transfer: libcurl's error buffer, or the code's
// text when the buffer stayed empty; an answer too large for libcurl is
// named as such.
QString errorText(CURLcode code, const char* errorBuffer);

// The most bytes of head lines one transfer takes in, interim answers and
// followed redirects included: an answer is capped in its head as in its
// body. Ours are a few hundred bytes.
inline constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// The head of the final answer. Interim answers (100 Continue and the like)
// start a new head, so what is left after the transfer is the last one.
struct ResponseHead {
    QByteArray statusLine; // without the line end
    QByteArray contentType;
    QList<QByteArray> setCookies;
    bool seen = false;
    qsizetype bytes = 0;  // head bytes of the whole transfer so far
    bool overCap = false; // past kMaxHeadBytes: the transfer was stopped

    void addLine(QByteArray line);
};

// CURLOPT_HEADERFUNCTION for a ResponseHead given as CURLOPT_HEADERDATA.
// Stops the transfer once the heads pass kMaxHeadBytes.
size_t collectHeader(char* data, size_t size, size_t count, void* head);

// The reasons of a transfer stopped at a cap, naming the cap.
QString answerCapText(qint64 capBytes);
QString headCapText();

} // namespace korvan::curl
