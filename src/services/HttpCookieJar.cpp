#include "services/HttpCookieJar.h"

#include <algorithm>
#include <curl/curl.h>
#include <libpsl.h>
#include <limits>

namespace korvan {

namespace {

QByteArray requestPath(const QUrl& url) {
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    return path.isEmpty() ? QByteArray("/") : path;
}

// The directory of the answering URL's path: "/a/b" gives "/a", "/a" gives "/".
QByteArray defaultPath(const QUrl& url) {
    const QByteArray path = requestPath(url);
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

bool pathMatches(const QByteArray& requested, const QByteArray& cookiePath) {
    if (!requested.startsWith(cookiePath))
        return false;
    return requested.size() == cookiePath.size() || cookiePath.endsWith('/') ||
           requested[cookiePath.size()] == '/';
}

bool isIpAddress(const QString& host) {
    return host.contains(QLatin1Char(':')) || std::all_of(host.begin(), host.end(), [](QChar c) {
               return c.isDigit() || c == QLatin1Char('.');
           });
}

// A suffix under which anyone may register a name ("cn", "com.cn",
// "github.io"), from the system's public suffix list (libpsl, which also
// knows a list of its own).
bool isPublicSuffix(const QString& domain) {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    // Without a list, a single label is the one suffix known for sure.
    if (!list)
        return !domain.contains(QLatin1Char('.'));
    return psl_is_public_suffix(list, domain.toUtf8().constData()) != 0;
}

bool domainMatches(const QString& host, const QString& domain) {
    return host == domain || (host.endsWith(QLatin1Char('.') + domain) && !isIpAddress(host));
}

} // namespace

void HttpCookieJar::store(const QUrl& url, const QByteArray& setCookie, std::time_t now) {
    const QList<QByteArray> parts = setCookie.split(';');
    const QByteArray pair = parts.first();
    const qsizetype eq = pair.indexOf('=');
    if (eq < 0)
        return;
    Cookie cookie;
    cookie.name = pair.left(eq).trimmed();
    cookie.value = pair.mid(eq + 1).trimmed();
    if (cookie.name.isEmpty() || cookie.name.size() + cookie.value.size() > kMaxCookieBytes)
        return;
    const QString host = url.host();
    cookie.domain = host;
    cookie.path = defaultPath(url);

    std::optional<std::time_t> maxAgeExpiry;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype attrEq = parts[i].indexOf('=');
        const QByteArray key = (attrEq < 0 ? parts[i] : parts[i].left(attrEq)).trimmed().toLower();
        const QByteArray value = attrEq < 0 ? QByteArray() : parts[i].mid(attrEq + 1).trimmed();
        if (key == "domain") {
            QString domain = QString::fromLatin1(value).toLower();
            if (domain.startsWith(QLatin1Char('.')))
                domain.remove(0, 1);
            if (domain.isEmpty())
                continue;
            if (!domainMatches(host, domain))
                return;
            // A cookie for a public suffix would reach every site under it:
            // the attribute is refused and the cookie stays the answering
            // host's alone.
            if (!isIpAddress(domain) && isPublicSuffix(domain)) {
                cookie.domain = host;
                cookie.hostOnly = true;
                continue;
            }
            cookie.domain = domain;
            cookie.hostOnly = false;
        } else if (key == "path") {
            if (value.startsWith('/'))
                cookie.path = value;
        } else if (key == "max-age") {
            bool ok = false;
            const qlonglong seconds = value.toLongLong(&ok);
            // A lifetime past the end of time is kept for the run, rather
            // than overflowing into the past.
            constexpr std::time_t never = std::numeric_limits<std::time_t>::max();
            if (ok)
                maxAgeExpiry = seconds <= 0             ? std::numeric_limits<std::time_t>::min()
                               : seconds >= never - now ? never
                                                        : now + static_cast<std::time_t>(seconds);
        } else if (key == "expires") {
            const std::time_t when = curl_getdate(value.constData(), nullptr);
            if (when != -1)
                cookie.expires = when;
        } else if (key == "secure") {
            cookie.secure = true;
        }
    }
    if (maxAgeExpiry)
        cookie.expires = maxAgeExpiry;

    const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
        return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
    });
    const bool expired = cookie.expires && *cookie.expires <= now;
    if (same != cookies_.end()) {
        if (expired) {
            cookies_.erase(same);
        } else {
            cookie.created = same->created;
            *same = std::move(cookie);
        }
        return;
    }
    if (!expired) {
        cookie.created = nextCreated_++;
        const QString domain = cookie.domain;
        cookies_.push_back(std::move(cookie));
        trim(domain, now);
    }
}

void HttpCookieJar::trim(const QString& domain, std::time_t now) {
    std::erase_if(cookies_, [now](const Cookie& c) { return c.expires && *c.expires <= now; });
    // Cookies are kept in the order they were first set, so the first of a
    // kind is its oldest.
    const auto ofDomain = [&domain](const Cookie& c) { return c.domain == domain; };
    if (std::size_t(std::count_if(cookies_.begin(), cookies_.end(), ofDomain)) >
        kMaxCookiesPerDomain)
        cookies_.erase(std::find_if(cookies_.begin(), cookies_.end(), ofDomain));
    if (cookies_.size() > kMaxCookies)
        cookies_.erase(cookies_.begin());
}

QByteArray HttpCookieJar::headerFor(const QUrl& url, std::time_t now) const {
    const QString host = url.host();
    const QByteArray path = requestPath(url);
    const bool https = url.scheme() == QLatin1String("https");
    std::vector<const Cookie*> matching;
    for (const Cookie& c : cookies_) {
        if (c.expires && *c.expires <= now)
            continue;
        if (c.secure && !https)
            continue;
        if (c.hostOnly ? host != c.domain : !domainMatches(host, c.domain))
            continue;
        if (pathMatches(path, c.path))
            matching.push_back(&c);
    }
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size())
            return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    QByteArray header;
    for (const Cookie* c : matching) {
        if (!header.isEmpty())
            header += "; ";
        header += c->name + '=' + c->value;
    }
    return header;
}

} // namespace korvan
