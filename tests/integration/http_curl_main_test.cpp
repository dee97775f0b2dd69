// The libcurl clients against a raw capture server: each named client's
// request byte for byte, its cookies, what it makes of statuses, cut answers
// and silence; and the downloader's file, which appears whole or not at all.

#include "core/Errors.h"
#include "services/CurlDownloader.h"
#include "services/CurlHttpClient.h"
#include "support/CaptureServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace korvan;
using test::CaptureServer;

namespace {

const QByteArray kForm = "application/x-www-form-urlencoded";
const QByteArray kAccept = "Accept: text/html, */*\r\n";
const QByteArray kUserAgent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

// Limits short enough that a silent server fails a test quickly.
constexpr CurlHttpClient::Limits kShortLimits{1000, 1000};
// Larger than any answer of these tests (the caps have tests of their own).
constexpr qsizetype kCap = 64 * 1024;
// The downloads' limits, unless a test is about them.
constexpr DownloadLimits kDownload{1024 * 1024, 20000};

QByteArray ok(const QByteArray& body = "ok", const QList<QByteArray>& headers = {}) {
    return CaptureServer::Response("HTTP/1.1 200 OK", body, headers);
}

// What the usage report's client carries: a form post.
HttpRequestSettings formPost() {
    HttpRequestSettings s;
    s.contentType = kForm;
    return s;
}

// What the update check leaves on IdHTTP1; the content type comes with the
// trailing blank the client trims.
HttpRequestSettings afterUpdateCheck() {
    HttpRequestSettings s;
    s.contentType = kForm + ' ';
    s.acceptEncoding = "utf-8";
    s.connection = "keep-alive";
    s.keepOrigProtocol = true;
    return s;
}

std::string text(const QByteArray& bytes) {
    return bytes.toStdString();
}

// A header's value in a raw request, or nullopt when it has none.
std::optional<QByteArray> header(const QByteArray& request, const QByteArray& name) {
    const QByteArray head = request.left(request.indexOf("\r\n\r\n"));
    for (const QByteArray& line : head.split('\n')) {
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
    }
    return std::nullopt;
}

// A loopback port nothing listens on.
quint16 closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class HttpCurl : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
    }
    QByteArray lastRequest() const {
        const QList<QByteArray> all = server.requests();
        return all.isEmpty() ? QByteArray() : all.last();
    }

    CaptureServer server;
};

// --- the requests on the wire ----------------------------------------------

