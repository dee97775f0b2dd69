// Self-update: the update-info request, the maker's signed statement, and
// the hand-over from the start-up check and from the button.

#include "service/Update.h"
#include "service/UpdateStatement.h"
#include "support/OperationLog.h"
#include "support/ServiceFakes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace korvan;
using namespace korvan::test;

namespace {

const QString kInfoUrl = QStringLiteral("http://update.test/d/wlan1.htm");
const QString kOffer = QStringLiteral("http://update.test/d/1.0.1/Korvan");
// The modules lie beside the program.
const QString kEngineUrl = QStringLiteral("http://update.test/d/1.0.1/korvan-webengine.so");
const QString kServicesUrl = QStringLiteral("http://update.test/d/1.0.1/korvan-services.so");
const QString kCliUrl = QStringLiteral("http://update.test/d/1.0.1/korvan-cli");
const QByteArray kNewProgram = "#!/bin/sh\necho new\n";
const QString kStarted = QStringLiteral("=== 自动升级开始 ===");

struct UpdateWorld {
    OperationLog log;
    QTemporaryDir dir;
    Events ev;
    FakeHttpClient http1;
    FakeDownloader downloader;
    FakeUpdateVerifier verifier;
    FakeShell shell{ev};
    FakePump pump{ev};
    FakeNotifier notifier{ev};
    FakeProgressView progress{ev};
    HeldRunningLock running;
    QString programFile = dir.filePath(QStringLiteral("Korvan"));
    QString workingDir = dir.filePath(QStringLiteral("home"));
    // What the window gives the updater, for the program file given.
    UpdaterDeps deps(const QString& program) {
        UpdaterDeps d{http1,    downloader,
                      verifier, shell,
                      pump,     notifier,
                      progress, program,
                      4242,     [this] { ev << QStringLiteral("quit"); },
                      kInfoUrl, QVersionNumber(1, 0, 0)};
        d.workingDir = workingDir;
        d.argumentCount = 2;
        d.runningLock = running.file;
        return d;
    }
    Updater updater{deps(programFile)};

    QString path(const QString& name) const { return dir.filePath(name); }
    QString script() const { return path(QStringLiteral("update.sh")); }
    QString staging() const { return path(QStringLiteral("Korvan.update")); }
    QString ran() const { return QStringLiteral("run:") + script() + " in " + dir.path(); }

    // The update host offers url; the program at it, the modules beside it
    // and its statement are served.
    void offer(const QString& url, const QByteArray& content, const QByteArray& statement) {
        http1.byUrl[kInfoUrl] = Answer::ok(url.toUtf8());
        downloader.files[url] = content;
        downloader.files[kEngineUrl] = kOfferedEngineModule;
        downloader.files[kServicesUrl] = kOfferedServicesModule;
        downloader.files[kCliUrl] = kOfferedCli;
        http1.byUrl[url + QStringLiteral(".sig")] = Answer::ok(statement);
    }
    void offer() { offer(kOffer, kNewProgram, signedStatement(verifier, "1.0.1", kNewProgram)); }
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(Update, UpdateUrlRequestPutsItsSettingsOnTheClientFirst) {
    struct Case {
        const char* name;
        Answer answer;
        QString url;
        QStringList log;
    };
    const Case cases[] = {
        {"nothing newer", Answer::ok(""), "", {}},
        // The body is the URL, whole: a line break stays part of it.
        {"URL and line break", Answer::ok("http://u.test/K\r\n"), "http://u.test/K\r\n", {}},
        {"UTF-8", Answer::ok("http://u.test/\xE7\xBD\x91"), "http://u.test/网", {}},
        {"redirect",
         Answer::fail("HTTP/1.1 302 Found"),
         "",
         {"读取客户端升级信息,exception:HTTP/1.1 302 Found"}},
        {"past its cap",
         Answer::ok(QByteArray(kUpdateInfoCap + 1, 'u')),
         "",
         {"读取客户端升级信息,exception:larger than its cap of 4096 bytes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationLog log;
        FakeHttpClient http1;
        http1.fallback = c.answer;
        EXPECT_EQ(GetUpdateUrl(http1, kInfoUrl), c.url);
        ASSERT_EQ(http1.requests.size(), 1u);
        const auto& r = http1.requests[0];
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.url, kInfoUrl);
        EXPECT_EQ(r.settings.contentType, "application/x-www-form-urlencoded");
        EXPECT_EQ(r.settings.acceptEncoding, "utf-8");
        EXPECT_EQ(r.settings.connection, "keep-alive");
        EXPECT_TRUE(r.settings.keepOrigProtocol);
        EXPECT_EQ(r.answerCap, kUpdateInfoCap);
        EXPECT_EQ(log.messages(), c.log);
    }
}

TEST(Update, StatementIsReadStrictly) {
    FakeUpdateVerifier v;
    const QByteArray good = signedStatement(v, "1.0.1", kNewProgram);
    const UpdateStatement s = ParseUpdateStatement(good);
    EXPECT_EQ(s.version, QVersionNumber(1, 0, 1));
    ASSERT_EQ(s.files.size(), 4u);
    const QByteArray contents[] = {kNewProgram, kOfferedEngineModule, kOfferedServicesModule,
                                   kOfferedCli};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.files[i].name, UpdateSetNames()[qsizetype(i)]);
        EXPECT_EQ(s.files[i].size, quint64(contents[i].size()));
        EXPECT_EQ(s.files[i].sha256,
                  QCryptographicHash::hash(contents[i], QCryptographicHash::Sha256));
    }
    EXPECT_EQ(
        ParseUpdateStatement(signedStatement(v, "1.0.1", kNewProgram, 1073741824)).files[0].size,
        kMaxUpdateBytes);
    EXPECT_EQ(s.signedPart, good.left(good.indexOf("signature ")));
    EXPECT_TRUE(v.Verify(s.signedPart, s.signature));

