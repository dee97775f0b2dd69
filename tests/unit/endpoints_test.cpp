/*
 * Tests Endpoints in two ways: the exact text of the URLs it builds from a Settings value, and
 * which lines of an override file may change such a value. The override tests share one path:
 * sample() gives the starting Settings, an ini text goes to disk, and
 * Endpoints::applyOverrideFile() returns new Settings and reports problems through a string list.
 * Refused input has to show in both results, as a message and as a setting that keeps its starting
 * value. The scratch folder must be set up before writeFile() runs, because the names are
 * relative.
 */
#include "core/Endpoints.h"
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace korvan;

namespace {

// The hosts differ from one another, so a URL built from the wrong setting cannot match its
// expected text. PortalCertPin and UpdatePublicKey are not assigned here; the test that needs them
// sets them itself.
Endpoints::Settings sample() {
    Endpoints::Settings s;
    s.PortalHost = QStringLiteral("10.1.2.3");
    s.ProbeUrl = QStringLiteral("http://www.example.com");
    s.ContentHost = QStringLiteral("content.example");
    s.ServiceHost = QStringLiteral("svc.example:8088");
    s.UpdateHost = QStringLiteral("upd.example");
    s.OperatorHomeUrl = QStringLiteral("http://op.example/wlan/");
    s.DefaultWeiboUrl = QStringLiteral("http://weibo.example/maker");
    return s;
}

// Opening for writing truncates an older file, and the QFile destructor flushes and closes it on
// return, so a reader finds the whole text. The name comes back unchanged because error messages
// must begin with it as passed.
QString writeFile(const QString& name, const QByteArray& text) {
    QFile f(name);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return name;
}

} // namespace

TEST(Endpoints, EveryBuiltUrlCharacterForCharacter) {
    const Endpoints e(sample());
    // The double slashes before mobilelogin.do and NewUserLogin belong to the expected text, so
    // tidying paths would fail here. ProbeUrl yields two forms: the check URL gains a final slash,
    // the navigate URL stays as configured.
    const std::pair<QString, const char*> cases[] = {
        {e.PortalLogonUrl(), "http://10.1.2.3:8001/showlogin.do"},
        {e.PortalMobileLogonUrl(), "https://10.1.2.3:8443//mobilelogin.do"},
        {e.PortalDisclaimerUrl(), "https://10.1.2.3:8443/newwlan/pc/disclaimer.jsp"},
        {e.PortalNewUserUrl(), "https://10.1.2.3:8443//NewUserLogin"},
        {e.ProbeCheckUrl(), "http://www.example.com/"},
        {e.ProbeNavigateUrl(), "http://www.example.com"},
        {e.AdDescriptionUrl(), "http://content.example/pcgg/"},
        {e.FunPageUrl(), "http://content.example/pcsjyydh/"},
        {e.HelpPageUrl(), "http://content.example/pcbz"},
        {e.OnlinePageUrl(), "http://content.example/pcwzdh/"},
        {e.MobilePageUrl(), "http://content.example/pcsjzs/"},
        {e.SelfPageUrl(), "http://content.example/pczzyyt/"},
        {e.UsageReportUrl(), "http://svc.example:8088/quillpost/gather"},
        {e.WeiboLinkUrl(), "http://svc.example:8088/quillpost/getWeiboUrl"},
        {e.FeedbackUrl(), "http://svc.example:8088/quillpost/feedback"},
        {e.UpdateInfoUrl(), "http://upd.example/d/wlan1.htm"},
        {e.OperatorHomeUrl(), "http://op.example/wlan/"},
        {e.DefaultWeiboUrl(), "http://weibo.example/maker"},
    };
    // Compared as plain strings, since comparing parsed URLs could hide a difference in spelling.
    // EXPECT lets the remaining rows run after a mismatch.
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, QString::fromLatin1(expected));
}

TEST(Endpoints, BuildDefaultsPointAtTheLoopbackTestbed) {
    const Endpoints e(Endpoints::buildDefaults());
    EXPECT_EQ(e.PortalLogonUrl(), QStringLiteral("http://127.0.0.1:8001/showlogin.do"));
    EXPECT_TRUE(e.ProbeUrl().startsWith(QStringLiteral("http://127.0.0.1")));
    // ProbeCheckUrl() adds the slash itself, so a default that ended in one would come out with
    // two.
    EXPECT_FALSE(e.ProbeUrl().endsWith(QLatin1Char('/')));
}