TEST_F(HttpCurl, EachClientSendsExactlyItsBytes) {
    const QByteArray usage = "<?xml version=\"1.0\"%20encoding=\"utf-8\"?%3E%20%3CreqInfo%3E";
    const QByteArray feedback = "xmlData=%3C?xml%20version=\"1.0\"?%3E%20%3Ccontent%3E";
    const QByteArray big(1024 * 1024 + 1, 'k');
    struct WireCase {
        const char* what;
        const char* client; // requests of one client go out on the same object, in order
        std::optional<HttpRequestSettings> settings; // none: as the previous case left them
        const char* method;
        const char* path;
        QByteArray body;
        QByteArray expected; // "{host}" stands for the server's host:port
    };
    const std::vector<WireCase> cases = {
        {"ad description",
         "IdHTTPAD",
         HttpRequestSettings{},
         "GET",
         "/pcgg/",
         {},
         "GET /pcgg/ HTTP/1.1\r\nHost: {host}\r\n" + kAccept + "Accept-Encoding: identity\r\n" +
             kUserAgent + "\r\n"},
        {"microblog link",
         "IdHTTPAD",
         std::nullopt,
         "GET",
         "/quillpost/getWeiboUrl",
         {},
         "GET /quillpost/getWeiboUrl HTTP/1.1\r\nHost: {host}\r\n" + kAccept +
             "Accept-Encoding: identity\r\n" + kUserAgent + "\r\n"},
        {"usage report: HTTP/1.0 post with keep-alive", "IdHTTPData", formPost(), "POST",
         "/quillpost/gather", usage,
         "POST /quillpost/gather HTTP/1.0\r\nConnection: keep-alive\r\nContent-Type: " + kForm +
             "\r\nContent-Length: " + QByteArray::number(usage.size()) + "\r\nHost: {host}\r\n" +
             kAccept + "Accept-Encoding: identity\r\n" + kUserAgent + "\r\n" + usage},
        {"update check",
         "IdHTTP1",
         afterUpdateCheck(),
         "GET",
         "/d/wlan1.htm",
         {},
         "GET /d/wlan1.htm HTTP/1.1\r\nConnection: keep-alive\r\nContent-Type: " + kForm +
             "\r\nHost: {host}\r\n" + kAccept + "Accept-Encoding: utf-8, identity\r\n" +
             kUserAgent + "\r\n"},
        {"update statement, fetched before the file with the check's settings",
         "IdHTTP1",
         std::nullopt,
         "GET",
         "/d/Korvan-1.0.1.sig",
         {},
         "GET /d/Korvan-1.0.1.sig HTTP/1.1\r\nConnection: keep-alive\r\nContent-Type: " + kForm +
             "\r\nHost: {host}\r\n" + kAccept + "Accept-Encoding: utf-8, identity\r\n" +
             kUserAgent + "\r\n"},
        {"feedback after the update check: HTTP/1.1 post", "IdHTTP1", std::nullopt, "POST",
         "/quillpost/feedback", feedback,
         "POST /quillpost/feedback HTTP/1.1\r\nConnection: keep-alive\r\nContent-Type: " + kForm +
             "\r\nContent-Length: " + QByteArray::number(feedback.size()) + "\r\nHost: {host}\r\n" +
             kAccept + "Accept-Encoding: utf-8, identity\r\n" + kUserAgent + "\r\n" + feedback},
        {"large post: no Expect: 100-continue", "IdHTTP1", std::nullopt, "POST", "/big", big,
         "POST /big HTTP/1.1\r\nConnection: keep-alive\r\nContent-Type: " + kForm +
             "\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\nHost: {host}\r\n" +
             kAccept + "Accept-Encoding: utf-8, identity\r\n" + kUserAgent + "\r\n" + big},
        {"post without a content type: libcurl adds none", "plain", HttpRequestSettings{}, "POST",
         "/p", "a=1",
         "POST /p HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 3\r\nHost: {host}\r\n" +
             kAccept + "Accept-Encoding: identity\r\n" + kUserAgent + "\r\na=1"},
        {"empty post", "plain", std::nullopt, "POST", "/p", "",
         "POST /p HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 0\r\nHost: {host}\r\n" +
             kAccept + "Accept-Encoding: identity\r\n" + kUserAgent + "\r\n"},
    };

    std::map<std::string, CurlHttpClient> clients;
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.what);
        CurlHttpClient& client = clients.try_emplace(c.client, kShortLimits).first->second;
        if (c.settings)
            client.settings() = *c.settings;
        server.enqueue(CaptureServer::Answer(ok()));
        const QString url = server.url(QString::fromLatin1(c.path));
        ASSERT_NO_THROW(qstrcmp(c.method, "GET") == 0 ? client.Get(url, kCap)
                                                      : client.Post(url, c.body, kCap));
        const QByteArray expected = QByteArray(c.expected).replace("{host}", server.authority());
        const QByteArray actual = lastRequest();
        const qsizetype headEnd = expected.indexOf("\r\n\r\n") + 4;
        EXPECT_EQ(text(actual.left(headEnd)), text(expected.left(headEnd)));
        EXPECT_EQ(actual.size(), expected.size());
        EXPECT_TRUE(actual.mid(headEnd) == expected.mid(headEnd)) << "the body differs";
    }
}

TEST_F(HttpCurl, AnswerComesBackWithStatusTypeAndWholeBody) {
    struct AnswerCase {
        const char* what;
        QByteArray raw;
        int status;
        QByteArray statusLine, contentType, body;
    };
    const std::vector<AnswerCase> cases = {
        {"with a length", ok("<ad/>", {"Content-Type: text/xml; charset=GBK"}), 200,
         "HTTP/1.1 200 OK", "text/xml; charset=GBK", "<ad/>"},
        {"read to the close", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nuntil the end",
         200, "HTTP/1.0 200 OK", "text/html", "until the end"},
        {"after an interim answer",
         "HTTP/1.1 100 Continue\r\n\r\n" + CaptureServer::Response("HTTP/1.1 201 Created", "x"),
         201, "HTTP/1.1 201 Created", "", "x"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.what);
        CurlHttpClient client(kShortLimits);
        server.enqueue(CaptureServer::Answer(c.raw));
        const HttpResponse r = client.Get(server.url("/a"), kCap);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(text(r.statusLine), text(c.statusLine));
        EXPECT_EQ(text(r.contentType), text(c.contentType));
        EXPECT_EQ(text(r.body), text(c.body));
    }
}