    const QByteArray sig = good.mid(good.indexOf("signature "));
    const QByteArray shortSig = "signature " + QByteArray(63, 'x').toBase64() + "\n";
    const QByteArray head = good.left(good.indexOf("signature "));
    const QByteArray size = "Korvan " + QByteArray::number(kNewProgram.size()) + " ";
    const QByteArray hex =
        QCryptographicHash::hash(kNewProgram, QCryptographicHash::Sha256).toHex();
    ASSERT_NE(hex, hex.toUpper());
    const QByteArray engineLine = head.mid(head.indexOf("file korvan-webengine.so"));
    const QByteArray withoutEngine =
        QByteArray(good).replace(engineLine.left(engineLine.indexOf('\n') + 1), "");
    // What an old update host serves: the program alone.
    const QByteArray second = "korvan-update-statement 2\nversion 1.0.1\nsize " +
                              QByteArray::number(kNewProgram.size()) + "\nsha256 " + hex + "\n" +
                              sig;
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* says; // empty: any refusal
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"format 2, the program alone", second, "旧格式 2"},
        {"CR LF lines", QByteArray(good).replace("\n", "\r\n"), ""},
        {"no LF at the end", good.chopped(1), ""},
        {"a seventh line", good + "extra\n", "不是7行"},
        {"a blank line at the end", good + "\n", ""},
        {"another format", QByteArray(good).replace("statement 3", "statement 4"), "格式未知"},
        {"a module missing", withoutEngine, ""},
        {"a path for a name",
         QByteArray(good).replace("file korvan-services.so", "file ../korvan-services.so"), ""},
        {"modules in another order",
         QByteArray(good)
             .replace("korvan-webengine.so", "korvan-XXX.so")
             .replace("korvan-services.so", "korvan-webengine.so")
             .replace("korvan-XXX.so", "korvan-services.so"),
         ""},
        {"size 0", QByteArray(good).replace(size, "Korvan 0 "), ""},
        {"size with a leading zero", QByteArray(good).replace(size, "Korvan 0" + size.mid(7)), ""},
        {"size with a sign", QByteArray(good).replace(size, "Korvan +" + size.mid(7)), ""},
        {"size over 1 GiB", QByteArray(good).replace(size, "Korvan 1073741825 "), "超过"},
        {"size of eleven digits", QByteArray(good).replace(size, "Korvan 10000000000 "), ""},
        {"version with letters", QByteArray(good).replace("1.0.1", "1.0.1a"), ""},
        {"version with a blank", QByteArray(good).replace("version 1", "version  1"), ""},
        {"upper-case digest", QByteArray(good).replace(hex, hex.toUpper()), ""},
        {"short digest", QByteArray(good).replace(hex, hex.mid(1)), ""},
        {"signature of 63 bytes", head + shortSig, ""},
        {"signature with a blank", head + QByteArray(sig).insert(12, ' '), ""},
        {"lines out of order",
         QByteArray("version 1.0.1\nkorvan-update-statement 3\n") + good.mid(good.indexOf("file")),
         ""},
    };
    for (const Case& c : cases) {
        try {
            ParseUpdateStatement(c.bytes);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const KorvanError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.says)))
                << c.name << ": " << e.message().toStdString();
        }
    }
}

