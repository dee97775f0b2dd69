// Feedback: the document with its fixed blanks, the form body, and the
// notices around a submission.

#include "service/Feedback.h"
#include "service/Update.h"
#include "support/OperationLog.h"
#include "support/ServiceFakes.h"

#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;

namespace {

// Drives feedback submission from the view through to the one form post, using fakes for the view,
// the HTTP client and the notifier. BuildFeedbackDocument is checked by itself first; after that
// SubmitFeedback reads the view, posts the encoded document and reports through the notifier,
// whose warnings end up in the world's event list. The tests therefore judge three results
// together: the request recorded by the client, what is left in the view, and the events.
const QString kUrl = QStringLiteral("http://svc.test/quillpost/feedback");

QByteArray blanks(int n) {
    return QByteArray("%20").repeated(n);
}

struct FeedbackWorld {
    Events ev;
    FakeFeedbackView view;
    FakeHttpClient http1;
    // Members are initialised in the order they are declared, so ev has to stay above the notifier
    // that is built from it.
    FakeNotifier notifier{ev};

    void submit() { SubmitFeedback(view, http1, notifier, kUrl); }
    // The encoded text between <content> and </content> of the one post.
    QByteArray sentContent() const {
        const QByteArray& body = http1.requests.at(0).body;
        // 13 is the length of the encoded opening tag: three for %3C, seven for the name, three
        // for %3E. The slash of the closing tag is not encoded, so the search below spells it
        // plainly.
        const qsizetype from = body.indexOf("%3Ccontent%3E") + 13;
        return body.mid(from, body.indexOf("%3C/content%3E") - from);
    }
};

} // namespace

TEST(Feedback, DocumentKeepsItsBlanks) {
    // The contact line ends in a blank of its own before the next three, which is why the posted
    // body has a run of four there.
    const QString s3(3, u' '), s7(7, u' '), s11(11, u' ');
    EXPECT_EQ(BuildFeedbackDocument(QStringLiteral("me"), QStringLiteral("hi")),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + s3 + "<reqInfo>" + s7 + "<req>" + s3 +
                  "<mobile></mobile>" + s3 + "<contact>me</contact> " + s3 +
                  "<content>hi</content>" + s11 + "<pcNo></pcNo>" + s11 +
                  "<channelNo></channelNo>" + s11 + "<osVersion></osVersion>" + s11 +
                  "<clientVersion></clientVersion>" + s7 + "</req>" + s3 + "</reqInfo>");
}

TEST(Feedback, TwoWordsAndNoContactGoOutAsTheServiceReadsThem) {
    FeedbackWorld w;
    w.view.content = QStringLiteral("hello world");
    w.submit();
    ASSERT_EQ(w.http1.requests.size(), 1u);
    const auto& r = w.http1.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, kUrl);
    EXPECT_EQ(r.settings.contentType, "application/x-www-form-urlencoded");
    // The expected bytes are spelled out because the encoding is selective: blanks and angle
    // brackets become triplets, while quotes, question marks, slashes and the equals signs inside
    // the document stay as they are. A stock percent-encoder that escapes those too would fail
    // here.
    EXPECT_EQ(r.body, "xmlData=%3C?xml%20version=\"1.0\"%20encoding=\"utf-8\"?%3E" + blanks(3) +
                          "%3CreqInfo%3E" + blanks(7) + "%3Creq%3E" + blanks(3) +
                          "%3Cmobile%3E%3C/mobile%3E" + blanks(3) + "%3Ccontact%3E%3C/contact%3E" +
                          blanks(4) + "%3Ccontent%3Ehello%20world%3C/content%3E" + blanks(11) +
                          "%3CpcNo%3E%3C/pcNo%3E" + blanks(11) + "%3CchannelNo%3E%3C/channelNo%3E" +
                          blanks(11) + "%3CosVersion%3E%3C/osVersion%3E" + blanks(11) +
                          "%3CclientVersion%3E%3C/clientVersion%3E" + blanks(7) + "%3C/req%3E" +
                          blanks(3) + "%3C/reqInfo%3E");
    EXPECT_TRUE(w.view.content.isEmpty());
    EXPECT_EQ(w.ev, QStringList{QStringLiteral("warn:您的意见已提交！")});
}