TEST_F(HttpCurl, FailuresRaiseWithTheStatusLineOrTheReason) {
    const QByteArray elsewhere = "Location: " + server.url("/elsewhere").toLatin1();
    const QByteArray page = CaptureServer::Response("HTTP/1.1 200 OK", QByteArray(100, 'p'));
    struct FailureCase {
        const char* what;
        CaptureServer::Reply reply;
        QString message;  // the exact message; empty: any reason but a status line
        QString contains; // and a part the reason must hold
    };
    const std::vector<FailureCase> cases = {
        {"301 is not followed",
         CaptureServer::Answer(
             CaptureServer::Response("HTTP/1.1 301 Moved Permanently", "", {elsewhere})),
         "HTTP/1.1 301 Moved Permanently",
         {}},
        {"302 is not followed",
         CaptureServer::Answer(CaptureServer::Response("HTTP/1.1 302 Found", "", {elsewhere})),
         "HTTP/1.1 302 Found",
         {}},
        {"500",
         CaptureServer::Answer(
             CaptureServer::Response("HTTP/1.1 500 Internal Server Error", "broken")),
         "HTTP/1.1 500 Internal Server Error",
         {}},
        {"404 of an HTTP/1.0 server",
         CaptureServer::Answer(CaptureServer::Response("HTTP/1.0 404 Not Found")),
         "HTTP/1.0 404 Not Found",
         {}},
        {"body cut short", CaptureServer::CutAfter(page, page.size() - 50), {}, {}},
        {"no answer within the limit", CaptureServer::NeverAnswer(), {}, "timed out"},
    };
    CurlHttpClient client(CurlHttpClient::Limits{300, 300});
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = server.requests().size();
        server.enqueue(c.reply);
        try {
            client.Get(server.url("/page"), kCap);
            ADD_FAILURE() << "no error raised";
        } catch (const KorvanError& e) {
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.message().toStdString(), c.message.toStdString());
            } else {
                EXPECT_FALSE(e.message().isEmpty());
                EXPECT_FALSE(e.message().startsWith(QLatin1String("HTTP/")))
                    << e.message().toStdString();
            }
            EXPECT_TRUE(e.message().contains(c.contains)) << e.message().toStdString();
        }
        EXPECT_EQ(server.requests().size(), before + 1) << "one request, nothing followed";
    }
}

TEST_F(HttpCurl, RefusedConnectionRaisesWithTheReason) {
    CurlHttpClient client(kShortLimits);
    const QString url = QStringLiteral("http://127.0.0.1:%1/d/wlan1.htm").arg(closedPort());
    try {
        client.Get(url, kCap);
        FAIL() << "no error raised";
    } catch (const KorvanError& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("127.0.0.1"))) << e.message().toStdString();
    }
    EXPECT_THROW(client.Post(QStringLiteral("ftp://127.0.0.1/x"), "a", kCap), KorvanError);
}

