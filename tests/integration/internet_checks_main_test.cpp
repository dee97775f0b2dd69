// The connected state read from NetworkManager (the mock on a private system
// bus) as the link comes and goes, and the forced check's TCP connect, also
// against a resolver that never answers and an address that never does.

#include "platform/linux/NmInternetChecks.h"
#include "platform/linux/NmWlanApi.h"
#include "support/NmMock.h"
#include "support/PortalTestbed.h"
#include "support/TestSupport.h"
#include "wlan/NetworkManagement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvan;

namespace {

// Set by main: /etc/resolv.conf of this process names 127.0.0.1 only.
bool g_resolverIsLoopback = false;

// A socket of ours on 127.0.0.1, closed with the object.
struct LoopbackSocket {
    LoopbackSocket(int type, int wantedPort) {
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(wantedPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t len = sizeof a;
        if (bound && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~LoopbackSocket() {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    int port = 0;
    bool bound = false;
};

// An address whose SYNs are dropped: a listener that accepts nothing, its
// queue already full, so a new connection neither completes nor is refused.
struct BlackHole {
    BlackHole() {
        ok = listener.bound && ::listen(listener.fd, 0) == 0;
        for (int i = 0; ok && i < 2; ++i) {
            fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(listener.port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
    }
    ~BlackHole() {
        for (int fd : fillers)
            ::close(fd);
    }
    LoopbackSocket listener{SOCK_STREAM, 0};
    std::vector<int> fillers;
    bool ok = false;
};

} // namespace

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
    NmInternetChecks checks(std::chrono::milliseconds(2000));
    EXPECT_TRUE(checks.CheckConnection("http://127.0.0.1:8080/"));
    EXPECT_TRUE(checks.CheckConnection("https://127.0.0.1:8443/"));
    EXPECT_FALSE(checks.CheckConnection("http://127.0.0.1:8099/")); // refused
    EXPECT_FALSE(checks.CheckConnection("not a url"));
    // Nothing is sent: the check only opens a connection.
    EXPECT_TRUE(tb.journal().isEmpty());
}

TEST(InternetChecks, ASilentResolverOrABlackHoleEndsTheCheckAtItsLimit) {
    if (!g_resolverIsLoopback)
        GTEST_SKIP() << "needs root for a private /etc/resolv.conf";
    // Takes the queries and never answers: the system resolver alone would
    // wait its timeouts times its attempts.
    LoopbackSocket silentDns(SOCK_DGRAM, 53);
    ASSERT_TRUE(silentDns.bound);
    BlackHole hole;
    ASSERT_TRUE(hole.ok);
    struct Case {
        const char* what;
        QString url;
    };
    const Case cases[] = {
        {"silent resolver", QStringLiteral("http://probe.karu.test/")},
        {"black-holed address", QStringLiteral("http://127.0.0.1:%1/").arg(hole.listener.port)},
    };
    NmInternetChecks checks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(checks.CheckConnection(c.url));
        EXPECT_LT(t.elapsed(), NmInternetChecks::kCheckLimit.count() + 2000);
    }
}

int main(int argc, char** argv) {
    // A private mount namespace whose /etc/resolv.conf names only a server on
    // this namespace's loopback, set up while still single-threaded.
    QTemporaryFile resolvConf;
    if (::geteuid() == 0 && resolvConf.open() && resolvConf.write("nameserver 127.0.0.1\n") > 0 &&
        resolvConf.flush() && ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(resolvConf.fileName().toLocal8Bit().constData(), "/etc/resolv.conf", nullptr,
                MS_BIND, nullptr) == 0)
        g_resolverIsLoopback = true;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
