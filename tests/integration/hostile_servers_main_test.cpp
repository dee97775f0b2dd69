// The maker's requests on an open hotspot, where anyone may answer them:
// hostile servers on loopback against the real libcurl clients and the
// service steps that use them. Whatever a server sends, each request ends
// within its limit, the process holds no more than its cap of the answer,
// the failure is logged as its kind's failures are, and nothing is left on
// disk.

#include "service/PromoContent.h"
#include "service/Update.h"
#include "service/UpdateStatement.h"
#include "services/CurlDownloader.h"
#include "services/CurlHttpClient.h"
#include "support/CaptureServer.h"
#include "support/OperationLog.h"
#include "support/ServiceFakes.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace korvan;
using namespace korvan::test;

namespace {

constexpr qint64 kMB = 1024 * 1024;

// The process's resident memory, and its peak since the last reset, in kB.
qint64 statusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current RSS.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

QStringList filesUnder(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(dir.size() + 1);
    return out;
}

QByteArray head(qint64 contentLength = -1, const QByteArray& status = "200 OK") {
    QByteArray h = "HTTP/1.1 " + status + "\r\n";
    if (contentLength >= 0)
        h += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    return h + "\r\n";
}

CaptureServer::Reply answer(const QByteArray& body, const QByteArray& type = "text/html") {
    return CaptureServer::Answer(
        CaptureServer::Response("HTTP/1.1 200 OK", body, {"Content-Type: " + type}));
}

// One hostile exchange: the real clients, the update and banner steps on
// them, a program folder with images/, and a server that answers in order.
struct World {
    OperationLog log;
    QTemporaryDir dir;
    CaptureServer server;
    Events ev;
    CurlHttpClient IdHTTP1, IdHTTPAD;
    CurlDownloader downloader;
    FakeUpdateVerifier verifier;
    FakeShell shell{ev};
    FakePump pump;
    FakeNotifier notifier{ev};
    FakeProgressView progress{ev};
    FakeBannerView banner;
    OnlineState state;
    std::optional<Updater> updater;
    HeldRunningLock running;

    World() {
        QString error;
        EXPECT_TRUE(server.start(&error)) << error.toStdString();
        QDir(dir.path()).mkdir(QStringLiteral("images"));
        UpdaterDeps deps{IdHTTP1,
                         downloader,
                         verifier,
                         shell,
                         pump,
                         notifier,
                         progress,
                         dir.filePath(QStringLiteral("Korvan")),
                         4242,
                         [] {},
                         server.url(QStringLiteral("/d/wlan1.htm")),
                         QVersionNumber(1, 0, 0)};
        deps.runningLock = running.file;
        updater.emplace(deps);
    }
    QString fileUrl() const { return server.url(QStringLiteral("/d/1.0.1/Korvan")); }
    // The update host offers the file and a genuine statement stating `size`
    // bytes of `content`.
    void offer(const QByteArray& content) {
        server.enqueue(answer(fileUrl().toUtf8()));
        server.enqueue(answer(signedStatement(verifier, "1.0.1", content)));
    }
    void fetchBanner() {
        FetchAdBanner(IdHTTPAD, downloader, pump, banner, state,
                      server.url(QStringLiteral("/pcgg/")), dir.path());
    }
    void adDescription() {
        server.enqueue(answer("<ad><imgUrl>" + server.url(QStringLiteral("/banner.png")).toUtf8() +
                                  "</imgUrl><goUrl>http://g.test/</goUrl></ad>",
                              "text/xml"));
    }
};

} // namespace