// A name server that never answers: the request fails at the connect limit,
// not when the system's resolver gives up on the server (10 s). Run in a
// child process of its own whose /etc/resolv.conf names a loopback address
// where a socket takes the queries and never answers (root and a mount
// namespace needed; skipped without them).
TEST(HttpCurlNames, SilentNameServerFailsAtTheConnectLimit) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    ::inet_pton(AF_INET, "127.83.83.83", &addr.sin_addr);
    if (silent < 0 || ::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        GTEST_SKIP() << "cannot listen on 127.83.83.83:53";
    QTemporaryDir dir;
    QFile conf(dir.filePath(QStringLiteral("resolv.conf")));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("nameserver 127.83.83.83\n");
    conf.close();
    const QByteArray confPath = QFile::encodeName(conf.fileName());

    constexpr int kConnectMs = 1000;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(confPath.constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        QElapsedTimer t;
        t.start();
        try {
            CurlHttpClient({kConnectMs, 10000})
                .Get(QStringLiteral("http://update.korvan.invalid/"), kCap);
            ::_exit(2);
        } catch (const KorvanError&) {
        }
        // Tenths of a second, from 10 on.
        ::_exit(10 + static_cast<int>(std::min<qint64>(t.elapsed() / 100, 200)));
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(silent);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    if (code == 77)
        GTEST_SKIP() << "no mount namespace";
    ASSERT_NE(code, 2) << "the request succeeded";
    EXPECT_LE((code - 10) * 100, kConnectMs + 500)
        << "failed only after " << (code - 10) * 100 << " ms";
}

// --- cookies ----------------------------------------------------------------

TEST_F(HttpCurl, CookiesGoBackAfterUserAgentOnTheSameClientOnly) {
    CurlHttpClient ad(kShortLimits);
    CurlHttpClient data(kShortLimits);
    data.settings() = formPost();

    // Set on an answer that is itself a failure: the cookie still counts.
    server.enqueue(CaptureServer::Answer(CaptureServer::Response(
        "HTTP/1.1 302 Found", "", {"Set-Cookie: sid=abc; Path=/", "Location: /x"})));
    EXPECT_THROW(ad.Get(server.url("/pcgg/"), kCap), KorvanError);
    server.enqueue(CaptureServer::Answer(ok("", {"Set-Cookie: lang=zh; Path=/"})));
    ad.Get(server.url("/pcgg/"), kCap);

    server.enqueue(CaptureServer::Answer(ok()));
    ad.Get(server.url("/quillpost/getWeiboUrl"), kCap);
    EXPECT_EQ(text(lastRequest()),
              text("GET /quillpost/getWeiboUrl HTTP/1.1\r\nHost: " + server.authority() + "\r\n" +
                   kAccept + "Accept-Encoding: identity\r\n" + kUserAgent +
                   "Cookie: sid=abc; lang=zh\r\n\r\n"));

    server.enqueue(CaptureServer::Answer(ok()));
    data.Post(server.url("/quillpost/gather"), "x=1", kCap);
    EXPECT_FALSE(header(lastRequest(), "Cookie")) << "another client never sees them";
}

TEST_F(HttpCurl, CookieRulesDecideWhatGoesBack) {
    struct CookieCase {
        const char* what;
        QList<QByteArray> setCookies; // on the answer to /quillpost/gather
        const char* nextPath;
        std::optional<QByteArray> cookie;
    };
    const std::vector<CookieCase> cases = {
        {"default path: the answer's folder", {"sid=1"}, "/quillpost/feedback", "sid=1"},
        {"default path: not outside it", {"sid=1"}, "/pcgg/", std::nullopt},
        {"Path=/ applies everywhere", {"sid=1; Path=/"}, "/pcgg/", "sid=1"},
        {"Path matches whole segments only", {"sid=1; Path=/quill"}, "/quillpost/x", std::nullopt},
        {"longer paths first", {"a=1; Path=/", "b=2; Path=/quillpost"}, "/quillpost/x", "b=2; a=1"},
        {"a later value replaces", {"a=1; Path=/", "a=2; Path=/"}, "/", "a=2"},
        {"Max-Age=0 removes", {"a=1; Path=/", "a=; Path=/; Max-Age=0"}, "/", std::nullopt},
        {"a past Expires removes",
         {"a=1; Path=/", "a=1; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
         "/",
         std::nullopt},
        {"a Max-Age past the end of time keeps it",
         {"a=1; Path=/; Max-Age=9223372036854775807"},
         "/",
         "a=1"},
        {"Max-Age wins over Expires",
         {"a=1; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=600"},
         "/",
         "a=1"},
        {"a Domain the host is not in is refused",
         {"a=1; Path=/; Domain=example.com"},
         "/",
         std::nullopt},
        {"Secure cookies stay off plain http", {"a=1; Path=/; Secure"}, "/", std::nullopt},
        {"no name, no cookie", {"=1; Path=/", "bare; Path=/"}, "/", std::nullopt},
        {"name and value of 4096 bytes are kept",
         {"a=" + QByteArray(4095, 'v') + "; Path=/"},
         "/",
         "a=" + QByteArray(4095, 'v')},
        {"one byte more and the cookie is dropped",
         {"a=1; Path=/", "a=" + QByteArray(4096, 'v') + "; Path=/"},
         "/",
         "a=1"},
    };
    for (const CookieCase& c : cases) {
        SCOPED_TRACE(c.what);
        CurlHttpClient client(kShortLimits);
        QList<QByteArray> headers;
        for (const QByteArray& s : c.setCookies)
            headers.append("Set-Cookie: " + s);
        server.enqueue(CaptureServer::Answer(ok("", headers)));
        client.Post(server.url("/quillpost/gather"), "x=1", kCap);
        server.enqueue(CaptureServer::Answer(ok()));
        client.Get(server.url(QString::fromLatin1(c.nextPath)), kCap);
        const std::optional<QByteArray> sent = header(lastRequest(), "Cookie");
        EXPECT_EQ(sent.has_value(), c.cookie.has_value());
        if (sent && c.cookie) {
            EXPECT_EQ(text(*sent), text(*c.cookie));
        }
    }
}

// An answer refused for its size leaves no cookie behind, and one too large
// for libcurl's own head-line limit is reported as too large, not as libcurl's
// "Out of memory".
TEST_F(HttpCurl, AnAnswerRefusedByACapKeepsNoCookies) {
    const QByteArray cookie = "Set-Cookie: sid=abc; Path=/";
    QList<QByteArray> flood;
    for (int i = 0; i < 10000; ++i)
        flood.append("Set-Cookie: c" + QByteArray::number(i) + "=v; Path=/");
    struct RefusedCase {
        const char* what;
        QByteArray answer;
        const char* reason;
    };
    const std::vector<RefusedCase> cases = {
        {"a body over its cap", ok(QByteArray(kCap + 1, 'b'), {cookie}), "cap of 65536 bytes"},
        {"10,000 Set-Cookie lines", ok("", flood), "head is larger than its cap"},
        {"a Location of 1 MB",
         CaptureServer::Response("HTTP/1.1 302 Found", "",
                                 {cookie, "Location: /" + QByteArray(1024 * 1024, 'l')}),
         "the answer is too large"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        CurlHttpClient client(kShortLimits);
        server.enqueue(CaptureServer::Answer(c.answer));
        try {
            client.Get(server.url("/pcgg/"), kCap);
            ADD_FAILURE() << "no error raised";
        } catch (const AnswerTooLarge& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.reason))) << e.message().toStdString();
        }
        server.enqueue(CaptureServer::Answer(ok()));
        client.Get(server.url("/pcgg/"), kCap);
        EXPECT_FALSE(header(lastRequest(), "Cookie")) << text(lastRequest().left(200));
    }
}

