// What keep-online is shown with: the testbed's portal sessions that end
// (after portal.session_s, or on request), KARU fading out of reach and back
// in the NetworkManager mock, and the probe-page check over libcurl that
// tells the portal's interception from the page itself.

#include "platform/linux/NmInternetChecks.h"
#include "platform/linux/NmWlanApi.h"
#include "services/CurlProbeCheck.h"
#include "support/NmMock.h"
#include "support/PortalTestbed.h"
#include "support/TestSupport.h"
#include "wlan/NetworkManagement.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;
using Kind = ProbeAnswer::Kind;

namespace {

const QString kProbe = QStringLiteral("http://127.0.0.1:8080");
const QString kLogonPage =
    QStringLiteral("http://127.0.0.1:8001/showlogin.do?wlanuserip=127.0.0.1");

} // namespace

TEST(ProbeCheck, TellsThePageFromThePortalInItsPlace) {
    PortalTestbed tb({"portal.state.signed_on=1"});
    QString error;
    ASSERT_TRUE(tb.start(&error)) << error.toStdString();
    CurlProbeCheck probe;
    struct Case {
        const char* name;
        QString url;
        Kind kind;
        int status;
        QString location;
    } cases[] = {
        {"signed on: the page itself", kProbe, Kind::Page, 200, {}},
        {"an error status is neither", kProbe + "/missing", Kind::Other, 404, {}},
        {"nothing listens", "http://127.0.0.1:9", Kind::NoAnswer, 0, {}},
    };
    for (const Case& c : cases) {
        const ProbeAnswer a = probe.Check(c.url);
        EXPECT_EQ(a.kind, c.kind) << c.name;
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.location, c.location) << c.name;
        EXPECT_EQ(a.reason.isEmpty(), c.kind != Kind::NoAnswer) << c.name;
    }
    ASSERT_TRUE(tb.endSession());
    const ProbeAnswer intercepted = probe.Check(kProbe);
    EXPECT_EQ(intercepted.kind, Kind::Intercepted);
    EXPECT_EQ(intercepted.status, 302);
    EXPECT_EQ(intercepted.location, kLogonPage);
    EXPECT_FALSE(tb.endSession()); // none left to end
}

TEST(ProbeCheck, APageThatNeverAnswersEndsWithinTheLimit) {
    PortalTestbed tb({"portal.state.signed_on=1", "probe.delay_ms=4000"});
    QString error;
    ASSERT_TRUE(tb.start(&error)) << error.toStdString();
    CurlProbeCheck probe(CurlProbeCheck::Limits{1000, 1000});
    const ProbeAnswer a = probe.Check(kProbe);
    EXPECT_EQ(a.kind, Kind::NoAnswer);
    EXPECT_FALSE(a.reason.isEmpty());
}

TEST(TestbedPortal, ASessionEndsAfterSessionSeconds) {
    PortalTestbed tb({"portal.state.signed_on=1", "portal.session_s=2"});
    QString error;
    ASSERT_TRUE(tb.start(&error)) << error.toStdString();
    CurlProbeCheck probe;
    // The scene's own session starts with the first look at it.
    EXPECT_EQ(probe.Check(kProbe).kind, Kind::Page);
    QThread::msleep(500);
    EXPECT_EQ(probe.Check(kProbe).kind, Kind::Page);
    QThread::msleep(2000);
    EXPECT_EQ(probe.Check(kProbe).kind, Kind::Intercepted);
    EXPECT_FALSE(tb.endSession());
}

TEST(TestbedRadio, KaruFadesOutOfReachAndComesBack) {
    NmMock nm;
    ASSERT_TRUE(nm.start(NmMock::DemoScene())) << nm.error().toStdString();
    nm.exportAddress();
    NmWlanApi api;
    NetworkManagement link(api);
    NmInternetChecks internet;
    const auto connected = [&] {
        std::uint32_t word = 0;
        return internet.QueryConnectedState(&word) && !(word & InternetChecks::kStateDisconnected);
    };
    ASSERT_TRUE(link.ConnectKaru());
    EXPECT_TRUE(connected());

    bool ok = false;
    nm.ctl({"out-of-reach", "KARU"}, &ok);
    ASSERT_TRUE(ok);
    // The link on it dropped, and the network is gone from the scan list.
    EXPECT_FALSE(connected());
    EXPECT_EQ(nm.ctl({"state"}).trimmed(), "20");
    EXPECT_EQ(link.GetSignal("KARU"), 0);
    EXPECT_EQ(link.GetSignal("CafeNet"), 45); // the neighbours stay
    EXPECT_FALSE(link.ConnectKaru());

    nm.ctl({"in-reach", "KARU"}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(link.GetSignal("KARU"), 70);
    EXPECT_FALSE(connected()); // nothing reconnects on its own
    EXPECT_TRUE(link.ConnectKaru());
    EXPECT_TRUE(connected());

    // Only what was taken can come back.
    nm.ctl({"in-reach", "KARU"}, &ok);
    EXPECT_FALSE(ok);
    nm.ctl({"out-of-reach", "NoSuchNet"}, &ok);
    EXPECT_FALSE(ok);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
