// The HTTP clients' cookie jar against the system's public suffix list
// (libpsl): a Domain that is a public suffix never widens a cookie beyond
// the host that set it; a registrable domain still does.

#include "platform/linux/HttpCookieJar.h"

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

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