TEST(EndpointOverride, ValidKeysOverrideAndOtherSectionsAreIgnored) {
    test::ScopedWorkingDir cwd;
    // The spaces around '=' in the PortalHost line must be dropped; if kept, they would end up
    // inside the built URL.
    const QString path = writeFile(QStringLiteral("ep.ini"),
                                   "; test endpoints\n[other]\nPortalHost=9.9.9.9\n"
                                   "[endpoints]\nPortalHost = 127.0.0.2\n"
                                   "ProbeUrl=http://127.0.0.1:9080\nServiceHost=127.0.0.1:9082\n");
    QStringList errors;
    const Endpoints e(Endpoints::applyOverrideFile(sample(), path, &errors));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(e.PortalMobileLogonUrl(), QStringLiteral("https://127.0.0.2:8443//mobilelogin.do"));
    EXPECT_EQ(e.ProbeCheckUrl(), QStringLiteral("http://127.0.0.1:9080/"));
    EXPECT_EQ(e.UsageReportUrl(), QStringLiteral("http://127.0.0.1:9082/quillpost/gather"));
    EXPECT_EQ(e.ContentHost(), QStringLiteral("content.example")); // untouched
}

TEST(EndpointOverride, BadLinesAreReportedWithFileAndLineAndKeepBuildValues) {
    test::ScopedWorkingDir cwd;
    const QString path = writeFile(QStringLiteral("bad.ini"),
                                   "[endpoints]\n"
                                   "PortalHost=http://x/\n"    // 2: scheme in a host
                                   "ProbeUrl=http://probe/\n"  // 3: trailing slash
                                   "Portalhost=1.2.3.4\n"      // 4: unknown key (case)
                                   "just words\n"              // 5: no '='
                                   "[endpoints\n"              // 6: broken header
                                   "ContentHost=c.example\n"); // 7: outside the section now
    QStringList errors;
    const Endpoints e(Endpoints::applyOverrideFile(sample(), path, &errors));
    // ASSERT, not EXPECT: the indexing below needs all five entries.
    ASSERT_EQ(errors.size(), 5) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errors[0].startsWith(path + QStringLiteral(":2: PortalHost")));
    EXPECT_TRUE(errors[1].startsWith(path + QStringLiteral(":3: ProbeUrl")));
    EXPECT_TRUE(errors[2].startsWith(path + QStringLiteral(":4: unknown setting")));
    EXPECT_TRUE(errors[3].startsWith(path + QStringLiteral(":5:")));
    EXPECT_EQ(errors[4], path + QStringLiteral(":6: malformed section header"));
    EXPECT_EQ(e.PortalHost(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(e.ProbeUrl(), QStringLiteral("http://www.example.com"));
    EXPECT_EQ(e.ContentHost(), QStringLiteral("content.example"));
}

TEST(EndpointOverride, UrlSettingsNoUrlParserReadsAreRefused) {
    test::ScopedWorkingDir cwd;
    const QString path = writeFile(QStringLiteral("urls.ini"),
                                   "[endpoints]\n"
                                   "ProbeUrl=http://a:b\n"                            // no port
                                   "OperatorHomeUrl=http://op\xC3\xA9\xEF\xBF\xBD/\n" // no host
                                   "DefaultWeiboUrl=http://x/%zz\n"                   // bad escape
                                   "DefaultWeiboUrl=http://weibo.example:8081/a?b#c\n");
    QStringList errors;
    const Endpoints e(Endpoints::applyOverrideFile(sample(), path, &errors));
    ASSERT_EQ(errors.size(), 3) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errors[0].startsWith(path + QStringLiteral(":2: ProbeUrl")));
    EXPECT_TRUE(errors[1].startsWith(path + QStringLiteral(":3: OperatorHomeUrl")));
    EXPECT_TRUE(errors[2].startsWith(path + QStringLiteral(":4: DefaultWeiboUrl")));
    EXPECT_EQ(e.ProbeUrl(), QStringLiteral("http://www.example.com"));
    EXPECT_EQ(e.OperatorHomeUrl(), QStringLiteral("http://op.example/wlan/"));
    EXPECT_EQ(e.DefaultWeiboUrl(), QStringLiteral("http://weibo.example:8081/a?b#c"));
}

TEST(EndpointOverride, MissingFileIsReportedAndChangesNothing) {
    QStringList errors;
    const Endpoints e(
        Endpoints::applyOverrideFile(sample(), QStringLiteral("/nonexistent/ep.ini"), &errors));
    ASSERT_EQ(errors.size(), 1);
    // No line number follows the path, because no line was read.
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("/nonexistent/ep.ini: cannot read")));
    EXPECT_EQ(e.PortalHost(), QStringLiteral("10.1.2.3"));
}

