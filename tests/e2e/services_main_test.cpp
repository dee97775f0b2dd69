// The maker's services in the real window, driven like a user under Xvfb
// against the testbed: after a logon the banner, the microblog link and the
// usage report; where the banner and the 微博 tab lead before and after; the
// feedback panel; the self-update handing over to a new program at start-up
// and refusing a tampered one; and a host that never answers.

#include "BuildInfo.h"
#include "ModuleInterfaces.h"
#include "core/ModuleLoader.h"
#include "service/UpdateStaging.h"
#include "support/E2eClient.h"
#include "support/OtherUser.h"
#include "support/PortalTestbed.h"
#include "support/TestSupport.h"
#include "support/X11Tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QVersionNumber>
#include <QXmlStreamReader>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace korvan;
using namespace korvan::test;

// Readable failures for texts and lists of texts.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

const QString kPassword = QStringLiteral("karu-e2e");

// Window coordinates of what the tests click (design places and sizes).
const QRect kBannerArea(0, 465, 335, 70); // ImageAd
const QPoint kBanner = kBannerArea.center();
const QPoint kWeiboTab(268 + 33, 402 + 31);            // ImageWeibo, 67 x 63
const QPoint kConfigIcon(38 + 11, 45 + 11);            // ImageConfig, 22 x 22
const QPoint kFeedbackIcon(157 + 11, 47 + 11);         // ImageFeedback, 22 x 22
const QPoint kUpdateButton(111 + 45, kPanelTop + 142); // ImageUpdate on PanelConfig, 91 x 31
const QPoint kContentField(38 + 137, kPanelTop + 145); // RichEditContent, 274 x 220
const QPoint kContactField(38 + 104, kPanelTop + 300); // EditContact, 209 x 21
const QPoint kSubmitButton(253 + 29, kPanelTop + 299); // buttonSubmit, 59 x 25

// The testbed's hosts and the pages the clicks lead to.
const QString kContentOrigin = QStringLiteral("http://127.0.0.1:8081");
const QString kOperatorHome = kContentOrigin + QStringLiteral("/wlan/");
const QString kDefaultWeibo = kContentOrigin + QStringLiteral("/weibo/korvan");
const QString kBannerTarget = kContentOrigin + QStringLiteral("/promo/");
const QString kServedWeibo = kContentOrigin + QStringLiteral("/weibo/live");

// A version above this build's, so that an offered update counts as newer.
QString newerVersion() {
    const QVersionNumber v = QVersionNumber::fromString(QLatin1String(build::Version));
    return QVersionNumber(v.majorVersion() + 1).toString();
}

// The testbed and a client copy pointed at it by an endpoints file, with the
// run's update key.
struct ServicesWorld : E2eWorld {
    explicit ServicesWorld(const QStringList& settings = {})
        : E2eWorld(PortalAccounts(kPassword) + settings) {
        const QByteArray endpoints =
            "[endpoints]\n"
            "PortalHost=127.0.0.1\n"
            "ProbeUrl=http://127.0.0.1:8080\n"
            "ContentHost=127.0.0.1:8081\n"
            "ServiceHost=127.0.0.1:8082\n"
            "UpdateHost=127.0.0.1:8083\n"
            "OperatorHomeUrl=" +
            kOperatorHome.toUtf8() + "\nDefaultWeiboUrl=" + kDefaultWeibo.toUtf8() +
            "\nUpdatePublicKey=" + testbed->updatePublicKey().toLatin1() + "\n";
        EXPECT_TRUE(client.write(QStringLiteral("endpoints.ini"), endpoints));
        client.setEnv(QStringLiteral("KORVAN_ENDPOINTS"), client.path("endpoints.ini"));
    }
    void logonA() { logon(kPortalNumberA, kPassword); }
    // "METHOD target" of the journaled requests to the maker's hosts, in order.
    QStringList makerRequests() const {
        QStringList out;
        for (const QString& line : testbed->journal()) {
            const QString site = line.section(QLatin1Char(' '), 1, 1);
            if (site == QLatin1String("content") || site == QLatin1String("service") ||
                site == QLatin1String("update"))
                out << line.section(QLatin1Char(' '), 3);
        }
        return out;
    }
    QByteArray body(const QString& request, int index = 0) const {
        const QList<QByteArray> all = testbed->rawRequests(request);
        if (index >= all.size())
            return {};
        return all[index].mid(all[index].indexOf("\r\n\r\n") + 4);
    }
};