TEST(HostileServers, EachRequestEndsInItsLimitHoldsItsCapAndLeavesNothing) {
    const QByteArray program(200 * 1024, 'P');
    const QString info = QStringLiteral("读取客户端升级信息,exception:");
    const QString check = QStringLiteral("校验客户端升级文件,exception:");
    const QString fetch = QStringLiteral("下载客户端升级文件,exception:");
    struct Case {
        const char* name;
        std::function<void(World&)> run; // scripts the server, then runs the step
        double limitS;                   // the step's own limit
        QString logged;                  // the log line starts with this ...
        QString naming;                  // ... and holds this
        int requests;                    // the server saw this many (-1: any)
    };
    const std::vector<Case> cases = {
        {"update-info page dripping one byte every 5 s",
         [](World& w) {
             w.server.enqueue(CaptureServer::Drip(head(), 5000));
             EXPECT_FALSE(w.updater->UpdateAtStartup());
         },
         10, info, "", 1},
        {"update-info page without end",
         [](World& w) {
             w.server.enqueue(CaptureServer::Flood(head(), -1));
             EXPECT_FALSE(w.updater->UpdateAtStartup());
         },
         10, info, "cap of 4096 bytes", 1},
        {"update-info page of 100 MB",
         [](World& w) {
             w.server.enqueue(CaptureServer::Flood(head(100 * kMB), 100 * kMB));
             EXPECT_FALSE(w.updater->UpdateAtStartup());
         },
         10, info, "cap of 4096 bytes", 1},
        {"update-info page with a head without end",
         [](World& w) {
             CaptureServer::Reply lines = CaptureServer::Flood("HTTP/1.1 200 OK\r\n", -1);
             lines.fillUnit = "X-Pad: 0123456789abcdef\r\n";
             w.server.enqueue(lines);
             EXPECT_FALSE(w.updater->UpdateAtStartup());
         },
         10, info, "head is larger than its cap", 1},
        {"statement of 1 MB: nothing is downloaded",
         [](World& w) {
             w.server.enqueue(answer(w.fileUrl().toUtf8()));
             w.server.enqueue(CaptureServer::Flood(head(kMB), kMB));
             EXPECT_FALSE(w.updater->UpdateAtStartup());
         },
         10, check, "cap of 4096 bytes", 2},
        {"file longer than stated: stopped past the stated bytes",
         [&](World& w) {
             w.offer(program);
             w.server.enqueue(CaptureServer::Flood(head() + program, -1));
             EXPECT_FALSE(w.updater->UpdateAtStartup());
         },
         UpdateDownloadLimits(program.size()).deadlineMs / 1000.0, fetch,
         QStringLiteral("cap of %1 bytes").arg(program.size()), 3},
        {"file announced longer than stated",
         [&](World& w) {
             w.offer(program);
             w.server.enqueue(CaptureServer::Flood(head(100 * kMB), 100 * kMB));
             EXPECT_FALSE(w.updater->UpdateAtStartup());
         },
         UpdateDownloadLimits(program.size()).deadlineMs / 1000.0, fetch,
         QStringLiteral("cap of %1 bytes").arg(program.size()), 3},
        {"file shorter than stated",
         [&](World& w) {
             w.offer(program);
             w.server.enqueue(answer(program.chopped(10)));
             EXPECT_FALSE(w.updater->UpdateAtStartup());
         },
         UpdateDownloadLimits(program.size()).deadlineMs / 1000.0, check,
         QStringLiteral("升级文件 Korvan 有%1字节").arg(program.size() - 10), 3},
        {"file dripping one byte every 10 s at the start: the start's limit ends it",
         [&](World& w) {
             w.offer(program);
             w.server.enqueue(CaptureServer::Drip(head(program.size()), 10000));
             EXPECT_FALSE(w.updater->UpdateAtStartup());
         },
         kStartUpdateLimitMs / 1000.0, fetch, "too slowly", 3},
        {"file behind a redirect loop",
         [&](World& w) {
             w.offer(program);
             for (int i = 0; i < 10; ++i)
                 w.server.enqueue(CaptureServer::Answer(CaptureServer::Response(
                     "HTTP/1.1 302 Found", {}, {"Location: " + w.fileUrl().toUtf8()})));
             EXPECT_FALSE(w.updater->UpdateAtStartup());
         },
         UpdateDownloadLimits(program.size()).deadlineMs / 1000.0, fetch, "", 2 + 6},
        {"banner without end",
         [](World& w) {
             w.adDescription();
             w.server.enqueue(CaptureServer::Flood(head(), -1));
             w.fetchBanner();
             EXPECT_TRUE(w.banner.attempts.isEmpty());
             EXPECT_EQ(w.state.AdTargetUrl, "http://g.test/");
         },
         kBannerDownload.deadlineMs / 1000.0, "", "", 2},
        {"ad description without end",
         [](World& w) {
             w.server.enqueue(CaptureServer::Flood(head(), -1));
             EXPECT_THROW(w.fetchBanner(), AnswerTooLarge);
         },
         10, "", "", 1},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        const qint64 rssBefore = statusKb("VmRSS:");
        resetPeak();
        QElapsedTimer t;
        t.start();
        c.run(w);
        const double took = t.elapsed() / 1000.0;
        EXPECT_LE(took, c.limitS + 0.5);
        const qint64 grewKb = statusKb("VmHWM:") - rssBefore;
        EXPECT_LT(grewKb, 32 * 1024) << "memory grew by " << grewKb << " kB";

        const QStringList log = w.log.messages();
        const QStringList failures = c.logged.isEmpty() ? QStringList() : log.filter(c.logged);
        if (!c.logged.isEmpty()) {
            ASSERT_EQ(failures.size(), 1) << log.join('\n').toStdString();
            EXPECT_TRUE(failures[0].contains(c.naming)) << failures[0].toStdString();
        }
        if (c.requests >= 0) {
            EXPECT_EQ(w.server.requests().size(), c.requests);
        }
        EXPECT_FALSE(w.ev.contains(QStringLiteral("run:") + w.dir.filePath("update.sh") + " in " +
                                   w.dir.path()));
        EXPECT_EQ(filesUnder(w.dir.path()), QStringList()) << "left on disk";
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
