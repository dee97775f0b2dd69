// Promotional content: the ad description and its banner, the microblog
// link, and where a click on either leads.

#include "core/AnsiCodec.h"
#include "service/PromoContent.h"
#include "service/ServiceXml.h"
#include "support/OperationLog.h"
#include "support/ServiceFakes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <optional>

using namespace korvan;
using namespace korvan::test;

namespace {

// Exercises the client's two promotional requests, the ad description with its banner and the
// microblog link, and then the choice of address for a click. Each test fills a ServiceWorld with
// the answer and the pictures to be served, calls FetchAdBanner or FetchWeiboUrl, and reads the
// outcome from the shared state, the banner's record and the saved file. Both requests go through
// the same fake client, w.ad, so its request list shows their order. Failures leave the calls as
// exceptions, and what was stored before the failure stays.
const QString kAdUrl = QStringLiteral("http://content.test/pcgg/");
const QString kWeiboUrl = QStringLiteral("http://svc.test/quillpost/getWeiboUrl");

struct AdCase {
    const char* name;
    QByteArray answer;
    // An address without an entry here makes the download fail.
    std::map<QString, QByteArray> pictures; // what the downloader serves
    bool fallbackPicture;                   // images/ad.png in the working directory
    bool imagesFolder;                      // images/ beside the program
    QString target;                         // AdTargetUrl afterwards
    QStringList shown;                      // the banner's pictures, in order
    // Empty also when there is no such file.
    QByteArray bannerFile;                  // images/ad1.png afterwards
    bool fails;
};

} // namespace