// Clicks and returns the address the click handed to xdg-open.
QString openedBy(KorvanCopy& client, QPoint at) {
    const qsizetype before = client.openedUrls().size();
    client.click(at);
    if (!WaitUntil([&] { return client.openedUrls().size() > before; }, 15000))
        return {};
    return client.openedUrls().constLast();
}

// A service post's XML document, decoded from its form body.
struct ServiceDocument {
    explicit ServiceDocument(const QByteArray& percentEncoded)
        : text(QString::fromUtf8(QByteArray::fromPercentEncoding(percentEncoded))) {
        QXmlStreamReader r(text);
        while (!r.atEnd())
            r.readNext();
        wellFormed = !r.hasError();
    }
    // The feedback's body is one form field, "xmlData=" + the document.
    static ServiceDocument fromFeedback(const QByteArray& body) {
        const QByteArray field = "xmlData=";
        return ServiceDocument(body.startsWith(field) ? body.mid(field.size()) : QByteArray());
    }
    // The text of the first element of that name.
    QString element(const QString& name) const {
        QXmlStreamReader r(text);
        while (!r.atEnd())
            if (r.readNext() == QXmlStreamReader::StartElement && r.name() == name)
                return r.readElementText();
        return {};
    }
    QString text;
    bool wellFormed = false;
};

QMap<QString, QString> iniValues(const QByteArray& ini) {
    QMap<QString, QString> out;
    for (const QByteArray& line : ini.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            out.insert(QString::fromUtf8(line.left(eq).trimmed()),
                       QString::fromUtf8(line.mid(eq + 1).trimmed()));
    }
    return out;
}

QImage servedBanner() {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sf"), QStringLiteral("--max-time"), QStringLiteral("10"),
                kContentOrigin + QStringLiteral("/banner.png")});
    curl.waitForFinished(15000);
    return QImage::fromData(curl.readAllStandardOutput(), "PNG")
        .convertToFormat(QImage::Format_RGB888);
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(ServicesE2E, LogonBringsTheBannerTheMicroblogLinkAndTheUsageReport) {
    ServicesWorld w;
    // As the distributor ships it: a channel id, and the user id left to the
    // client.
    ASSERT_TRUE(
        w.client.write(QStringLiteral("data.ini"), "[info]\r\nchannelid=K-77 8\r\nuserid=\r\n"));
    ASSERT_TRUE(w.client.start({"log", "wide"}));
    const QImage served = servedBanner();
    ASSERT_FALSE(served.isNull());
    EXPECT_NE(w.client.grab(kBannerArea), served); // the window's own banner

    // Before any logon the clicks lead to the configured fallbacks.
    EXPECT_EQ(openedBy(w.client, kBanner), kOperatorHome);
    EXPECT_EQ(openedBy(w.client, kWeiboTab), kDefaultWeibo);

    const qsizetype before = w.makerRequests().size();
    w.logonA();
    ASSERT_TRUE(WaitUntil([&] { return w.testbed->count("POST /quillpost/gather") == 1; }))
        << w.client.log().join('\n').toStdString();
    EXPECT_EQ(w.makerRequests().mid(before),
              QStringList({"GET /pcgg/", "GET /banner.png", "GET /quillpost/getWeiboUrl",
                           "POST /quillpost/gather"}));
    EXPECT_TRUE(WaitUntil([&] { return w.client.grab(kBannerArea) == served; }, 10000))
        << "the banner does not show the served picture";

    // The installation got its identity, and the report carries it.
    const QMap<QString, QString> ini = iniValues(w.client.read(QStringLiteral("data.ini")));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$"))
            .match(ini.value(QStringLiteral("userid")))
            .hasMatch())
        << ini.value(QStringLiteral("userid")).toStdString();
    EXPECT_FALSE(ini.value(QStringLiteral("startdate")).isEmpty());
    EXPECT_EQ(ini.value(QStringLiteral("channelid")), QStringLiteral("K-77 8"));
    const ServiceDocument report(w.body(QStringLiteral("POST /quillpost/gather")));
    EXPECT_TRUE(report.wellFormed) << report.text.toStdString();
    EXPECT_EQ(report.element(QStringLiteral("cid")), ini.value(QStringLiteral("userid")));
    EXPECT_EQ(report.element(QStringLiteral("mobile")), kPortalNumberA);
    EXPECT_EQ(report.element(QStringLiteral("channelNo")), QStringLiteral("K-77 8"));
    EXPECT_EQ(report.element(QStringLiteral("beginTime")), ini.value(QStringLiteral("startdate")));

    // Now they lead where the maker's answers said.
    EXPECT_EQ(openedBy(w.client, kBanner), kBannerTarget);
    EXPECT_EQ(openedBy(w.client, kWeiboTab), kServedWeibo);
}