// --- the downloader ----------------------------------------------------------

class Download : public HttpCurl {
protected:
    void SetUp() override {
        HttpCurl::SetUp();
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath("Korvan.tmp");
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    QByteArray targetBytes() const {
        QFile f(target);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Whatever happened, nothing but the target is left in the folder.
    void expectOnlyTheTarget() const {
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"Korvan.tmp"});
    }

    QTemporaryDir dir;
    QString target;
};

TEST_F(Download, ReportsProgressAndReplacesTheFileWhenComplete) {
    QByteArray body;
    for (int i = 0; body.size() < 200 * 1024; ++i)
        body += QByteArray::number(i) + ',';
    server.enqueue(
        CaptureServer::Slowly(CaptureServer::Response("HTTP/1.1 200 OK", body), 16 * 1024, 10));
    std::vector<std::pair<quint64, quint64>> reports;
    CurlDownloader({1000, 2000})
        .Download(
            server.url("/Korvan.exe"), target, kDownload,
            [&](quint64 received, quint64 expected) { reports.emplace_back(received, expected); });
    EXPECT_TRUE(targetBytes() == body);
    expectOnlyTheTarget();
    ASSERT_FALSE(reports.empty());
    const auto whole = static_cast<quint64>(body.size());
    EXPECT_EQ(reports.back(), std::make_pair(whole, whole));
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1].first, reports[i].first);
    const auto midway = std::count_if(reports.begin(), reports.end(), [&](const auto& r) {
        return r.first > 0 && r.first < whole && r.second == whole;
    });
    EXPECT_GT(midway, 0) << "progress while the file comes in, with its expected size";
}

