// The testbed's own HTTP server in this process (its limits on what a peer
// sends and how long it takes, and stopping with requests in flight), and the
// testbed program's portal certificate folder.
#include "HttpServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the server has closed the connection (nothing more to read).
bool closedByServer(int fd, int waitMs) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, waitMs) <= 0)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Everything the server sends until it closes; gives up after 30 s.
std::string readToEnd(int fd) {
    std::string out;
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
    return out + "<still open>";
}

std::string exchange(int port, const std::string& request) {
    const int fd = connectTo(port);
    if (fd < 0)
        return "<no connection>";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = readToEnd(fd);
    ::close(fd);
    return answer;
}

struct Server {
    explicit Server(testbed::Handler handler) : http("test", 0, std::move(handler), nullptr) {}
    bool start() {
        std::string error;
        return http.start(&error);
    }
    testbed::HttpServer http;
};

} // namespace

TEST(TestbedServer, LengthsItCannotTakeAreRefusedUnread) {
    std::atomic<int> handled{0};
    Server server([&](const testbed::Request& r) {
        ++handled;
        return testbed::Response::text(r.body);
    });
    ASSERT_TRUE(server.start());
    const std::string head = "POST /quillpost/feedback HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        std::string lengthAndBody;
        const char* status;
        int handled;
    } cases[] = {
        {"Content-Length: 5\r\n\r\nhello", "HTTP/1.1 200 ", 1},
        {"Content-Length: 99999999999\r\n\r\n", "HTTP/1.1 413 ", 0},
        {"Content-Length: " + std::to_string(testbed::HttpServer::kMaxBodyBytes + 1) + "\r\n\r\n",
         "HTTP/1.1 413 ", 0},
        {"Content-Length: -1\r\n\r\n", "HTTP/1.1 400 ", 0},
        {"Content-Length: 12abc\r\n\r\n", "HTTP/1.1 400 ", 0},
        {"Content-Length: 123456789012345678901234567890\r\n\r\n", "HTTP/1.1 400 ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lengthAndBody);
        handled = 0;
        const std::string answer = exchange(server.http.port(), head + c.lengthAndBody);
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
        EXPECT_EQ(handled, c.handled);
    }
}

TEST(TestbedServer, ARequestHasOneDeadlineToArriveWhole) {
    std::atomic<int> handled{0};
    Server server([&](const testbed::Request&) {
        ++handled;
        return testbed::Response::text("ok");
    });
    server.http.setDeadline(1500ms);
    ASSERT_TRUE(server.start());
    // A byte every 200 ms never lets a single read wait long, but the head
    // (about 8 s of it) is far past the request's deadline.
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: trickle\r\n\r\n";
    const int fd = connectTo(server.http.port());
    ASSERT_GE(fd, 0);
    bool closed = false;
    for (size_t i = 0; i < request.size() && !closed; ++i) {
        ::send(fd, &request[i], 1, MSG_NOSIGNAL);
        closed = closedByServer(fd, 200);
    }
    EXPECT_TRUE(closed) << "the server waited for the whole trickle";
    EXPECT_EQ(handled, 0);
    ::close(fd);
}

TEST(TestbedServer, StopEndsTheWaitsInFlightAndOutlivesNoHandler) {
    std::atomic<bool> entered{false}, waitedInFull{true}, returned{false};
    Server server([&](const testbed::Request& r) {
        entered = true;
        waitedInFull = r.wait(60000);
        returned = true;
        return testbed::Response::text("late");
    });
    ASSERT_TRUE(server.start());
    // One request waiting in its handler, one connection that sent nothing.
    const int waiting = connectTo(server.http.port());
    const int silent = connectTo(server.http.port());
    ASSERT_GE(waiting, 0);
    ASSERT_GE(silent, 0);
    const std::string request = "GET /showlogin.do HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(waiting, request.data(), request.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 100 && !entered; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(entered);

    server.http.stop();
    // The handler has finished by now, its wait broken off, and neither
    // connection got an answer.
    EXPECT_TRUE(returned);
    EXPECT_FALSE(waitedInFull);
    EXPECT_EQ(readToEnd(waiting), "");
    EXPECT_EQ(readToEnd(silent), "");
    ::close(waiting);
    ::close(silent);
    // Stopped means stopped: nobody answers on its port any more.
    EXPECT_EQ(exchange(server.http.port(), request).find("HTTP/1.1"), std::string::npos);
}

TEST(TestbedProgram, PortalCertificatesGoIntoAFolderOfItsOwn) {
    // Someone who can write the temporary folder plants a link under the name
    // a testbed of a known process id would use.
    QTemporaryDir tmp, planted;
    ASSERT_TRUE(tmp.isValid() && planted.isValid());
    QProcess testbed;
    QStringList args;
    for (const char* port : {"portal.http_port", "portal.https_port", "probe.port", "content.port",
                             "service.port", "update.port"})
        args << "--set" << QString::fromLatin1(port) + "=0";
    const QString ready = tmp.path() + "/ready";
    args << "--ready-file" << ready;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp.path());
    env.insert("PLANTED", planted.path());
    testbed.setProcessEnvironment(env);
    // The shell's id is the testbed's: exec keeps it.
    testbed.start("sh", QStringList{"-c",
                                    "ln -s \"$PLANTED\" \"$TMPDIR/karu-testbed-tls-$$\" && exec "
                                    "\"$0\" \"$@\"",
                                    korvan::test::buildDir() + "/karu-testbed"} +
                            args);
    ASSERT_TRUE(testbed.waitForStarted());
    for (int i = 0; i < 300 && !QFileInfo::exists(ready); ++i)
        testbed.waitForFinished(50);
    EXPECT_TRUE(QFileInfo::exists(ready)) << testbed.readAllStandardError().toStdString();
    testbed.terminate();
    ASSERT_TRUE(testbed.waitForFinished(30000));
    EXPECT_EQ(testbed.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(testbed.exitCode(), 0);

    EXPECT_EQ(QDir(planted.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
    const QString said = QString::fromLocal8Bit(testbed.readAllStandardError());
    const QRegularExpressionMatch m =
        QRegularExpression("portal certificates in (\\S+)").match(said);
    ASSERT_TRUE(m.hasMatch()) << said.toStdString();
    const QString folder = m.captured(1);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(QFileInfo(folder).dir().path(), tmp.path());
    EXPECT_TRUE(QFileInfo::exists(folder + "/portal.pem"));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