TEST(ServicesE2E, AnAddressNoBrowserOpensIsOneLineInTheLogAndOnStandardError) {
    ServicesWorld w;
    // xdg-open on a machine without a browser: a screenful of its own noise,
    // then "a required tool could not be found".
    ASSERT_TRUE(
        w.client.write(QStringLiteral("bin/xdg-open"),
                       "#!/bin/sh\nfor i in $(seq 17); do echo \"noise $i: not found\" >&2; "
                       "done\nexit 3\n"));
    w.client.captureErrorOutput();
    ASSERT_TRUE(w.client.start({"log"}));
    w.client.click(kWeiboTab);
    const QString logged =
        QStringLiteral("打开网址失败:") + kDefaultWeibo + QStringLiteral(",没有可用的浏览器");
    EXPECT_TRUE(WaitUntil([&] { return w.client.logHas(logged); }, 15000))
        << w.client.log().join(QLatin1Char('\n')).toStdString();
    const QString said = QStringLiteral("Korvan: no program opened ") + kDefaultWeibo +
                         QStringLiteral(": no web browser is installed\n");
    EXPECT_TRUE(WaitUntil([&] { return w.client.errorOutput().contains(said); }, 5000));
    const QString err = w.client.errorOutput();
    EXPECT_EQ(err.count(QStringLiteral("no program opened")), 1) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("noise"))) << err.toStdString();
}

TEST(ServicesE2E, FeedbackIsPostedConfirmedAndTheFieldsEmptied) {
    ServicesWorld w;
    ASSERT_TRUE(w.client.start({}));
    w.client.click(kFeedbackIcon);

    // Blanks and a line break only: a warning, nothing sent, the contact kept.
    w.client.type(kContactField, QStringLiteral("qq 10086"));
    w.client.type(kContentField, QStringLiteral("  \n "));
    w.client.click(kSubmitButton);
    EXPECT_EQ(w.client.nextNotice(), QStringLiteral("warn\t请填写反馈内容！"));
    ASSERT_TRUE(w.client.dismissMessageBox());

    const QString content = QStringLiteral("网速很快 & 稳定\n第二行");
    w.client.type(kContentField, content);
    w.client.click(kSubmitButton);
    EXPECT_EQ(w.client.nextNotice(), QStringLiteral("warn\t您的意见已提交！"));
    ASSERT_TRUE(w.client.dismissMessageBox());
    ASSERT_EQ(w.testbed->count("POST /quillpost/feedback"), 1);
    const QByteArray body = w.body(QStringLiteral("POST /quillpost/feedback"));
    // One form field whose value is the whole document, encoded.
    EXPECT_TRUE(body.startsWith("xmlData=%3C?xml%20version=\"1.0\"%20encoding=\"utf-8\"?%3E"))
        << body.left(80).toStdString();
    EXPECT_TRUE(body.contains("%E7%BD%91%E9%80%9F")) << "网速 as its UTF-8 bytes";
    // The line break as CR LF, and no lone LF.
    EXPECT_TRUE(body.contains("%E5%AE%9A%0D%0A%E7%AC%AC")) << "稳定 CR LF 第";
    EXPECT_EQ(body.count("%0A"), body.count("%0D%0A"));
    const ServiceDocument feedback = ServiceDocument::fromFeedback(body);
    EXPECT_TRUE(feedback.wellFormed) << feedback.text.toStdString();
    EXPECT_EQ(feedback.element(QStringLiteral("content")), content);
    EXPECT_EQ(feedback.element(QStringLiteral("contact")), QStringLiteral("qq 10086"));

    // Both fields were emptied: submitting at once finds no content, and a
    // new content goes out without a contact.
    w.client.click(kSubmitButton);
    EXPECT_EQ(w.client.nextNotice(), QStringLiteral("warn\t请填写反馈内容！"));
    ASSERT_TRUE(w.client.dismissMessageBox());
    // Titled exactly as the design captions a notice, on the X window.
    EXPECT_EQ(w.client.lastMessageBoxTitle(), QStringLiteral("提示"));
    EXPECT_EQ(w.testbed->count("POST /quillpost/feedback"), 1);
    w.client.type(kContentField, QStringLiteral("again"));
    w.client.click(kSubmitButton);
    EXPECT_EQ(w.client.nextNotice(), QStringLiteral("warn\t您的意见已提交！"));
    ASSERT_TRUE(w.client.dismissMessageBox());
    ASSERT_EQ(w.testbed->count("POST /quillpost/feedback"), 2);
    const ServiceDocument second =
        ServiceDocument::fromFeedback(w.body(QStringLiteral("POST /quillpost/feedback"), 1));
    EXPECT_EQ(second.element(QStringLiteral("content")), QStringLiteral("again"));
    EXPECT_EQ(second.element(QStringLiteral("contact")), QString());
}

