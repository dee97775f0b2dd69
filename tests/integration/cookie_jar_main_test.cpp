// The HTTP clients' cookie jar against the system's public suffix list
// (libpsl): a Domain that is a public suffix never widens a cookie beyond
// the host that set it; a registrable domain still does.

#include "services/HttpCookieJar.h"

#include <gtest/gtest.h>

using namespace korvan;

namespace {

constexpr std::time_t kNow = 1700000000;

} // namespace

TEST(CookieJar, APublicSuffixDomainKeepsTheCookieOnItsHost) {
    struct Case {
        const char* what;
        const char* from; // the answering host
        const char* setCookie;
        std::vector<std::pair<const char*, bool>> sentTo; // host, whether it gets the cookie
    };
    const std::vector<Case> cases = {
        {"a top-level domain",
         "svc.example.cn",
         "a=1; Path=/; Domain=cn",
         {{"svc.example.cn", true},
          {"x.cn", false},
          {"example.cn", false},
          {"deeper.svc.example.cn", false}}},
        {"a top-level domain with its leading dot",
         "svc.example.cn",
         "a=1; Path=/; Domain=.cn",
         {{"svc.example.cn", true}, {"x.cn", false}}},
        {"a second-level public suffix",
         "svc.example.com.cn",
         "a=1; Path=/; Domain=com.cn",
         {{"svc.example.com.cn", true}, {"other.com.cn", false}}},
        {"a suffix of a country's registry",
         "a.example.co.uk",
         "a=1; Path=/; Domain=co.uk",
         {{"a.example.co.uk", true}, {"b.other.co.uk", false}}},
        {"a suffix under which anyone gets a name (private section)",
         "maker.github.io",
         "a=1; Path=/; Domain=github.io",
         {{"maker.github.io", true}, {"someone.github.io", false}}},
        {"a suffix given by a wildcard rule",
         "a.shop.ck",
         "a=1; Path=/; Domain=shop.ck",
         {{"a.shop.ck", true}, {"b.shop.ck", false}}},
        {"the last Domain attribute counts",
         "svc.example.cn",
         "a=1; Path=/; Domain=example.cn; Domain=cn",
         {{"svc.example.cn", true}, {"x.example.cn", false}}},
        {"a registrable domain still widens it",
         "svc.example.cn",
         "a=1; Path=/; Domain=example.cn",
         {{"svc.example.cn", true}, {"example.cn", true}, {"x.example.cn", true}, {"x.cn", false}}},
        {"a registrable domain under a country's registry",
         "a.example.co.uk",
         "a=1; Path=/; Domain=example.co.uk",
         {{"www.example.co.uk", true}, {"example.co.uk", true}, {"other.co.uk", false}}},
        {"an exception to a wildcard rule is registrable",
         "a.www.ck",
         "a=1; Path=/; Domain=www.ck",
         {{"b.www.ck", true}, {"www.ck", true}, {"other.ck", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpCookieJar jar;
        jar.store(QUrl(QStringLiteral("http://%1/quillpost/gather").arg(QLatin1String(c.from))),
                  c.setCookie, kNow);
        for (const auto& [host, sent] : c.sentTo) {
            const QByteArray header = jar.headerFor(
                QUrl(QStringLiteral("http://%1/quillpost/x").arg(QLatin1String(host))), kNow);
            EXPECT_EQ(header, sent ? QByteArray("a=1") : QByteArray()) << host;
        }
    }
}

// The jar keeps what a browser keeps: 50 cookies a domain and 3000 in all,
// the oldest going first, so no server grows every later request's head.
TEST(CookieJar, KeepsAtMostFiftyADomainAndThreeThousandInAll) {
    const auto url = [](int host) {
        return QUrl(QStringLiteral("http://h%1.example.cn/").arg(host));
    };
    const auto names = [](const QByteArray& header) {
        QList<QByteArray> out;
        for (const QByteArray& pair : header.split(';'))
            out.append(pair.trimmed().split('=').first());
        return out;
    };
    HttpCookieJar jar;
    for (int i = 0; i < 60; ++i)
        jar.store(url(0), "c" + QByteArray::number(i) + "=v", kNow);
    QList<QByteArray> sent = names(jar.headerFor(url(0), kNow));
    ASSERT_EQ(sent.size(), 50);
    EXPECT_EQ(sent.first(), "c10");
    EXPECT_EQ(sent.last(), "c59");
    // A cookie set again keeps its age, and an expired one makes room.
    jar.store(url(0), "c10=again", kNow);
    jar.store(url(0), "c11=v; Max-Age=0", kNow);
    jar.store(url(0), "late=v", kNow);
    sent = names(jar.headerFor(url(0), kNow));
    EXPECT_EQ(sent.size(), 50);
    EXPECT_EQ(sent.first(), "c10");
    EXPECT_EQ(sent.last(), "late");

    for (int host = 1; host <= 61; ++host)
        for (int i = 0; i < 50; ++i)
            jar.store(url(host), "c" + QByteArray::number(i) + "=v", kNow);
    EXPECT_EQ(jar.size(), HttpCookieJar::kMaxCookies);
    // 50 + 61 * 50 = 3100: the oldest 100, the first two hosts', went.
    EXPECT_TRUE(jar.headerFor(url(0), kNow).isEmpty());
    EXPECT_TRUE(jar.headerFor(url(1), kNow).isEmpty());
    EXPECT_EQ(names(jar.headerFor(url(2), kNow)).size(), 50);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
