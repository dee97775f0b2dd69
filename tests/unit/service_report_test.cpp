// The usage report: the document, the form-body encoding the maker's service
// reads, and the post after a logon.

#include "service/UsageReport.h"
#include "support/OperationLog.h"
#include "support/ServiceFakes.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const InstallIdentity kIdentity{QStringLiteral("0"),
                                QStringLiteral("{6F1C2E3A-1B2C-4D5E-8F90-A1B2C3D4E5F6}"),
                                QStringLiteral("2013/4/18")};

// The document and its body as the service has always received them.
const QString kDocument = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"utf-8\"?> <reqInfo><req><cid>{6F1C2E3A-1B2C-4D5E-8F90-"
    "A1B2C3D4E5F6}</cid><mobile>13800138000</mobile><password></password><pcNo></pcNo>"
    "<channelNo>0</channelNo><osVersion></osVersion><clientVersion></clientVersion><ap></ap>"
    "<ssid></ssid><beginTime>2013/4/18</beginTime><endTime></endTime><onLineTime></onLineTime>"
    "</req></reqInfo>");
const QByteArray kBody =
    "<?xml version=\"1.0\"%20encoding=\"utf-8\"?%3E%20%3CreqInfo%3E%3Creq%3E%3Ccid%3E{6F1C2E3A-"
    "1B2C-4D5E-8F90-A1B2C3D4E5F6}%3C/cid%3E%3Cmobile%3E13800138000%3C/mobile%3E%3Cpassword%3E%3C/"
    "password%3E%3CpcNo%3E%3C/pcNo%3E%3CchannelNo%3E0%3C/channelNo%3E%3CosVersion%3E%3C/"
    "osVersion%3E%3CclientVersion%3E%3C/clientVersion%3E%3Cap%3E%3C/ap%3E%3Cssid%3E%3C/ssid%3E%3C"
    "beginTime%3E2013/4/18%3C/beginTime%3E%3CendTime%3E%3C/endTime%3E%3ConLineTime%3E%3C/"
    "onLineTime%3E%3C/req%3E%3C/reqInfo%3E";

} // namespace

TEST(UsageReport, DocumentAndBodyAreTheServicesBytes) {
    const QString doc = BuildUsageReportDocument(kIdentity, QStringLiteral("13800138000"));
    EXPECT_EQ(doc, kDocument);
    const QByteArray body = EncodeFormBody({doc});
    EXPECT_EQ(body, kBody);
    // The declaration's first "=" splits the line: its 13 characters go as they are.
    EXPECT_TRUE(body.startsWith("<?xml version="));
}

TEST(UsageReport, ValuesAreEscapedForXmlAndEncodedForTheForm) {
    InstallIdentity id = kIdentity;
    id.ChannelId = QStringLiteral("a b<c&d>");
    const QString doc = BuildUsageReportDocument(id, QStringLiteral("138<1>"));
    EXPECT_TRUE(doc.contains(QStringLiteral("<channelNo>a b&lt;c&amp;d&gt;</channelNo>")));
    EXPECT_TRUE(doc.contains(QStringLiteral("<mobile>138&lt;1&gt;</mobile>")));
    const QByteArray body = EncodeFormBody({doc});
    EXPECT_TRUE(body.contains("%3CchannelNo%3Ea%20b%26lt;c%26amp;d%26gt;%3C/channelNo%3E"));
}

TEST(UsageReport, EncodeParamValue) {
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {QString(), QString()},
        {QStringLiteral("azAZ09-{}:/?=\"'~!$"), QStringLiteral("azAZ09-{}:/?=\"'~!$")},
        // A form decoder splits values at "&" and reads "+" as a blank.
        {QStringLiteral("a&b+c"), QStringLiteral("a%26b%2Bc")},
        {QStringLiteral(" "), QStringLiteral("%20")},
        {QStringLiteral("*#%<>[]"), QStringLiteral("%2A%23%25%3C%3E%5B%5D")},
        {QStringLiteral("\t\r\n"), QStringLiteral("%09%0D%0A")},
        {QStringLiteral("\u007F"), QStringLiteral("\u007F")},
        // Not ASCII, so its UTF-8 bytes rather than a "?" on the wire.
        {QStringLiteral("\u0080"), QStringLiteral("%C2%80")},
        {QStringLiteral("é"), QStringLiteral("%C3%A9")},
        {QStringLiteral("网"), QStringLiteral("%E7%BD%91")},
        {QStringLiteral("\U0001F600"), QStringLiteral("%F0%9F%98%80")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeParamValue(c.text), c.expected) << c.text.toStdString();
}