TEST(Feedback, TextsAsTyped) {
    struct Case {
        const char* name;
        QString contact, content;
        QByteArray sentContent, sentContact;
    };
    // Two encodings apply in turn, XML first and the form second. "a&b+c" becomes "a&amp;amp;b+c"
    // and then "a%26amp;b%2Bc", the semicolon staying plain. Line breaks are paired from the left,
    // so CR CR LF counts as two breaks: the lone CR, then the CR LF.
    const Case cases[] = {
        {"& escaped for XML, & and + for the form", "", "a&b+c", "a%26amp;b%2Bc", ""},
        {"CR LF stays one line break", "", "one\r\ntwo", "one%0D%0Atwo", ""},
        {"a lone LF as CR LF", "", "one\ntwo\n", "one%0D%0Atwo%0D%0A", ""},
        {"a lone CR as CR LF", "", "one\rtwo", "one%0D%0Atwo", ""},
        {"LF CR is two line breaks", "", "a\n\rb\r\r\nc", "a%0D%0A%0D%0Ab%0D%0A%0D%0Ac", ""},
        {"blanks around both kept", " me ", " hi ", "%20hi%20", "%20me%20"},
        {"markup stays text", "<b>", "<x>", "%26lt;x%26gt;", "%26lt;b%26gt;"},
        {"200 Chinese characters: 600 triplets", "", QString(200, QChar(0x7F51)),
         QByteArray("%E7%BD%91").repeated(200), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedbackWorld w;
        w.view.contact = c.contact;
        w.view.content = c.content;
        w.submit();
        ASSERT_EQ(w.http1.requests.size(), 1u);
        EXPECT_EQ(w.sentContent(), c.sentContent);
        // Matching the tags along with the text makes an empty expected contact mean an empty
        // element, not just any body.
        EXPECT_TRUE(
            w.http1.requests[0].body.contains("%3Ccontact%3E" + c.sentContact + "%3C/contact%3E"));
    }
}

TEST(Feedback, BlankContentIsRefusedAndNothingIsSent) {
    for (const QString& content :
         {QString(), QStringLiteral("   "), QStringLiteral(" \r\n\t\r\n")}) {
        FeedbackWorld w;
        w.view.content = content;
        w.view.contact = QStringLiteral("13800138000");
        w.submit();
        EXPECT_TRUE(w.http1.requests.empty());
        // A refused submission leaves both fields as typed, so the user loses nothing; clearing
        // belongs to the path that posts.
        EXPECT_EQ(w.view.content, content);
        EXPECT_EQ(w.view.contact, "13800138000");
        EXPECT_EQ(w.ev, QStringList{QStringLiteral("warn:请填写反馈内容！")});
    }
}

// A post that did not reach the service keeps both texts for another try
// and says so; only an answer past its cap is worth a log line. The thanks
// and the clearing follow a real answer only, and a second try then sends
// the same text.
TEST(Feedback, NotSentKeepsTheTextAndSaysSo) {
    struct Case {
        const char* name;
        Answer answer;
        QStringList log;
    };
    const Case cases[] = {
        {"refused", Answer::fail(QStringLiteral("Connection refused")), {}},
        {"another status", Answer::fail(QStringLiteral("HTTP/1.1 503 Service Unavailable")), {}},
        {"past its cap",
         Answer::ok(QByteArray(kFeedbackAnswerCap + 1, 'a')),
         {QStringLiteral("提交意见反馈,exception:larger than its cap of 65536 bytes")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationLog log;
        FeedbackWorld w;
        w.http1.queue.push_back(c.answer);
        w.view.content = QStringLiteral("网速太慢");
        w.view.contact = QStringLiteral("13800138000");
        w.submit();
        ASSERT_EQ(w.http1.requests.size(), 1u);
        EXPECT_EQ(w.http1.requests[0].answerCap, kFeedbackAnswerCap);
        EXPECT_EQ(w.view.content, "网速太慢");
        EXPECT_EQ(w.view.contact, "13800138000");
        EXPECT_EQ(w.ev, QStringList{QStringLiteral("warn:提交失败，请稍后再试！")});
        EXPECT_EQ(log.messages(), c.log);

        // The service is back: the kept text goes out again, then the thanks.
        w.submit();
        ASSERT_EQ(w.http1.requests.size(), 2u);
        EXPECT_EQ(w.http1.requests[1].body, w.http1.requests[0].body);
        EXPECT_TRUE(w.view.content.isEmpty());
        EXPECT_TRUE(w.view.contact.isEmpty());
        EXPECT_EQ(w.ev.last(), QStringLiteral("warn:您的意见已提交！"));
    }
}

TEST(Feedback, PostCarriesTheSettingsTheUpdateCheckLeftOnTheSharedClient) {
    FeedbackWorld w;
    // The update check must run first: it leaves its connection settings on the client, and the
    // post at index 1 is expected to go out with them, plus the form content type.
    EXPECT_EQ(GetUpdateUrl(w.http1, QStringLiteral("http://update.test/d/wlan1.htm")), "");
    w.view.content = QStringLiteral("x");
    w.submit();
    ASSERT_EQ(w.http1.requests.size(), 2u);
    const HttpRequestSettings& s = w.http1.requests[1].settings;
    EXPECT_TRUE(s.keepOrigProtocol);
    EXPECT_EQ(s.connection, "keep-alive");
    EXPECT_EQ(s.acceptEncoding, "utf-8");
    EXPECT_EQ(s.contentType, "application/x-www-form-urlencoded");
}