TEST(PromoContent, AdDescriptionChildrenInDocumentOrder) {
    // Stands in for the banner's real path, which lies in a temporary folder and changes with each
    // run.
    const QString banner = QStringLiteral("BANNER");
    const QString fallback = QStringLiteral("images/ad.png");
    // Children act one after another, so a failure keeps what came before it: with g1, a bad
    // picture and g2, the target stays g1. The document itself is parsed whole before the first
    // child acts, which is why the deeply nested row keeps "old" although its goUrl comes first. A
    // picture is saved before it is shown, so the GIF bytes remain in the file even when the
    // banner refuses them.
    const AdCase cases[] = {
        {"goUrl before imgUrl",
         "<ad><goUrl>http://go.test/</goUrl><imgUrl>http://img.test/a.png</imgUrl></ad>",
         {{"http://img.test/a.png", pngBytes("a")}},
         true,
         true,
         "http://go.test/",
         {banner},
         pngBytes("a"),
         false},
        {"empty goUrl clears the target", "<ad><goUrl/></ad>", {}, true, true, "", {}, {}, false},
        {"several of each: the last one stays",
         "<ad><imgUrl>http://i/1</imgUrl><goUrl>g1</goUrl><imgUrl>http://i/2</imgUrl>"
         "<goUrl>g2</goUrl></ad>",
         {{"http://i/1", pngBytes("1")}, {"http://i/2", pngBytes("2")}},
         true,
         true,
         "g2",
         {banner, banner},
         pngBytes("2"),
         false},
        {"failed download only skips that child",
         "<ad><imgUrl>http://i/gone</imgUrl><goUrl>g</goUrl></ad>",
         {},
         true,
         true,
         "g",
         {},
         {},
         false},
        {"images folder missing",
         "<ad><imgUrl>http://i/1</imgUrl><goUrl>g</goUrl></ad>",
         {{"http://i/1", pngBytes("1")}},
         true,
         false,
         "g",
         {},
         {},
         false},
        {"not a PNG: the fallback picture",
         "<ad><imgUrl>http://i/1</imgUrl><goUrl>g</goUrl></ad>",
         {{"http://i/1", "GIF89a"}},
         true,
         true,
         "g",
         {fallback},
         "GIF89a",
         false},
        {"not a PNG and no fallback: the step ends there",
         "<ad><goUrl>g1</goUrl><imgUrl>http://i/1</imgUrl><goUrl>g2</goUrl></ad>",
         {{"http://i/1", "GIF89a"}},
         false,
         true,
         "g1",
         {},
         "GIF89a",
         true},
        {"imgUrl with child elements ends the step",
         "<ad><goUrl>g1</goUrl><imgUrl><u>http://i/1</u></imgUrl><goUrl>g2</goUrl></ad>",
         {{"http://i/1", pngBytes()}},
         true,
         true,
         "g1",
         {},
         {},
         true},
        {"mixed content has no text",
         "<ad><goUrl>a<b/>c</goUrl></ad>",
         {},
         true,
         true,
         "old",
         {},
         {},
         true},
        {"comments, other elements and names in other case are skipped",
         "<?xml version=\"1.0\"?>\n<!-- banner -->\n<x>\n  <!-- c -->\n  <other>o</other>\n"
         "  <GOURL>no</GOURL>\n  <goUrl><![CDATA[http://g/?a=1&b=2]]></goUrl>\n</x>\n",
         {},
         true,
         true,
         "http://g/?a=1&b=2",
         {},
         {},
         false},
        {"whitespace alone is empty text",
         "<ad><goUrl>\n  </goUrl></ad>",
         {},
         true,
         true,
         "",
         {},
         {},
         false},
        {"not XML", "<html><body>Error</html>", {}, true, true, "old", {}, {}, true},
        {"empty answer", "", {}, true, true, "old", {}, {}, true},
        {"nested beyond reason",
         "<ad><goUrl>g</goUrl>" + QByteArray("<x>").repeated(100000) +
             QByteArray("</x>").repeated(100000) + "</ad>",
         {},
         true,
         true,
         "old",
         {},
         {},
         true},
    };
    for (const AdCase& c : cases) {
        SCOPED_TRACE(c.name);
        OperationLog log;
        // The fallback picture has a relative path and is looked up in the working directory,
        // while the downloaded banner is saved beside the program. The two images folders are
        // separate, and the rows switch them separately.
        ScopedWorkingDir cwd;
        ServiceWorld w;
        // A value no row's answer contains, so that a target left alone differs from one cleared
        // by an empty goUrl.
        w.state.AdTargetUrl = QStringLiteral("old");
        if (c.fallbackPicture) {
            QDir(cwd.path()).mkdir(QStringLiteral("images"));
            w.write(QStringLiteral("images/ad.png"), pngBytes("fallback"));
        }
        // The world starts out with this folder. Without it the picture cannot be saved, which
        // skips that child and lets the goUrl after it still count.
        if (!c.imagesFolder)
            QDir(w.programFile(QStringLiteral("images"))).removeRecursively();
        w.downloader.files = c.pictures;
        w.ad.fallback = Answer::ok(c.answer, "text/xml");

        bool failed = false;
        try {
            w.client.FetchAdBanner();
        } catch (const KorvanError&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        EXPECT_EQ(w.state.AdTargetUrl, c.target);
        QStringList shown = w.banner.loaded;
        // The list holds pictures that loaded, not those tried: a refused banner followed by the
        // fallback shows up as the fallback alone.
        shown.replaceInStrings(BannerFilePath(w.programDir.path()), banner);
        EXPECT_EQ(shown, c.shown);
        QFile file(BannerFilePath(w.programDir.path()));
        // The bytes tell which download came last, since several imgUrl elements write to the same
        // file.
        EXPECT_EQ(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), c.bannerFile);
        ASSERT_EQ(w.ad.requests.size(), 1u);
        EXPECT_EQ(w.ad.requests[0].method, "GET");
        EXPECT_EQ(w.ad.requests[0].url, kAdUrl);
        EXPECT_TRUE(log.messages().isEmpty()) << "the caller logs, nothing else";
    }
}