TEST(UsageReport, EncodeFormBody) {
    struct Case {
        QStringList lines;
        QByteArray expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{QStringLiteral("a=b c")}, "a=b%20c"},
        {{QStringLiteral("no equals sign")}, "no equals sign"},
        {{QStringLiteral("  x=1\t")}, "x=1%09"},
        {{QStringLiteral("a=1"), QStringLiteral("b=2=3")}, "a=1&b=2=3"},
        {{QStringLiteral("a=1"), QString()}, "a=1"},
        // Only values are encoded; what is left that is not ASCII goes as "?".
        {{QStringLiteral("网=网")}, "?=%E7%BD%91"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeFormBody(c.lines), c.expected) << c.lines.join('|').toStdString();
}

TEST(UsageReport, PostFailureIsLoggedWithItsBareMessage) {
    OperationLog log;
    FakeHttpClient data;
    const QString url = QStringLiteral("http://svc.test/quillpost/gather");
    data.queue = {Answer::ok("whatever"), Answer::fail(QStringLiteral("HTTP/1.1 500 Oops"))};

    SendUsageReport(data, url, kDocument);
    SendUsageReport(data, url, kDocument);

    ASSERT_EQ(data.requests.size(), 2u);
    for (const auto& r : data.requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.url, url);
        EXPECT_EQ(r.body, kBody);
        EXPECT_EQ(r.settings.contentType, "application/x-www-form-urlencoded");
    }
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("HTTP/1.1 500 Oops")});
}

// ------------------------------------------------------- the logon's steps

TEST(ServiceClient, ReportCarriesTheIdentityFromDataIniBesideTheProgram) {
    ServiceWorld w;
    w.dataIni("[info]\r\nchannelid=0\r\nuserid=\r\n");
    w.client.LoadInstallIdentity();
    w.client.BuildUsageReport(QStringLiteral("13800138000"));
    w.client.PostUsageReport();
    w.client.ReleaseUsageReport();

    ASSERT_EQ(w.data.requests.size(), 1u);
    EXPECT_EQ(w.data.requests[0].url, "http://svc.test/quillpost/gather");
    EXPECT_EQ(w.data.requests[0].body, kBody);
    EXPECT_EQ(w.data.requests[0].answerCap, kUsageReportAnswerCap);
    EXPECT_TRUE(w.ad.requests.empty());

    // Released: nothing is left to post until the next logon builds anew.
    w.client.PostUsageReport();
    EXPECT_EQ(w.data.requests.size(), 1u);
    EXPECT_THROW(w.client.BuildUsageReport(QStringLiteral("1")), KorvanError);
}

TEST(ServiceClient, NoDataIniReportsZerosAndCreatesNothing) {
    ServiceWorld w;
    w.client.LoadInstallIdentity();
    w.client.BuildUsageReport(QStringLiteral("1"));
    w.client.PostUsageReport();
    ASSERT_EQ(w.data.requests.size(), 1u);
    EXPECT_TRUE(w.data.requests[0].body.contains("%3Ccid%3E0%3C/cid%3E%3Cmobile%3E1%3C/mobile%3E"));
    EXPECT_TRUE(w.data.requests[0].body.contains("%3CchannelNo%3E0%3C/channelNo%3E"));
    EXPECT_TRUE(w.data.requests[0].body.contains("%3CbeginTime%3E0%3C/beginTime%3E"));
    EXPECT_FALSE(QFile::exists(w.client.DataIniPath()));
}
