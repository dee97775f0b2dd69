// The connected state read from NetworkManager (the mock on a private system
// bus) as the link comes and goes, and the forced check's TCP connect.

#include "platform/linux/NmInternetChecks.h"
#include "platform/linux/NmWlanApi.h"
#include "support/NmMock.h"
#include "support/PortalTestbed.h"
#include "support/TestSupport.h"
#include "wlan/NetworkManagement.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

using namespace korvan;

TEST(InternetChecks, ConnectedStateFollowsTheLinkAndFailsWithoutNetworkManager) {
    QFile scene(test::sourceDir() + "/testbed/scenes/demo.ini");
    ASSERT_TRUE(scene.open(QIODevice::ReadOnly));
    test::NmMock mock;
    ASSERT_TRUE(mock.start(QString::fromUtf8(scene.readAll()))) << mock.error().toStdString();
    mock.exportAddress();

    NmInternetChecks checks;
    std::uint32_t word = 0;
    ASSERT_TRUE(checks.QueryConnectedState(&word));
    EXPECT_EQ(word, InternetChecks::kStateDisconnected);

    NmWlanApi api;
    NetworkManagement link(api);
    ASSERT_TRUE(link.ConnectKaru());
    ASSERT_TRUE(checks.QueryConnectedState(&word));
    EXPECT_EQ(word, InternetChecks::kStateConnected);

    link.DisConnect();
    ASSERT_TRUE(checks.QueryConnectedState(&word));
    EXPECT_EQ(word, InternetChecks::kStateDisconnected);

    mock.stop();
    EXPECT_FALSE(checks.QueryConnectedState(&word));
}

TEST(InternetChecks, ForcedCheckConnectsToTheProbeHostAndPort) {
    test::PortalTestbed tb;
    QString error;
    ASSERT_TRUE(tb.start(&error)) << error.toStdString();
    NmInternetChecks checks(2000);
    EXPECT_TRUE(checks.CheckConnection("http://127.0.0.1:8080/"));
    EXPECT_TRUE(checks.CheckConnection("https://127.0.0.1:8443/"));
    EXPECT_FALSE(checks.CheckConnection("http://127.0.0.1:8099/")); // refused
    EXPECT_FALSE(checks.CheckConnection("not a url"));
    // Nothing is sent: the check only opens a connection.
    EXPECT_TRUE(tb.journal().isEmpty());
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