TEST(Update, StartupStagesTheVerifiedSetAndHandsOverToTheScript) {
    UpdateWorld w;
    w.offer();
    EXPECT_TRUE(w.updater.UpdateAtStartup());

    EXPECT_EQ(w.log.messages(), QStringList{kStarted});
    const QString stage = w.staging() + QLatin1Char('/');
    EXPECT_EQ(w.downloader.downloads,
              (QStringList{kOffer + " -> " + stage + "Korvan",
                           kEngineUrl + " -> " + stage + "korvan-webengine.so",
                           kServicesUrl + " -> " + stage + "korvan-services.so",
                           kCliUrl + " -> " + stage + "korvan-cli"}));
    // Exactly the stated bytes, within a minute and a second per 64 KB.
    ASSERT_EQ(w.downloader.limits.size(), 4u);
    EXPECT_EQ(w.downloader.limits[0].maxBytes, static_cast<quint64>(kNewProgram.size()));
    EXPECT_EQ(w.downloader.limits[1].maxBytes, static_cast<quint64>(kOfferedEngineModule.size()));
    EXPECT_EQ(w.downloader.limits[0].deadlineMs, 60000);
    EXPECT_EQ(UpdateDownloadLimits(10 * 64 * 1024).deadlineMs, 70000);
    ASSERT_EQ(w.http1.requests.size(), 2u);
    EXPECT_EQ(w.http1.requests[1].url, kOffer + ".sig");
    EXPECT_EQ(w.http1.requests[1].answerCap, kUpdateStatementCap);
    // Staged whole, with its mark, in a folder of the client's own.
    EXPECT_EQ(readAll(stage + "Korvan"), kNewProgram);
    EXPECT_EQ(readAll(stage + "korvan-webengine.so"), kOfferedEngineModule);
    EXPECT_EQ(readAll(stage + "korvan-services.so"), kOfferedServicesModule);
    EXPECT_EQ(readAll(stage + "korvan-cli"), kOfferedCli);
    EXPECT_TRUE(QFileInfo(stage + "korvan-cli").permissions() & QFileDevice::ExeOwner);
    EXPECT_TRUE(QFile::exists(stage + "complete"));
    EXPECT_EQ(QFileInfo(w.staging()).permissions() & QFileDevice::Permissions(0x7077),
              QFileDevice::Permissions(0x7000));
    EXPECT_TRUE(QFileInfo(stage + "Korvan").permissions() & QFileDevice::ExeOwner);
    EXPECT_FALSE(QFile::exists(w.path("Korvan")));
    EXPECT_EQ(readAll(w.script()), BuildUpdateScript(4242).toLatin1());
    EXPECT_EQ(QFileInfo(w.script()).permissions() & QFileDevice::Permissions(0x7077),
              QFileDevice::Permissions(0x7055));
    // The script learns, as data, what to wait for and how to start the
    // new program.
    EXPECT_EQ(w.shell.lastArguments, (QStringList{w.running.file, w.workingDir, "2"}));
    // One progress bar for the whole set.
    const QString total = QString::number(kNewProgram.size() + kOfferedEngineModule.size() +
                                          kOfferedServicesModule.size() + kOfferedCli.size());
    EXPECT_EQ(only(w.ev, "max:"), QStringList(12, "max:" + total));
    EXPECT_EQ(only(w.ev, "value:").constLast(), "value:" + total);
    EXPECT_EQ(w.ev.mid(w.ev.size() - 2), (QStringList{w.ran(), "quit"}));
    EXPECT_FALSE(w.updater.Busy());
}

