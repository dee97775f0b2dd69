// The HTTP clients' cookie jar, fed the Set-Cookie lines of the maker's
// answers (one header line each, so no line breaks). Whatever they say: the
// Cookie header never holds a line break; no cookie reaches a host outside
// the answering host's own domain; plain http sees no cookie that https does
// not; and as time passes cookies only go, none appears.
//
// Input: Set-Cookie values separated by line feeds, stored in turn from the
// service's address; the first byte picks the answering path.

#include "FuzzSupport.h"
#include "services/HttpCookieJar.h"

#include <QSet>

using namespace korvan;
using namespace korvan::fuzz;

namespace {

constexpr std::time_t kNow = 1700000000;

QSet<QByteArray> pairs(const QByteArray& header) {
    QSet<QByteArray> out;
    for (const QByteArray& p : header.split(';'))
        if (!p.trimmed().isEmpty())
            out << p.trimmed();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QUrl from(data[0] % 2 ? QStringLiteral("http://www.service.test/quillpost/gather")
                                : QStringLiteral("https://www.service.test/a/b/c"));
    const QByteArray lines = Bytes(data + 1, size - 1);
    HttpCookieJar jar;
    for (const QByteArray& line : lines.split('\n')) {
        if (!line.contains('\r'))
            jar.store(from, line, kNow);
    }
    const QByteArray detail = Show(lines);

    for (const char* url : {"http://www.service.test/", "https://www.service.test/a/b/c",
                            "http://service.test/quillpost/x", "https://deep.www.service.test/"}) {
        const QByteArray header = jar.headerFor(QUrl(QString::fromLatin1(url)), kNow);
        FUZZ_CHECK(!header.contains('\r') && !header.contains('\n'), detail);
    }
    for (const char* url : {"http://service.example/", "https://www.service.test.example/",
                            "http://127.0.0.1/", "https://xwww.service.example/"}) {
        const QByteArray header = jar.headerFor(QUrl(QString::fromLatin1(url)), kNow);
        FUZZ_CHECK(header.isEmpty(), QByteArray(url) + " got " + Show(header) + " from " + detail);
    }
    for (const char* path : {"/", "/a/b/c", "/quillpost/gather"}) {
        const QString p = QString::fromLatin1(path);
        const QSet<QByteArray> plain =
            pairs(jar.headerFor(QUrl(QStringLiteral("http://www.service.test") + p), kNow));
        const QSet<QByteArray> secure =
            pairs(jar.headerFor(QUrl(QStringLiteral("https://www.service.test") + p), kNow));
        FUZZ_CHECK(secure.contains(plain), "http sees more than https: " + detail);
        QSet<QByteArray> earlier = secure;
        for (const std::time_t later : {kNow + 1, kNow + 86400, kNow + 315360000}) {
            const QSet<QByteArray> now =
                pairs(jar.headerFor(QUrl(QStringLiteral("https://www.service.test") + p), later));
            FUZZ_CHECK(earlier.contains(now), "a cookie appeared later: " + detail);
            earlier = now;
        }
    }
    return 0;
}