// The service answers 500: the window says the opinion was not sent and
// keeps it, so a second press sends the same text again, not nothing.
TEST(ServicesE2E, FeedbackThatWasNotSentIsKept) {
    ServicesWorld w({"service.fault=500"});
    ASSERT_TRUE(w.client.start({}));
    w.client.click(kFeedbackIcon);
    w.client.type(kContactField, QStringLiteral("qq 10086"));
    w.client.type(kContentField, QStringLiteral("网速很快"));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        w.client.click(kSubmitButton);
        EXPECT_EQ(w.client.nextNotice(), QStringLiteral("warn\t提交失败，请稍后再试！"));
        ASSERT_TRUE(w.client.dismissMessageBox());
        ASSERT_EQ(w.testbed->count("POST /quillpost/feedback"), attempt);
        const ServiceDocument sent = ServiceDocument::fromFeedback(
            w.body(QStringLiteral("POST /quillpost/feedback"), attempt - 1));
        EXPECT_EQ(sent.element(QStringLiteral("content")), QStringLiteral("网速很快"));
        EXPECT_EQ(sent.element(QStringLiteral("contact")), QStringLiteral("qq 10086"));
    }
}

namespace {

const QStringList kSetNames{QStringLiteral("Korvan"), QStringLiteral("korvan-webengine.so"),
                            QStringLiteral("korvan-services.so"), QStringLiteral("korvan-cli")};

// An offered update: this build's program, modules and headless client in
// a folder of their own, the program with a marker appended (an ELF runs with trailing bytes),
// so the new process shows that it runs the new file. With newInterfaces,
// the interface identities in the program and in its modules are another
// pair, as a build after an interface change has: the running program
// refuses the offered modules, and the offered program refuses the old ones.
struct OfferedSet {
    QTemporaryDir dir;
    QMap<QString, QByteArray> bytes;

    explicit OfferedSet(bool newInterfaces = false) {
        const QByteArray marker = "\nkorvan-e2e-update-marker\n";
        for (const QString& name : kSetNames) {
            QByteArray b = fileBytes(buildDir() + QLatin1Char('/') + name);
            if (name == kSetNames[0])
                b += marker;
            if (newInterfaces)
                for (const QByteArray& identity :
                     {QByteArray(KORVAN_ENGINE_INTERFACE), QByteArray(KORVAN_SERVICES_INTERFACE)})
                    b.replace(identity, QCryptographicHash::hash(identity + " next",
                                                                 QCryptographicHash::Sha256)
                                            .toHex());
            bytes[name] = b;
            QFile f(dir.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(b) == b.size());
        }
    }
    QString program() const { return dir.filePath(kSetNames[0]); }
};

// Follows a start that hands over to an update: the old process ends
// without showing a window, and the new program runs from the copy's file
// and shows its window. The new process's id, 0 when it went otherwise.
qint64 FollowHandOver(ServicesWorld& w) {
    QProcess& old = w.client.process();
    const qint64 oldPid = old.processId();
    bool mapped = false;
    QElapsedTimer t;
    t.start();
    while (old.state() != QProcess::NotRunning && t.elapsed() < 60000) {
        for (const WindowInfo& win : windowsOfPid(oldPid))
            mapped = mapped || win.mapped;
        old.waitForFinished(50);
    }
    EXPECT_EQ(old.state(), QProcess::NotRunning) << "the old program did not end";
    EXPECT_EQ(old.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(old.exitCode(), 0);
    EXPECT_FALSE(mapped) << "the old program showed a window";
    EXPECT_TRUE(w.client.logHas(QStringLiteral("=== 自动升级开始 ===")));
    qint64 newPid = 0;
    if (!WaitUntil([&] { return (newPid = w.client.findRunningCopy()) != 0; }, 30000)) {
        ADD_FAILURE() << "no new process runs from the program file";
        return 0;
    }
    w.client.adopt(newPid);
    if (!WaitUntil([&] { return w.client.window() != 0; }, 60000)) {
        ADD_FAILURE() << "the new program shows no window";
        return 0;
    }
    // The hand-over is done: the set is in place, nothing of it is left.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return !QFile::exists(w.client.path("update.sh")) &&
                   !QFileInfo::exists(w.client.path("Korvan.update"));
        },
        15000));
    return newPid;
}

