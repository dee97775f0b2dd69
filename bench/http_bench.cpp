// The time a named HTTP client holds the window's thread, per request kind,
// against a local server that answers at once, next to the same request
// bytes sent through a bare libcurl easy request (no jar, no header
// building, no answer bookkeeping): the difference is what our client costs
// on top of libcurl.
//   cold   a new client for each request: handle set-up and a new connection
//   warm   one client for the run: the connection is reused
// The bench checks that both send the same bytes before it measures.
// Usage (under scripts/test-env): build/bench/http_bench [runs]   (default 50)

#include "services/CurlHttpClient.h"
#include "support/CaptureServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <curl/curl.h>
#include <functional>
#include <memory>
#include <vector>

using namespace korvan;
using korvan::test::CaptureServer;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Kind {
    const char* name;
    HttpRequestSettings settings;
    const char* path;
    QByteArray body; // null: a GET
    bool http10;
    // The head after the request line as the bare request lists it.
    std::vector<QByteArray> headers;
};

// The empty Host entry first, then `first`, then the real Host in its place
// and the headers every request carries.
std::vector<QByteArray> head(const QByteArray& host, std::vector<QByteArray> first,
                             const QByteArray& acceptEncoding) {
    std::vector<QByteArray> lines{"Host:"};
    lines.insert(lines.end(), first.begin(), first.end());
    for (const QByteArray& line :
         {"Host: " + host, QByteArray("Accept: text/html, */*"),
          "Accept-Encoding: " + acceptEncoding,
          QByteArray("User-Agent: Mozilla/3.0 (compatible; Indy Library)")})
        lines.push_back(line);
    return lines;
}

std::vector<Kind> kinds(const QByteArray& host) {
    const QByteArray form = "Content-Type: application/x-www-form-urlencoded";
    const QByteArray keepAlive = "Connection: keep-alive";
    auto length = [](const QByteArray& body) {
        return "Content-Length: " + QByteArray::number(body.size());
    };
    HttpRequestSettings usage;
    usage.contentType = "application/x-www-form-urlencoded";
    HttpRequestSettings update = usage;
    update.acceptEncoding = "utf-8";
    update.connection = "keep-alive";
    update.keepOrigProtocol = true;
    const QByteArray report = "<?xml version=\"1.0\"%20encoding=\"utf-8\"?%3E%20%3CreqInfo%3E"
                              "%3Creq%3E%3Ccid%3E%7B0%7D%3C/cid%3E%3C/req%3E%3C/reqInfo%3E";
    const QByteArray feedback = "xmlData=%3C?xml%20version=\"1.0\"%20encoding=\"utf-8\"?%3E"
                                "%20%20%20%3CreqInfo%3E%3Ccontent%3Egood%3C/content%3E";
    return {
        {"ad_get", HttpRequestSettings{}, "/pcgg/", {}, false, head(host, {}, "identity")},
        {"usage_post", usage, "/quillpost/gather", report, true,
         head(host, {keepAlive, form, length(report)}, "identity")},
        {"update_get",
         update,
         "/d/wlan1.htm",
         {},
         false,
         head(host, {keepAlive, form}, "utf-8, identity")},
        {"feedback_post", update, "/quillpost/feedback", feedback, false,
         head(host, {keepAlive, form, length(feedback)}, "utf-8, identity")},
    };
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The same request with nothing of ours around it.
class BareCurl {
public:
    BareCurl(const Kind& kind, const QByteArray& url) : kind_(kind), url_(url) {
        for (const QByteArray& h : kind.headers)
            headers_ = curl_slist_append(headers_, h.constData());
    }
    ~BareCurl() {
        curl_easy_cleanup(easy_);
        curl_slist_free_all(headers_);
    }
    BareCurl(const BareCurl&) = delete;
    BareCurl& operator=(const BareCurl&) = delete;

    bool run() {
        if (!easy_)
            easy_ = curl_easy_init();
        curl_easy_setopt(easy_, CURLOPT_URL, url_.constData());
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION,
                         kind_.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
        if (!kind_.body.isNull()) {
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, kind_.body.constData());
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(kind_.body.size()));
        }
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &discard);
        long status = 0;
        return curl_easy_perform(easy_) == CURLE_OK &&
               curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
               status == 200;
    }

private:
    const Kind& kind_;
    QByteArray url_;
    curl_slist* headers_ = nullptr;
    CURL* easy_ = nullptr;
};

// Larger than any answer the bench's server sends.
constexpr qsizetype kMaxAnswer = 1024 * 1024;

bool runOurs(CurlHttpClient& client, const Kind& kind, const QString& url) {
    try {
        if (kind.body.isNull())
            client.Get(url, kMaxAnswer);
        else
            client.Post(url, kind.body, kMaxAnswer);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kind.name, e.what());
        return false;
    }
}

double timeMs(const std::function<bool()>& request, bool* ok) {
    QElapsedTimer t;
    t.start();
    *ok = request() && *ok;
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    CaptureServer server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QByteArray answer = CaptureServer::Response("HTTP/1.1 200 OK", "<ok/>");
    auto answerNext = [&](int n) {
        for (int i = 0; i < n; ++i)
            server.enqueue(CaptureServer::Answer(answer));
    };

    bool ok = true;
    for (const Kind& kind : kinds(server.authority())) {
        const QString url = server.url(QString::fromLatin1(kind.path));
        CurlHttpClient warmOurs;
        warmOurs.settings() = kind.settings;
        BareCurl warmBare(kind, url.toUtf8());

        // Both must put the same bytes on the wire, or the comparison means nothing.
        answerNext(2);
        ok = runOurs(warmOurs, kind, url) && warmBare.run() && ok;
        const QList<QByteArray> sent = server.requests();
        if (sent.size() < 2 || sent[sent.size() - 2] != sent.last()) {
            std::fprintf(stderr, "%s: the bare request differs from ours\n", kind.name);
            return 1;
        }

        std::vector<double> oursCold, bareCold, oursWarm, bareWarm;
        for (int i = 0; i < runs; ++i) {
            answerNext(4);
            oursCold.push_back(timeMs(
                [&] {
                    CurlHttpClient client;
                    client.settings() = kind.settings;
                    return runOurs(client, kind, url);
                },
                &ok));
            bareCold.push_back(timeMs([&] { return BareCurl(kind, url.toUtf8()).run(); }, &ok));
            oursWarm.push_back(timeMs([&] { return runOurs(warmOurs, kind, url); }, &ok));
            bareWarm.push_back(timeMs([&] { return warmBare.run(); }, &ok));
        }
        std::printf("http_%s_cold: %.3f ms\n", kind.name, median(oursCold));
        std::printf("curl_bare_%s_cold: %.3f ms\n", kind.name, median(bareCold));
        std::printf("http_%s_cold_over_bare: %.3f ms\n", kind.name,
                    median(oursCold) - median(bareCold));
        std::printf("http_%s_warm: %.3f ms\n", kind.name, median(oursWarm));
        std::printf("curl_bare_%s_warm: %.3f ms\n", kind.name, median(bareWarm));
        std::printf("http_%s_warm_over_bare: %.3f ms\n", kind.name,
                    median(oursWarm) - median(bareWarm));
    }
    if (!ok)
        std::fprintf(stderr, "some requests failed\n");
    return ok ? 0 : 1;
}
