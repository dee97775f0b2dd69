#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <ctime>
#include <optional>
#include <vector>

namespace korvan {

// The cookies one HTTP client has been given in this run, kept in memory
// only. We keep our own jar rather than libcurl's because the Cookie header
// has to follow User-Agent on the wire, and libcurl's engine writes it ahead
// of the request's own headers. Storing and matching follow the usual cookie
// rules: host-only or domain cookies, the default path of the answering URL,
// Max-Age over Expires, an expired cookie removing its stored namesake, and
// Secure cookies only over https. A Domain that is a public suffix ("cn",
// "com.cn", per libpsl) is refused: the cookie is then the answering host's
// only, host-only. The jar is bounded as browsers bound theirs: a cookie
// whose name and value pass kMaxCookieBytes is dropped, and past
// kMaxCookiesPerDomain for one domain or kMaxCookies in all the oldest go
// first, so that no server can grow the Cookie header of every later request
// without end.
class HttpCookieJar {
public:
    static constexpr qsizetype kMaxCookieBytes = 4096;
    static constexpr std::size_t kMaxCookiesPerDomain = 50;
    static constexpr std::size_t kMaxCookies = 3000;

    // Takes one Set-Cookie value of an answer to `url`; a value the rules
    // reject (no name, a Domain the host is not in) is dropped.
    void store(const QUrl& url, const QByteArray& setCookie, std::time_t now);

    // "name=value; name2=value2" for a request to `url`, longer paths first;
    // empty when no cookie applies.
    QByteArray headerFor(const QUrl& url, std::time_t now) const;

    std::size_t size() const { return cookies_.size(); }

private:
    struct Cookie {
        QByteArray name;
        QByteArray value;
        QString domain;
        bool hostOnly = true;
        QByteArray path;
        bool secure = false;
        std::optional<std::time_t> expires; // none: kept for the whole run
        quint64 created = 0;
    };

    // Drops expired cookies, then the oldest of `domain` and the oldest of
    // all until both are within their bounds.
    void trim(const QString& domain, std::time_t now);

    std::vector<Cookie> cookies_;
    quint64 nextCreated_ = 0;
};

} // namespace korvan