TEST(EndpointOverride, ValuesThatCannotWorkAreRefusedAndTheBuildValueStays) {
    // 32 bytes encode to 44 Base64 characters, the last one '=' padding: ten full groups of three
    // bytes, then two bytes over.
    const QString pin32 = QString::fromLatin1(QByteArray(32, '\x5a').toBase64());
    struct Case {
        const char* key;
        QString value;
        bool accepted;
    };
    // A 31-byte pin also encodes to 44 characters, so text length cannot tell it from a valid one;
    // the decoded size decides. The row of 0xfb bytes has the right size but starts with '-' and
    // '_' where standard Base64 has '+' and '/'. Port limits are shown from both sides: 65535
    // passes, 65536 and 0 do not. AAAA is well-formed but holds only three bytes.
    const Case cases[] = {
        {"PortalHost", QStringLiteral("192.168.10.1"), true},
        {"PortalHost", QStringLiteral("portal.example-op.cn"), true},
        {"PortalHost", QStringLiteral("10.1.2.3:8001"), false}, // would build http://h:p:8001/
        {"PortalHost", QStringLiteral("Portal.Example.cn"), false},
        {"PortalHost", QStringLiteral("256.1.2.3"), false},
        {"PortalHost", QStringLiteral("010.1.2.3"), false},   // octal to some parsers
        {"PortalHost", QStringLiteral("example.123"), false}, // read as an address
        {"PortalHost", QStringLiteral("-bad.example"), false},
        {"PortalHost", QStringLiteral("a..b"), false},
        {"PortalHost", QStringLiteral("host name"), false},
        {"PortalHost", QString(), false},
        {"ServiceHost", QStringLiteral("svc.example:8088"), true},
        {"ContentHost", QStringLiteral("127.0.0.1:65535"), true},
        {"ContentHost", QStringLiteral("127.0.0.1:65536"), false},
        {"UpdateHost", QStringLiteral("upd.example:0"), false},
        {"UpdateHost", QStringLiteral("upd.example:"), false},
        {"UpdateHost", QStringLiteral("Upd.Example"), false},
        {"PortalCertPin", pin32, true},
        {"PortalCertPin", QString(), true}, // no pin: the trust stores alone
        {"PortalCertPin", QStringLiteral("not-a-pin"), false},
        {"PortalCertPin", QString::fromLatin1(QByteArray(31, '\x5a').toBase64()), false},
        {"PortalCertPin", pin32.chopped(1), false}, // padding missing
        {"PortalCertPin",
         QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding)),
         false},
        {"UpdatePublicKey", pin32, true},
        {"UpdatePublicKey", QStringLiteral("AAAA"), false},
    };
    // Maps a key to its Settings field. A key used in the cases above needs a row here as well.
    const auto valueOf = [](const Endpoints::Settings& s, const QString& key) {
        const std::pair<const char*, QString> all[] = {
            {"PortalHost", s.PortalHost},       {"ServiceHost", s.ServiceHost},
            {"ContentHost", s.ContentHost},     {"UpdateHost", s.UpdateHost},
            {"PortalCertPin", s.PortalCertPin}, {"UpdatePublicKey", s.UpdatePublicKey}};
        for (const auto& [k, v] : all)
            if (key == QLatin1String(k))
                return v;
        // Without this failure a forgotten key would compare two empty strings in the refused
        // branch and pass.
        ADD_FAILURE() << "no such setting in the table";
        return QString();
    };
    Endpoints::Settings built = sample();
    // The starting pins are not empty and differ from pin32, so an accepted value is a visible
    // change. Above all, an accepted empty PortalCertPin has to clear the pin that was there.
    built.PortalCertPin = QString::fromLatin1(QByteArray(32, '\x01').toBase64());
    built.UpdatePublicKey = built.PortalCertPin;
    for (const Case& c : cases) {
        const QString key = QLatin1String(c.key);
        SCOPED_TRACE((key + QLatin1Char('=') + c.value).toStdString());
        test::ScopedWorkingDir cwd;
        const QString path =
            writeFile(QStringLiteral("ep.ini"),
                      "[endpoints]\n" + (key + QLatin1Char('=') + c.value).toUtf8() + "\n");
        QStringList errors;
        const Endpoints::Settings s = Endpoints::applyOverrideFile(built, path, &errors);
        if (c.accepted) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(valueOf(s, key), c.value);
        } else {
            // A failed ASSERT leaves the whole test, so later cases do not run; the trace names
            // the one that stopped it.
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].startsWith(path + QStringLiteral(":2: ") + key + ": "))
                << errors[0].toStdString();
            EXPECT_EQ(valueOf(s, key), valueOf(built, key));
        }
    }
}