TEST(PromoContent, FailedRequestChangesNothing) {
    ServiceWorld w;
    // Both addresses are set beforehand, so the test can see that a failed request neither clears
    // nor replaces them.
    w.state.AdTargetUrl = QStringLiteral("http://first.test/");
    w.state.WeiboUrl = QStringLiteral("http://weibo.test/");
    w.ad.fallback = Answer::fail(QStringLiteral("HTTP/1.1 404 Not Found"));
    try {
        w.client.FetchAdBanner();
        ADD_FAILURE() << "no error";
    } catch (const KorvanError& e) {
        EXPECT_EQ(e.message(), "HTTP/1.1 404 Not Found");
    }
    EXPECT_THROW(w.client.FetchWeiboUrl(), KorvanError);
    EXPECT_EQ(w.state.AdTargetUrl, "http://first.test/");
    EXPECT_EQ(w.state.WeiboUrl, "http://weibo.test/");
    // Attempts are checked because a load that was tried and refused would not appear among the
    // loaded pictures.
    EXPECT_TRUE(w.banner.attempts.isEmpty());
}

// Each request holds at most its cap; the banner downloads within its own
// limits and handles the window's events while it runs. A stop raised
// there ends the step; any other failure of the download only skips the
// picture.
TEST(PromoContent, RequestsAndTheBannerDownloadKeepTheirLimits) {
    const QString picture = QStringLiteral("http://content.test/banner.png");
    const QByteArray answer =
        "<ad><imgUrl>" + picture.toUtf8() + "</imgUrl><goUrl>http://g.test/</goUrl></ad>";
    {
        ServiceWorld w;
        w.ad.fallback = Answer::ok(answer, "text/xml");
        w.downloader.files[picture] = pngBytes();
        int pumps = 0;
        w.pump.onEvents = [&] { ++pumps; };
        w.client.FetchAdBanner();
        // The same answer serves the link request too. It has no result element, which is no error
        // there and leaves the link as it was.
        w.client.FetchWeiboUrl();
        ASSERT_EQ(w.ad.requests.size(), 2u);
        EXPECT_EQ(w.ad.requests[0].answerCap, kAdDescriptionCap);
        EXPECT_EQ(w.ad.requests[1].answerCap, kWeiboLinkCap);
        ASSERT_EQ(w.downloader.limits.size(), 1u);
        EXPECT_EQ(w.downloader.limits[0].maxBytes, 1024u * 1024u);
        EXPECT_EQ(w.downloader.limits[0].deadlineMs, 30000);
        // The fake download reports progress three times, and the events are handled at each
        // report.
        EXPECT_EQ(pumps, 3) << "events handled at every progress report";
        EXPECT_EQ(w.banner.loaded.size(), 1);
    }
    {
        ServiceWorld w;
        w.ad.fallback = Answer::ok(answer, "text/xml");
        // 1048577 bytes, one more than the limit of 1024 * 1024. The goUrl after the picture is
        // still taken.
        w.downloader.files[picture] = QByteArray(1024 * 1024 + 1, 'p');
        w.client.FetchAdBanner();
        EXPECT_TRUE(w.banner.attempts.isEmpty()) << "a picture past its cap is not shown";
        EXPECT_EQ(w.state.AdTargetUrl, "http://g.test/");
    }
    {
        ServiceWorld w;
        w.ad.fallback = Answer::ok(answer, "text/xml");
        w.downloader.files[picture] = pngBytes();
        // Thrown from inside the download, where other errors are swallowed to skip the picture.
        // The stop has to pass through that handling, so the goUrl that follows is not reached and
        // no file is left.
        w.pump.onEvents = [] { throw OperationStopped(QStringLiteral("stopped")); };
        EXPECT_THROW(w.client.FetchAdBanner(), OperationStopped);
        EXPECT_TRUE(w.banner.attempts.isEmpty());
        EXPECT_TRUE(w.state.AdTargetUrl.isEmpty()) << "nothing after the stop";
        EXPECT_FALSE(QFile::exists(BannerFilePath(w.programDir.path())));
    }
    {
        ServiceWorld w;
        w.ad.fallback = Answer::ok(QByteArray(kAdDescriptionCap + 1, ' '), "text/xml");
        // Blanks are not a valid document either, so the exception's type matters: it shows that
        // the size ended the step and not the parser.
        EXPECT_THROW(w.client.FetchAdBanner(), AnswerTooLarge);
    }
}