// The folder a process works in.
QString cwdOf(qint64 pid) {
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid));
}

// How many arguments a process was started with.
qsizetype argumentsOf(qint64 pid) {
    return fileBytes(QStringLiteral("/proc/%1/cmdline").arg(pid)).count('\0') - 1;
}

} // namespace

TEST(ServicesE2E, StartupHandsOverToASignedUpdate) {
    OfferedSet offer;
    ServicesWorld w(
        {"update.file=" + offer.program(), "update.version=" + newerVersion(), "update.once=1"});

    ASSERT_TRUE(w.client.launch({"log"}));
    const qint64 newPid = FollowHandOver(w);
    ASSERT_NE(newPid, 0);
    for (const QString& name : kSetNames)
        EXPECT_EQ(fileBytes(w.client.path(name)), offer.bytes[name]) << name.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(w.client.programFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(w.client.windowInfo()->title, QStringLiteral("Tessaly"));
    // Started where the old one worked, with its one argument: it logs.
    EXPECT_EQ(cwdOf(newPid), QFileInfo(w.client.dir()).canonicalFilePath());
    EXPECT_EQ(argumentsOf(newPid), 1);
    // One start line: the new program's; the old one went no further.
    EXPECT_TRUE(WaitUntil([&] { return w.client.logHas(QStringLiteral("=== 程序启动 ===")); }));
    EXPECT_EQ(w.client.log().count(QStringLiteral("=== 程序启动 ===")), 1);

    // Offered once: the new program's own check, and the button, find nothing newer.
    QThread::msleep(500);
    w.client.click(kConfigIcon);
    w.client.click(kUpdateButton);
    EXPECT_EQ(w.client.nextNotice(), QStringLiteral("warn\t当前为最新版！"));
    EXPECT_TRUE(w.client.dismissMessageBox());
    EXPECT_EQ(w.testbed->count("GET /d/wlan1.htm"), 3);
    for (const QString& name : kSetNames)
        EXPECT_EQ(w.testbed->count("GET /d/" + newerVersion() + "/" + name), 1);
}

// A build after an interface change: a program swapped alone would refuse
// the modules beside it (and the old program the new ones), so the set goes
// in together, and the new copy signs on with its new modules.
TEST(ServicesE2E, AnUpdateWhoseModulesChangeReplacesThemTogetherAndTheNewCopySignsOn) {
    OfferedSet offer(true);
    for (const QString& module : {kSetNames[1], kSetNames[2]})
        ASSERT_NE(ModuleInterfaceOf(offer.dir.filePath(module)),
                  ModuleInterfaceOf(buildDir() + QLatin1Char('/') + module));
    ServicesWorld w(
        {"update.file=" + offer.program(), "update.version=" + newerVersion(), "update.once=1"});
    ASSERT_TRUE(w.client.launch({"log"}));
    ASSERT_NE(FollowHandOver(w), 0);
    for (const QString& name : kSetNames)
        EXPECT_EQ(fileBytes(w.client.path(name)), offer.bytes[name]) << name.toStdString();

    QThread::msleep(500);
    w.logonA();
    ASSERT_TRUE(WaitUntil([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
        << w.client.log().join('\n').toStdString();
    // The services of the new module after the logon: the usage report.
    EXPECT_TRUE(WaitUntil([&] { return w.testbed->count("POST /quillpost/gather") >= 1; }, 20000))
        << w.makerRequests().join('\n').toStdString();
    EXPECT_TRUE(w.client.log().filter(QStringLiteral("与程序版本不符")).isEmpty())
        << w.client.log().join('\n').toStdString();
}

// Started the way a launcher starts it (in the home folder, so it works in
// its per-user folder), the client is started again by the update in that
// folder and with as many arguments: the number and 记住密码 are as before.
TEST(ServicesE2E, AnUpdateOfACopyStartedElsewhereKeepsTheNumberAndTheRememberedPassword) {
    OfferedSet offer;
    ServicesWorld w(
        {"update.file=" + offer.program(), "update.version=" + newerVersion(), "update.once=1"});
    const QString home = w.client.path("home");
    const QString perUser = home + QStringLiteral("/.local/share/Korvan");
    ASSERT_TRUE(QDir().mkpath(home));
    w.client.setEnv(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    w.client.startIn(home, perUser);

    // A run without the update host: the user signs on and ticks 记住密码.
    QByteArray noUpdate = w.client.read("endpoints.ini");
    noUpdate.replace("UpdateHost=127.0.0.1:8083", "UpdateHost=127.0.0.1:1");
    ASSERT_TRUE(w.client.write("endpoints-no-update.ini", noUpdate));
    w.client.setEnv(QStringLiteral("KORVAN_ENDPOINTS"), w.client.path("endpoints-no-update.ini"));
    ASSERT_TRUE(w.client.start({"log"}));
    w.client.type(kEditNumber, kPortalNumberA);
    w.client.type(kEditPassword, kPassword);
    w.client.click(QPoint(101, kPanelTop + 118)); // ImageKeepPwd
    w.client.click(kLogon);
    ASSERT_TRUE(WaitUntil([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
        << w.client.log().join('\n').toStdString();
    const QString userDat = perUser + QStringLiteral("/User.dat");
    ASSERT_TRUE(WaitUntil([&] { return fileBytes(userDat).size() == 43; }, 10000));
    // 下线 once the post-logon routine is through (its last step is the usage
    // report), as a user would see the window settle.
    ASSERT_TRUE(WaitUntil([&] { return w.testbed->count("POST /quillpost/gather") >= 1; }, 20000))
        << w.makerRequests().join('\n').toStdString();
    QThread::msleep(500);
    w.client.click(QPoint(166, kPanelTop + 312)); // ImageLogoff
    ASSERT_TRUE(WaitUntil([&] { return w.testbed->count("GET /logout.do") == 1; }));
    w.client.quit();
    const QByteArray saved = fileBytes(userDat);
    EXPECT_EQ(saved.mid(1, 11), kPortalNumberA.toLatin1());
    EXPECT_EQ(saved[42], 1);

    // The next start finds the update.
    w.client.setEnv(QStringLiteral("KORVAN_ENDPOINTS"), w.client.path("endpoints.ini"));
    ASSERT_TRUE(w.client.launch({"log"}));
    const qint64 newPid = FollowHandOver(w);
    ASSERT_NE(newPid, 0);
    EXPECT_EQ(cwdOf(newPid), QFileInfo(perUser).canonicalFilePath());
    EXPECT_EQ(argumentsOf(newPid), 1);
    EXPECT_EQ(fileBytes(w.client.programFile()), offer.bytes[kSetNames[0]]);

    // Nothing typed: one click signs on with the remembered number and
    // password, and the box stays ticked.
    QThread::msleep(1000);
    w.client.click(kLogon);
    ASSERT_TRUE(WaitUntil([&] { return w.client.log().filter("A类用户登录成功").size() == 2; }))
        << w.client.log().join('\n').toStdString();
    QThread::msleep(1000);
    EXPECT_EQ(fileBytes(userDat), saved);
    // One User.dat: none beside the program.
    EXPECT_FALSE(QFileInfo::exists(w.client.path("User.dat")));
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/User.dat")));
}

// A hand-over cut short (the script killed, the power lost) leaves a staged
// set: a start finishes a complete one before it loads any module, and
// drops one that was never marked complete.
TEST(ServicesE2E, AStartFinishesACompleteStagedSetAndDropsAnUnfinishedOne) {
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "not marked complete");
        OfferedSet offer(true);
        ServicesWorld w;
        const QByteArray oldProgram = fileBytes(w.client.programFile());
        PrepareStagingFolder(w.client.dir());
        for (const QString& name : kSetNames)
            ASSERT_TRUE(QFile::copy(offer.dir.filePath(name), StagedFile(w.client.dir(), name)));
        if (complete)
            MarkStagedSetComplete(w.client.dir());
        ASSERT_TRUE(w.client.start({"log"}));
        EXPECT_FALSE(QFileInfo::exists(w.client.path("Korvan.update")));
        for (const QString& name : kSetNames)
            EXPECT_EQ(fileBytes(w.client.path(name)) == offer.bytes[name], complete)
                << name.toStdString();
        if (!complete) {
            EXPECT_EQ(fileBytes(w.client.programFile()), oldProgram);
            EXPECT_FALSE(QFileInfo::exists(w.client.path("korvan-cli")));
        }
        // Whichever set runs, it is whole: the logon works.
        w.logonA();
        EXPECT_TRUE(WaitUntil([&] { return w.client.log().filter("A类用户登录成功").size() == 1; }))
            << w.client.log().join('\n').toStdString();
    }
}

// Every local user can read the program's files and lock them shared; the
// hand-over waits for a lock in the user's own folder, which they cannot
// open. With all those locks held the update goes through and the client
// runs again.
TEST(ServicesE2E, AnotherUsersSharedLocksOnTheProgramsFolderDoNotEndTheClient) {
    OtherUser other;
    if (!other.ok())
        GTEST_SKIP() << other.why().toStdString();
    OfferedSet offer;
    ServicesWorld w(
        {"update.file=" + offer.program(), "update.version=" + newerVersion(), "update.once=1"});
    ASSERT_EQ(::chmod(QFile::encodeName(w.client.dir()).constData(), 0755), 0);
    QStringList files;
    QDirIterator all(w.client.dir(), QDir::Files, QDirIterator::Subdirectories);
    while (all.hasNext())
        files << all.next();
    const QString lock = QDir::homePath() + QStringLiteral("/.local/share/Korvan/korvan.lock");
    files << lock;
    const auto holder = other.holdSharedLocks(files);
    ASSERT_TRUE(holder->held());
    const QStringList& locked = holder->files();
    ASSERT_TRUE(locked.contains(w.client.programFile())) << locked.join(' ').toStdString();
    EXPECT_FALSE(locked.contains(lock));

    ASSERT_TRUE(w.client.launch({"log"}));
    ASSERT_NE(FollowHandOver(w), 0);
    EXPECT_EQ(fileBytes(w.client.programFile()), offer.bytes[kSetNames[0]]);
    EXPECT_TRUE(w.client.log().filter(QStringLiteral("完成客户端升级,exception:")).isEmpty())
        << w.client.log().join('\n').toStdString();
}

// When the hand-over gave up (the old program outlasted its wait), it left
// the reason beside the program and started the old program again, which
// says it in the log.
TEST(ServicesE2E, TheReasonAHandOverGaveUpIsLoggedAtTheRestart) {
    ServicesWorld w;
    ASSERT_TRUE(w.client.write("update-failed", "timeout 4242 30\n"));
    ASSERT_TRUE(w.client.start({"log"}));
    EXPECT_TRUE(w.client.logHas(QStringLiteral(
        "完成客户端升级,exception:自动升级没有完成：旧的程序（进程 4242）在30秒内没有结束，"
        "已重新启动原来的程序")))
        << w.client.log().join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(w.client.path("update-failed")));
}

// The window's network, update and keyring services come from a module
// beside the program, loaded while the window starts. Without it the window
// still comes up, and the start's update check logs which file is missing.
TEST(ServicesE2E, WithoutItsServicesModuleTheWindowStartsAndTheLogSaysWhy) {
    ServicesWorld w;
    ASSERT_TRUE(QFile::remove(w.client.path("korvan-services.so")));
    ASSERT_TRUE(w.client.start({"log"}));
    const QStringList failed =
        w.client.log().filter(QStringLiteral("读取客户端升级信息,exception:"));
    ASSERT_EQ(failed.size(), 1) << w.client.log().join('\n').toStdString();
    EXPECT_TRUE(failed[0].contains(QStringLiteral("找不到网络组件模块")))
        << failed[0].toStdString();
    EXPECT_TRUE(failed[0].contains(w.client.path("korvan-services.so"))) << failed[0].toStdString();
    EXPECT_EQ(w.testbed->count("GET /d/wlan1.htm"), 0);
    EXPECT_EQ(w.client.findRunningCopy(), w.client.pid());
}

TEST(ServicesE2E, ATamperedUpdateIsRefusedAndTheProgramStartsAsUsual) {
    ServicesWorld w({"update.file=" + buildDir() + "/Korvan", "update.version=" + newerVersion(),
                     "update.fault=tampered"});
    const QByteArray program = fileBytes(w.client.programFile());
    ASSERT_TRUE(w.client.start({"log"}));
    EXPECT_EQ(w.testbed->count("GET /d/" + newerVersion() + "/Korvan"), 1);
    EXPECT_EQ(w.testbed->count("GET /d/" + newerVersion() + "/Korvan.sig"), 1);
    EXPECT_EQ(fileBytes(w.client.programFile()), program);
    EXPECT_FALSE(QFile::exists(w.client.path("Korvan.tmp")));
    EXPECT_FALSE(QFile::exists(w.client.path("update.sh")));
    EXPECT_EQ(w.client.log().filter(QStringLiteral("校验客户端升级文件,exception:")).size(), 1)
        << w.client.log().join('\n').toStdString();
    EXPECT_TRUE(w.client.logHas(QStringLiteral("=== 程序启动 ===")));
    EXPECT_EQ(w.client.findRunningCopy(), w.client.pid());
}

// A host that takes the connection and never answers holds the window only
// for the time limit of each request; a click made meanwhile takes effect
// once the routine goes on.
TEST(ServicesE2E, AHostThatNeverAnswersHoldsTheWindowOnlyForAWhile) {
    struct Case {
        const char* fault;
        const char* hungRequest;
        QString logLine;  // the failed step's log line starts so
        QString weiboUrl; // what the 微博 tab opens afterwards
    };
    const Case cases[] = {
        {"content.fault=hang", "GET /pcgg/", QStringLiteral("下载广告图片,exception:"),
         kServedWeibo},
        {"service.fault=hang", "GET /quillpost/getWeiboUrl",
         QStringLiteral("读取Weibo地址,exception:"), kDefaultWeibo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ServicesWorld w({c.fault});
        ASSERT_TRUE(w.client.start({"log", "wide"}));
        w.logonA();
        ASSERT_TRUE(WaitUntil([&] { return w.testbed->count(c.hungRequest) == 1; }))
            << w.client.log().join('\n').toStdString();
        w.client.click(kWeiboTab);
        EXPECT_TRUE(WaitUntil([&] { return w.client.openedUrls().size() == 1; }, 60000))
            << "the window did not answer again";
        EXPECT_EQ(w.client.openedUrls().value(0), c.weiboUrl);
        EXPECT_EQ(w.client.log().filter(c.logLine).size(), 1)
            << w.client.log().join('\n').toStdString();
        // The routine went on to the report after the failed step.
        EXPECT_EQ(w.testbed->count("POST /quillpost/gather"), 1);
    }
}

// A banner that drips one byte every 5 s: the window keeps answering while
// it downloads (a tab click within 1 s), the download ends at its 30 s and
// the routine goes on; no part of the picture is left.
TEST(ServicesE2E, TheWindowAnswersWhileTheBannerDrips) {
    ServicesWorld w({"content.fault=banner-drip"});
    ASSERT_TRUE(w.client.start({"log", "wide"}));
    w.logonA();
    ASSERT_TRUE(WaitUntil([&] { return w.testbed->count("GET /banner.png") == 1; }))
        << w.client.log().join('\n').toStdString();
    QElapsedTimer sinceBanner;
    sinceBanner.start();
    QThread::msleep(1500);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(openedBy(w.client, kWeiboTab), kDefaultWeibo);
    EXPECT_LT(t.elapsed(), 1000) << "the window did not answer the click within 1 s";

    ASSERT_TRUE(WaitUntil([&] { return w.testbed->count("POST /quillpost/gather") == 1; }, 60000))
        << w.client.log().join('\n').toStdString();
    EXPECT_LT(sinceBanner.elapsed(), 30000 + 2000) << "the banner held the routine past its limit";
    EXPECT_EQ(w.testbed->count("GET /quillpost/getWeiboUrl"), 1);
    EXPECT_EQ(QDir(w.client.path(QStringLiteral("images")))
                  .entryList({QStringLiteral("ad1*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

int main(int argc, char** argv) {
    return RunE2eTests(argc, argv);
}