TEST_F(Download, FileAppearsWholeOrNotAtAll) {
    const QByteArray file = "new program";
    const QByteArray full = CaptureServer::Response("HTTP/1.1 200 OK", file);
    auto redirect = [&](const QByteArray& to) {
        return CaptureServer::Answer(
            CaptureServer::Response("HTTP/1.1 302 Found", "moved", {"Location: " + to}));
    };
    const QByteArray toFile = server.url("/file").toLatin1();
    struct DownloadCase {
        const char* what;
        std::vector<CaptureServer::Reply> replies;
        std::optional<QByteArray> file; // none: fails and the old file stays
        QString contains;               // a part of the failure's message
    };
    std::vector<DownloadCase> cases = {
        {"redirects are followed",
         {redirect(toFile), redirect(toFile), CaptureServer::Answer(full)},
         file,
         {}},
        {"an empty answer is an empty file",
         {CaptureServer::Answer(CaptureServer::Response("HTTP/1.1 200 OK"))},
         QByteArray(""),
         {}},
        {"404",
         {CaptureServer::Answer(CaptureServer::Response("HTTP/1.1 404 Not Found", "gone"))},
         std::nullopt,
         "HTTP/1.1 404 Not Found"},
        {"cut short", {CaptureServer::CutAfter(full, full.size() - 4)}, std::nullopt, {}},
        {"stalled",
         {CaptureServer::StallAfter(full, full.size() - 4)},
         std::nullopt,
         "nothing received"},
        {"more than 5 redirects",
         std::vector<CaptureServer::Reply>(6, redirect(toFile)),
         std::nullopt,
         {}},
        {"a redirect off http and https", {redirect("file:///etc/hostname")}, std::nullopt, {}},
    };
    CurlDownloader downloader({1000, 500});
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const CaptureServer::Reply& r : c.replies)
            server.enqueue(r);
        std::optional<QString> error;
        try {
            downloader.Download(server.url("/Korvan.exe"), target, kDownload, {});
        } catch (const KorvanError& e) {
            error = e.message();
        }
        EXPECT_EQ(error.has_value(), !c.file.has_value()) << error.value_or("").toStdString();
        if (error) {
            EXPECT_TRUE(error->contains(c.contains)) << error->toStdString();
        }
        EXPECT_EQ(text(targetBytes()), text(c.file.value_or("old")));
        expectOnlyTheTarget();
        // Keep the old file for the next case.
        QFile::remove(target);
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
}

TEST_F(Download, UnusableFolderFailsBeforeAnyRequest) {
    const QString missing = dir.filePath("no-such-folder/Korvan.tmp");
    try {
        CurlDownloader().Download(server.url("/Korvan.exe"), missing, kDownload, {});
        ADD_FAILURE() << "no error raised";
    } catch (const KorvanError& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("does not exist")))
            << e.message().toStdString();
    }
    // A file where the folder should be.
    EXPECT_THROW(
        CurlDownloader().Download(server.url("/Korvan.exe"), target + "/Korvan.tmp", kDownload, {}),
        KorvanError);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(text(targetBytes()), "old");
}

TEST_F(Download, ProgressHandlerMayMakeOtherRequests) {
    const QByteArray body(64 * 1024, 'b');
    server.enqueue(
        CaptureServer::Slowly(CaptureServer::Response("HTTP/1.1 200 OK", body), 8 * 1024, 20));
    server.enqueue(CaptureServer::Answer(ok("<result>u</result>")));
    CurlHttpClient client(kShortLimits);
    std::optional<HttpResponse> nested;
    CurlDownloader({1000, 2000})
        .Download(server.url("/Korvan.exe"), target, kDownload, [&](quint64 received, quint64) {
            // Once the download's answer is under way, as a
            // click handled during it would.
            if (received > 0 && !nested)
                nested = client.Get(server.url("/w"), kCap);
        });
    ASSERT_TRUE(nested);
    EXPECT_EQ(text(nested->body), "<result>u</result>");
    EXPECT_TRUE(targetBytes() == body);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