TEST(PromoContent, AnswerDecodedByTheCharsetOfItsContentType) {
    // The two bytes C3 A9 are one letter in UTF-8 and two in ISO-8859-1, so the resulting address
    // shows which decoding was used.
    const QByteArray utf8 = "<a><goUrl>http://g/\xC3\xA9</goUrl></a>";
    struct Case {
        QByteArray contentType;
        QByteArray body;
        QString expected;
    };
    // The header decides, not the document: XML without a declaration would be read as UTF-8 by
    // its own rules, yet without a known charset in the header each byte becomes one character.
    // The name may be quoted, and the blank before it may be missing.
    const Case cases[] = {
        {"text/xml; charset=GBK",
         "<a><goUrl>http://g/" + AnsiCodec::fromUnicode(QStringLiteral("金")) + "</goUrl></a>",
         QStringLiteral("http://g/金")},
        {"text/xml;charset=\"utf-8\"", utf8, QStringLiteral("http://g/é")},
        // No charset, or one nobody knows: ISO-8859-1, byte for byte.
        {"text/xml", utf8, QStringLiteral("http://g/Ã©")},
        {"", utf8, QStringLiteral("http://g/Ã©")},
        {"text/xml; charset=x-unheard-of", utf8, QStringLiteral("http://g/Ã©")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType.constData());
        ServiceWorld w;
        w.ad.fallback = Answer::ok(c.body, c.contentType);
        w.client.FetchAdBanner();
        EXPECT_EQ(w.state.AdTargetUrl, c.expected);
    }
}

TEST(PromoContent, WeiboLinkFromTheFirstChildOfResult) {
    struct Case {
        const char* name;
        QByteArray answer;
        QString expected;
        bool fails;
    };
    // Looser than goUrl, where mixed content is an error: here the first child of result is taken,
    // be it text or an element holding text. Each result is stored as it is met, so the last one
    // wins, and an empty one fails without undoing the one before it.
    const Case cases[] = {
        {"text", "<r><result>http://w.test/1</result></r>", "http://w.test/1", false},
        {"result holding an element", "<r><result><url>http://w.test/2</url></result></r>",
         "http://w.test/2", false},
        {"mixed content: its first text", "<r><result>http://w.test/3<b/></result></r>",
         "http://w.test/3", false},
        {"several: the last", "<r><result>a</result><x>b</x><result>c</result></r>", "c", false},
        {"no result", "<r><url>http://w.test/4</url></r>", "old", false},
        {"empty result fails", "<r><result/></r>", "old", true},
        {"a later empty result keeps the earlier", "<r><result>a</result><result></result></r>",
         "a", true},
        {"not XML", "http://w.test/5", "old", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceWorld w;
        w.state.WeiboUrl = QStringLiteral("old");
        w.ad.fallback = Answer::ok(c.answer);
        bool failed = false;
        try {
            w.client.FetchWeiboUrl();
        } catch (const KorvanError&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        EXPECT_EQ(w.state.WeiboUrl, c.expected);
        ASSERT_EQ(w.ad.requests.size(), 1u);
        EXPECT_EQ(w.ad.requests[0].url, kWeiboUrl);
        // The link is asked for through w.ad; the world's other client must stay unused.
        EXPECT_TRUE(w.data.requests.empty());
    }
}

TEST(PromoContent, ClickOpensOnlyWebAddresses) {
    const QString fallback = QStringLiteral("http://operator.test/wlan/");
    struct Case {
        QString url;
        bool used;
    };
    const Case cases[] = {
        {QStringLiteral("http://ad.test/x"), true},
        {QStringLiteral("HTTPS://ad.test/x"), true},
        {QStringLiteral("Http://ad.test/x"), true},
        {QString(), false},
        {QStringLiteral("ftp://ad.test/x"), false},
        {QStringLiteral("/home/user/ad.html"), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("http:/ad.test"), false},
        {QStringLiteral(" http://ad.test/x"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClickTarget(c.url, fallback), c.used ? c.url : fallback) << c.url.toStdString();
}