TEST(Update, OfferedUrlIsUsedWhole) {
    UpdateWorld w;
    const QString url = kOffer + QStringLiteral("\n");
    w.offer(url, kNewProgram, signedStatement(w.verifier, "1.0.1", kNewProgram));
    EXPECT_TRUE(w.updater.UpdateAtStartup());
    ASSERT_EQ(w.downloader.downloads.size(), 4);
    EXPECT_EQ(w.downloader.downloads[0], url + " -> " + w.staging() + "/Korvan");
    // The modules replace its last segment: same host, same folder.
    EXPECT_TRUE(w.downloader.downloads[1].startsWith(kEngineUrl + " -> "));
    EXPECT_EQ(w.http1.requests.back().url, url + ".sig");
}

// Without the running lock the script could not tell when this process has
// ended; nothing is fetched.
TEST(Update, WithoutItsRunningLockTheUpdateIsNotMade) {
    for (const bool lockFile : {false, true}) {
        SCOPED_TRACE(lockFile ? "a lock file no one holds" : "no lock file");
        UpdateWorld w;
        UpdaterDeps deps = w.deps(w.programFile);
        deps.runningLock = lockFile ? w.running.file : QString();
        if (lockFile)
            ::close(std::exchange(w.running.fd, -1));
        Updater updater{deps};
        w.offer();
        EXPECT_FALSE(updater.UpdateAtStartup());
        ASSERT_EQ(w.log.messages().size(), 2);
        EXPECT_TRUE(w.log.messages()[1].startsWith("准备客户端升级,exception:运行锁"))
            << w.log.messages()[1].toStdString();
        EXPECT_EQ(w.http1.requests.size(), 1u);
        EXPECT_FALSE(QFileInfo::exists(w.staging()));
        EXPECT_FALSE(w.ev.contains("quit"));
    }
}

TEST(Update, RefusedUpdatesLeaveNothingBehindAndTheProgramRuns) {
    FakeUpdateVerifier v;
    FakeUpdateVerifier other;
    other.key = "someone else";
    const QString check = QStringLiteral("校验客户端升级文件,exception:");
    const QString fetch = QStringLiteral("下载客户端升级文件,exception:");
    const qsizetype n = kNewProgram.size();
    // The statement comes first: unless it is the maker's and offers a
    // newer version, nothing is downloaded.
    struct Case {
        const char* name;
        std::function<void(UpdateWorld&)> arrange;
        QString logged;
        int downloads;
    };
    const Case cases[] = {
        {"download fails",
         [](UpdateWorld& w) {
             w.offer();
             w.downloader.files.clear();
         },
         fetch + "Korvan：HTTP/1.1 404 Not Found", 1},
        {"tampered file",
         [&](UpdateWorld& w) {
             w.offer(kOffer, QByteArray(kNewProgram).replace("new", "old"),
                     signedStatement(v, "1.0.1", kNewProgram));
         },
         check + "升级文件 Korvan 与声明的摘要不符", 1},
        {"tampered module, after the program was fetched",
         [](UpdateWorld& w) {
             w.offer();
             w.downloader.files[kServicesUrl] = "planted services module";
         },
         check + "升级文件 korvan-services.so 有23字节，声明的是28字节", 3},
        {"file longer than stated: stopped past the stated bytes",
         [&](UpdateWorld& w) {
             w.offer(kOffer, kNewProgram + "x", signedStatement(v, "1.0.1", kNewProgram));
         },
         fetch + QStringLiteral("Korvan：larger than its cap of %1 bytes").arg(n), 1},
        {"file shorter than stated",
         [&](UpdateWorld& w) {
             w.offer(kOffer, kNewProgram.chopped(1),
                     signedStatement(v, "1.0.1", kNewProgram.chopped(1), n));
         },
         check + QStringLiteral("升级文件 Korvan 有%1字节，声明的是%2字节").arg(n - 1).arg(n), 1},
        {"bad signature",
         [&](UpdateWorld& w) {
             w.offer(kOffer, kNewProgram, signedStatement(other, "1.0.1", kNewProgram));
         },
         check + "升级声明的签名无效", 0},
        {"signature missing",
         [](UpdateWorld& w) {
             w.offer();
             w.http1.byUrl[kOffer + ".sig"] = Answer::fail("HTTP/1.1 404 Not Found");
         },
         check + "HTTP/1.1 404 Not Found", 0},
        {"statement past its cap",
         [](UpdateWorld& w) {
             w.offer(kOffer, kNewProgram, QByteArray(kUpdateStatementCap + 1, 's'));
         },
         check + "larger than its cap of 4096 bytes", 0},
        {"statement not in its format",
         [](UpdateWorld& w) { w.offer(kOffer, kNewProgram, "<html>signed, honest</html>"); },
         check + "升级声明不是7行", 0},
        {"older version",
         [&](UpdateWorld& w) {
             w.offer(kOffer, kNewProgram, signedStatement(v, "0.9", kNewProgram));
         },
         check + "升级版本0.9不高于当前版本1.0.0", 0},
        {"equal version",
         [&](UpdateWorld& w) {
             w.offer(kOffer, kNewProgram, signedStatement(v, "1.0", kNewProgram));
         },
         check + "升级版本1.0不高于当前版本1.0.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateWorld w;
        c.arrange(w);
        EXPECT_FALSE(w.updater.UpdateAtStartup());
        EXPECT_EQ(w.log.messages(), (QStringList{kStarted, c.logged}));
        EXPECT_EQ(w.downloader.downloads.size(), c.downloads);
        EXPECT_FALSE(QFileInfo::exists(w.staging()));
        EXPECT_FALSE(QFile::exists(w.script()));
        EXPECT_FALSE(w.ev.contains(w.ran()));
        EXPECT_FALSE(w.ev.contains("quit"));
    }
}

TEST(Update, ProgramFolderThatCannotBeWrittenAbandonsTheUpdate) {
    UpdateWorld w;
    // Nobody, root included, may create files in /proc.
    Updater updater{w.deps(QStringLiteral("/proc/Korvan"))};
    w.offer();
    EXPECT_FALSE(updater.UpdateAtStartup());
    ASSERT_EQ(w.log.messages().size(), 2);
    EXPECT_TRUE(w.log.messages()[1].startsWith(
        "准备客户端升级,exception:无法建立文件夹 /proc/Korvan.update"))
        << w.log.messages()[1].toStdString();
    EXPECT_TRUE(w.downloader.downloads.isEmpty());
    EXPECT_FALSE(w.ev.contains("quit"));
}

// The start's update holds the window back for a bounded time: past
// kStartUpdateLimitMs the download goes on only while the file arrives at a
// useful rate. The button's update has no such bound (the window is up).
TEST(Update, TheStartsUpdateIsBoundedUnlessTheFileArrivesAtAUsefulRate) {
    struct Case {
        const char* what;
        qsizetype bytes; // the file's size
        qint64 stepMs;   // the clock moves this far at each progress report
        bool atStart;    // the start's check, else the button
        bool handedOver;
    } cases[] = {
        {"a file dripping at the start", 200 * 1024, 20000, true, false},
        {"a file arriving at a useful rate", 4 * 1024 * 1024, 20000, true, true},
        {"a file dripping after the button", 200 * 1024, 20000, false, true},
        {"a slow file done within the limit", 200 * 1024, 5000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateWorld w;
        FakeClock clock;
        UpdaterDeps deps = w.deps(w.programFile);
        deps.clock = &clock;
        Updater updater{deps};
        const QByteArray program(c.bytes, 'P');
        w.offer(kOffer, program, signedStatement(w.verifier, "1.0.1", program));
        // The program is the large file of the set; the modules come at once.
        w.downloader.duringProgress = [&] {
            if (w.downloader.downloads.size() == 1)
                clock.advance(c.stepMs);
        };
        if (c.atStart)
            EXPECT_EQ(updater.UpdateAtStartup(), c.handedOver);
        else
            updater.ImageUpdateClick();
        EXPECT_EQ(w.ev.contains(w.ran()), c.handedOver);
        if (!c.handedOver) {
            const QStringList failures = w.log.messages().filter("下载客户端升级文件,exception:");
            ASSERT_EQ(failures.size(), 1) << w.log.messages().join('\n').toStdString();
            EXPECT_TRUE(failures[0].contains("too slowly")) << failures[0].toStdString();
            EXPECT_FALSE(QFileInfo::exists(w.staging()));
        }
    }
}

// The staged set and update.sh are written only where no other user can swap
// them: the program's folder and file are this user's or root's and
// writable by no one else. Nothing is fetched otherwise.
TEST(Update, ProgramFolderOfAnotherUserAbandonsTheUpdate) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct Case {
        const char* name;
        std::function<void(const UpdateWorld&)> spoil;
        const char* says;
    } cases[] = {
        {"folder writable by all",
         [](const UpdateWorld& w) { ::chmod(QFile::encodeName(w.dir.path()).constData(), 0777); },
         "可被其他用户写入"},
        {"folder of another user",
         [nobody](const UpdateWorld& w) {
             ASSERT_EQ(::chown(QFile::encodeName(w.dir.path()).constData(), nobody->pw_uid, 0), 0);
         },
         "属于其他用户"},
        {"program file of another user",
         [nobody](const UpdateWorld& w) {
             QFile program(w.programFile);
             ASSERT_TRUE(program.open(QIODevice::WriteOnly));
             program.close();
             ASSERT_EQ(::chown(QFile::encodeName(w.programFile).constData(), nobody->pw_uid, 0), 0);
         },
         "文件属于其他用户"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateWorld w;
        w.offer();
        c.spoil(w);
        EXPECT_FALSE(w.updater.UpdateAtStartup());
        ASSERT_EQ(w.log.messages().size(), 2);
        EXPECT_TRUE(w.log.messages()[1].startsWith(
            "准备客户端升级,exception:程序所在的文件夹不可信：" + w.dir.path()))
            << w.log.messages()[1].toStdString();
        EXPECT_TRUE(w.log.messages()[1].contains(QString::fromUtf8(c.says)))
            << w.log.messages()[1].toStdString();
        EXPECT_EQ(w.http1.requests.size(), 1u); // the update info only
        EXPECT_FALSE(QFileInfo::exists(w.staging()));
        EXPECT_FALSE(QFile::exists(w.script()));
        EXPECT_FALSE(w.ev.contains("quit"));
    }
}

TEST(Update, EarlierScriptIsReplaced) {
    UpdateWorld w;
    {
        QFile old(w.script());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("echo stale\n");
    }
    QFile::setPermissions(w.script(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    w.offer();
    EXPECT_TRUE(w.updater.UpdateAtStartup());
    EXPECT_EQ(readAll(w.script()), BuildUpdateScript(4242).toLatin1());
    EXPECT_TRUE(QFileInfo(w.script()).permissions() & QFileDevice::ExeOther);
}

TEST(Update, ScriptThatCannotBeWritten) {
    // Start-up: silently no update. Button: the error reaches the caller.
    for (const bool button : {false, true}) {
        SCOPED_TRACE(button ? "button" : "start-up");
        UpdateWorld w;
        QDir(w.dir.path()).mkdir(QStringLiteral("update.sh"));
        w.offer();
        if (button) {
            try {
                w.updater.ImageUpdateClick();
                ADD_FAILURE() << "no error";
            } catch (const KorvanError& e) {
                EXPECT_EQ(e.message(), "Unable to write to " + w.script());
            }
            EXPECT_TRUE(w.log.messages().isEmpty());
        } else {
            EXPECT_FALSE(w.updater.UpdateAtStartup());
            EXPECT_EQ(w.log.messages(), QStringList{kStarted});
        }
        // Not handed over: nothing is left for the next start to put in place.
        EXPECT_FALSE(QFileInfo::exists(w.staging()));
        EXPECT_FALSE(w.ev.contains(w.ran()));
        EXPECT_FALSE(w.ev.contains("quit"));
        EXPECT_FALSE(w.updater.Busy());
    }
}

// No offer, or a signed offer of this version or an older one: nothing is
// downloaded and the button says so. A statement that is not the maker's
// proves nothing about versions and gets no word, as before.
TEST(Update, ButtonWithNothingNewerTellsTheUser) {
    const QString check = QStringLiteral("校验客户端升级文件,exception:");
    struct Case {
        const char* name;
        std::function<void(UpdateWorld&)> arrange;
        QStringList log;
        bool told;
    };
    const Case cases[] = {
        {"empty page", [](UpdateWorld& w) { w.http1.byUrl[kInfoUrl] = Answer::ok(""); }, {}, true},
        {"request failed",
         [](UpdateWorld& w) { w.http1.byUrl[kInfoUrl] = Answer::fail("Connection refused"); },
         {"读取客户端升级信息,exception:Connection refused"},
         true},
        {"signed offer of this version",
         [](UpdateWorld& w) {
             w.offer(kOffer, kNewProgram, signedStatement(w.verifier, "1.0", kNewProgram));
         },
         {check + "升级版本1.0不高于当前版本1.0.0"},
         true},
        {"signed offer of an older version",
         [](UpdateWorld& w) {
             w.offer(kOffer, kNewProgram, signedStatement(w.verifier, "0.9.9", kNewProgram));
         },
         {check + "升级版本0.9.9不高于当前版本1.0.0"},
         true},
        {"older version under someone else's signature",
         [](UpdateWorld& w) {
             FakeUpdateVerifier other;
             other.key = "someone else";
             w.offer(kOffer, kNewProgram, signedStatement(other, "0.9.9", kNewProgram));
         },
         {check + "升级声明的签名无效"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateWorld w;
        c.arrange(w);
        w.updater.ImageUpdateClick();
        EXPECT_EQ(only(w.ev, QStringLiteral("warn:")),
                  c.told ? QStringList{QStringLiteral("warn:当前为最新版！")} : QStringList{});
        EXPECT_EQ(w.log.messages(), c.log);
        EXPECT_TRUE(w.downloader.downloads.isEmpty());
        EXPECT_FALSE(w.ev.contains("quit"));
    }
}

TEST(Update, ButtonHandsOverWithoutTheStartupLogLine) {
    UpdateWorld w;
    w.offer();
    w.updater.ImageUpdateClick();
    EXPECT_TRUE(w.log.messages().isEmpty());
    EXPECT_EQ(w.ev.mid(w.ev.size() - 2), (QStringList{w.ran(), "quit"}));
}

TEST(Update, APackageManagedCopyLeavesTheOfferToThePackageManager) {
    UpdateWorld w;
    w.offer();
    UpdaterDeps deps = w.deps(w.programFile);
    deps.packageManaged = true;
    Updater packaged{deps};
    EXPECT_FALSE(packaged.UpdateAtStartup());
    packaged.ImageUpdateClick();
    const QString line = QStringLiteral("客户端由软件包管理器安装,不自行升级:") + kOffer;
    EXPECT_EQ(w.log.messages(), (QStringList{line, line}));
    EXPECT_EQ(w.ev, QStringList{QStringLiteral("warn:发现新版本，请用系统的软件包管理器升级！")});
    EXPECT_TRUE(w.downloader.downloads.isEmpty());
    EXPECT_EQ(QDir(w.dir.path()).entryList(QDir::Files), QStringList());
}

TEST(Update, PressWhileDownloadingIsIgnored) {
    UpdateWorld w;
    w.offer();
    int presses = 0;
    w.downloader.duringProgress = [&] {
        ++presses;
        w.updater.ImageUpdateClick();
        EXPECT_FALSE(w.updater.UpdateAtStartup());
    };
    w.updater.ImageUpdateClick();
    EXPECT_EQ(presses, 12); // three reports of each file
    EXPECT_EQ(w.downloader.downloads.size(), 4);
    EXPECT_EQ(w.http1.requests.size(), 2u) << "update info and statement, once each";
    EXPECT_EQ(w.ev.count("show"), 1);
    EXPECT_EQ(w.ev.count("quit"), 1);
    EXPECT_FALSE(w.updater.Busy());
}

TEST(Update, DownloadFileShowsAndHidesTheProgress) {
    UpdateWorld w;
    const QString file = w.path(QStringLiteral("x"));
    EXPECT_FALSE(w.updater.DownloadFile(QStringLiteral("http://nowhere.test/x"), file,
                                        UpdateDownloadLimits(100)));
    EXPECT_EQ(w.ev, (QStringList{"show", "pumped", "hide"}));
    EXPECT_FALSE(QFile::exists(file));
}
