// The portal logic driving the real QtWebEngine browser through the
// testbed's portal pages (HTTP and verified HTTPS), with the wireless link
// and the network checks faked: every flow, the faults, the logout script,
// the certificate pin, and pages that lie to the browser or stall it.

#include "browser/QtWebBrowser.h"
#include "browser/WebEngineModule.h"
#include "support/PortalTestbed.h"
#include "support/PortalWorld.h"
#include "webengine/QtEngineView.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace korvan;
using namespace korvan::test;

namespace {

const QString kNumberA = kPortalNumberA;
const QString kNumberB = kPortalNumberB;
// Quotes, a backslash, a closing script tag, blanks at both ends and
// Chinese: it must reach the portal byte for byte and run nothing.
const QString kOddPassword = QStringLiteral(" a\"b'c\\</script>密码 ");

QStringList accounts() {
    return PortalAccounts(kOddPassword);
}

Endpoints::Settings testbedEndpoints() {
    Endpoints::Settings s;
    s.PortalHost = QStringLiteral("127.0.0.1");
    s.ProbeUrl = QStringLiteral("http://127.0.0.1:8080");
    return s;
}

// The portal world of the unit tests, with the real browser and pump.
struct RealWorld {
    ScopedWorkingDir wd;
    Events ev;
    FakeClock fakeClock; // unused by the real pump; OnlineSince only
    SystemClock clock;
    FakeView view{ev};
    FakeNotifier notifier{ev};
    FakeWireless wireless{ev};
    FakeInternet internet;
    QtEventPump pump;
    FakeSecrets secrets;
    OnlineState state;
    Endpoints endpoints{testbedEndpoints()};
    QWebEngineView webView;
    std::unique_ptr<QtWebBrowser> browser;
    std::unique_ptr<Portal> portal;

    // Without a factory the browser drives webView.
    explicit RealWorld(const QString& pin = QString(), QtWebBrowser::ViewFactory factory = {}) {
        if (!factory)
            factory = [this] { return QtEngineView::Over(&webView); };
        browser = std::make_unique<QtWebBrowser>(
            std::move(factory), QtWebBrowser::Options{endpoints.PortalHost(), pin, 10000});
        PortalDeps d{view, state, clock, pump, notifier, endpoints};
        d.wireless = &wireless;
        d.internet = &internet;
        d.browser = browser.get();
        d.secrets = &secrets;
        portal = std::make_unique<Portal>(d);
    }
};

// Loads url and handles events until the document is complete; false when
// it does not complete within a minute.
bool LoadPage(WebBrowser& browser, const QString& url) {
    bool loaded = false;
    browser.SetDocumentCompleteHandler([&] { loaded = true; });
    browser.Navigate(url);
    QElapsedTimer t;
    t.start();
    while (!loaded && t.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    browser.SetDocumentCompleteHandler({});
    return loaded;
}

QString ReadPin(const QString& tlsDir) {
    QFile f(tlsDir + "/pin.txt");
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
}

// A portal browser with an engine profile of its own: the engine remembers
// certificates it was told to accept for a host, and one case's decision
// must not answer for the next.
struct PinnedBrowser {
    QWebEngineProfile profile; // off the record: forgotten with the object
    QWebEngineView view;
    QtWebBrowser browser;

    explicit PinnedBrowser(const QString& pin)
        : browser([this] { return QtEngineView::Over(&view); },
                  QtWebBrowser::Options{QStringLiteral("127.0.0.1"), pin, 10000}) {
        view.setPage(new QWebEnginePage(&profile, &view));
    }
    ~PinnedBrowser() { delete view.page(); } // before its profile goes
};

} // namespace

TEST(PortalBrowser, FlowsAgainstTheTestbed) {
    struct Case {
        const char* name;
        QStringList settings;
        QString number;
        QString password;
        bool loggedOn;
        const char* lastLog; // the line that decides
        const char* locationStart;
        const char* logHas = nullptr; // a line the log must hold as well
    } cases[] = {
        {"class A",
         {},
         kNumberA,
         kOddPassword,
         true,
         "A类用户登录成功https://127.0.0.1:8443//mobilelogin.do",
         "https://127.0.0.1:8443//mobilelogin.do"},
        {"class B",
         {},
         kNumberB,
         kOddPassword,
         true,
         "登录成功",
         "https://127.0.0.1:8443//NewUserLogin"},
        {"wrong password",
         {},
         kNumberA,
         QStringLiteral("nope"),
         false,
         "webBrowserLogin.LocationURL=http://127.0.0.1:8001/showlogin.do?error=1",
         "http://127.0.0.1:8001/showlogin.do?error=1"},
        {"already online",
         {"portal.state.signed_on=1"},
         kNumberA,
         kOddPassword,
         true,
         "登录成功",
         "http://127.0.0.1:8080/"},
        {"already signed on at the portal",
         {"portal.state.signed_on=1", "portal.keep_intercepting=1"},
         kNumberA,
         kOddPassword,
         true,
         "B类用户登录成功http://127.0.0.1:8001/showlogin.do?wlanuserip=127.0.0.1",
         "http://127.0.0.1:8001/showlogin.do"},
        // Every portal answer 1.5 s late: the waits ride it out.
        {"slow portal",
         {"portal.delay_ms=1500"},
         kNumberB,
         kOddPassword,
         true,
         "登录成功",
         "https://127.0.0.1:8443//NewUserLogin"},
        // The logged location is the address as the browser holds it,
        // percent-escapes and all, never a decoded copy.
        {"escapes in the logon page address",
         {"portal.logon_query=wlanacname=a%20b&x=%E5%8C%97"},
         kNumberA,
         kOddPassword,
         true,
         "A类用户登录成功https://127.0.0.1:8443//mobilelogin.do",
         "https://127.0.0.1:8443//mobilelogin.do",
         "webBrowserLogin.LocationURL=http://127.0.0.1:8001/"
         "showlogin.do?wlanacname=a%20b&x=%E5%8C%97"},
        {"escapes in the address of a portal that has signed us on",
         {"portal.state.signed_on=1", "portal.keep_intercepting=1",
          "portal.logon_query=wlanacname=a%20b&x=%E5%8C%97"},
         kNumberA,
         kOddPassword,
         true,
         "B类用户登录成功http://127.0.0.1:8001/showlogin.do?wlanacname=a%20b&x=%E5%8C%97",
         "http://127.0.0.1:8001/showlogin.do?wlanacname=a%20b&x=%E5%8C%97"},
        {"portal down",
         {"portal.down=1"},
         kNumberA,
         kOddPassword,
         false,
         "webBrowserLogin.LocationURL=about:neterror#http://127.0.0.1:8001/"
         "showlogin.do?wlanuserip=127.0.0.1",
         "about:neterror#"},
    };
    for (const Case& c : cases) {
        PortalTestbed tb(accounts() + c.settings);
        QString error;
        ASSERT_TRUE(tb.start(&error)) << qPrintable(error);
        RealWorld w;
        LogCapture log;
        w.view.number = c.number;
        w.view.password = c.password;
        w.portal->ImageLogonClick();
        EXPECT_EQ(w.state.LoggedOn, c.loggedOn) << c.name;
        EXPECT_EQ(log.lines().last(), QString::fromUtf8(c.lastLog))
            << c.name << "\n"
            << log.lines().join("\n").toStdString();
        EXPECT_TRUE(w.browser->LocationURL().startsWith(QString::fromUtf8(c.locationStart)))
            << c.name << " " << w.browser->LocationURL().toStdString();
        if (c.logHas) {
            EXPECT_TRUE(log.lines().contains(QString::fromUtf8(c.logHas)))
                << c.name << "\n"
                << log.lines().join("\n").toStdString();
        }
        EXPECT_TRUE(only(w.ev, "error:").isEmpty())
            << c.name << only(w.ev, "error:").join(",").toStdString();
        // The portal is asked for its pages only, never for an icon.
        EXPECT_THAT(tb.journal().filter(QStringLiteral("favicon")), ::testing::IsEmpty())
            << c.name << "\n"
            << tb.journal().join("\n").toStdString();
        const QByteArray post = tb.rawRequest(QStringLiteral("POST /login.do"));
        if (!post.isEmpty()) {
            const QByteArray body = post.mid(post.indexOf("\r\n\r\n") + 4);
            EXPECT_EQ(FormField(body, "username"), c.number) << c.name;
            EXPECT_EQ(FormField(body, "password"), c.password) << c.name;
        }
    }
}

TEST(PortalBrowser, UsernameThatIsNotAnInputIsAnErrorNotASubmit) {
    PortalTestbed tb(accounts() + QStringList{"portal.username_kind=div"});
    QString error;
    ASSERT_TRUE(tb.start(&error)) << qPrintable(error);
    RealWorld w;
    w.view.number = kNumberA;
    w.portal->ImageLogonClick();
    EXPECT_FALSE(w.state.LoggedOn);
    ASSERT_EQ(only(w.ev, "error:").size(), 1);
    EXPECT_TRUE(only(w.ev, "error:")[0].contains("username"));
    EXPECT_EQ(tb.count("POST /login.do"), 0);
}

TEST(PortalBrowser, LogoutScriptRunsOnThePortalPageAndItsAbsenceIsAnError) {
    for (const bool withScript : {true, false}) {
        QStringList settings = accounts();
        if (!withScript)
            settings << "portal.no_logout=1";
        PortalTestbed tb(settings);
        QString error;
        ASSERT_TRUE(tb.start(&error)) << qPrintable(error);
        RealWorld w;
        w.view.number = kNumberA;
        w.view.password = kOddPassword;
        w.portal->ImageLogonClick();
        ASSERT_TRUE(w.state.LoggedOn);
        w.portal->ImageLogoffClick();
        EXPECT_EQ(w.wireless.disconnects, 0);
        if (withScript) {
            EXPECT_FALSE(w.state.LoggedOn);
            // The page's script navigates to the portal's logout.
            for (int i = 0; i < 200 && tb.count("GET /logout.do") == 0; ++i) {
                w.pump.processEvents();
                QThread::msleep(10);
            }
            EXPECT_EQ(tb.count("GET /logout.do"), 1);
        } else {
            EXPECT_TRUE(w.state.LoggedOn);
            ASSERT_EQ(only(w.ev, "error:").size(), 1);
            EXPECT_TRUE(only(w.ev, "error:")[0].contains("logoutImpl"))
                << only(w.ev, "error:")[0].toStdString();
        }
    }
}

TEST(PortalBrowser, TextsReachThePageAsDataOnly) {
    PortalTestbed tb(accounts());
    QString error;
    ASSERT_TRUE(tb.start(&error)) << qPrintable(error);
    RealWorld w;
    w.state.PageLoaded = false;
    w.browser->SetDocumentCompleteHandler([&] { w.state.PageLoaded = true; });
    w.browser->Navigate("http://127.0.0.1:8001/showlogin.do");
    while (!w.state.PageLoaded)
        w.pump.processEvents();
    const QString nasty = QStringLiteral("');window.hacked=1;//\"</script>\u2028\\x");
    w.browser->SetInputValue("password", nasty);
    w.browser->ExecScript("window.echo = document.getElementById('password').value");
    w.browser->ExecScript("if (window.hacked) throw new Error('injected')");
    w.browser->ExecScript("if (window.echo !== " + QtWebBrowser::JsString(nasty) +
                          ") throw new Error('changed')");
    // Element lookups by an id full of quotes find nothing and run nothing.
    EXPECT_EQ(w.browser->ElementById("x');window.hacked=1;('"), WebBrowser::ElementKind::None);
    EXPECT_EQ(w.browser->ElementById("staticForm"), WebBrowser::ElementKind::Form);
    EXPECT_EQ(w.browser->ElementById("username"), WebBrowser::ElementKind::Input);
    EXPECT_THROW(w.browser->ExecScript("throw new Error('boom')"), KorvanError);
    EXPECT_THROW(w.browser->SubmitForm("username"), KorvanError);
}

TEST(PortalBrowser, PinMatchesTheCertificateAndOnlyThePinOpensAnUntrustedPortal) {
    // The trusted certificate's pin as the client computes it equals the one
    // the testbed wrote with OpenSSL.
    QFile pem(PortalTrust::TlsDir() + "/portal.pem");
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const auto chain = QSslCertificate::fromData(pem.readAll());
    ASSERT_FALSE(chain.isEmpty());
    const QString trustedPin = ReadPin(PortalTrust::TlsDir());
    ASSERT_FALSE(trustedPin.isEmpty());
    EXPECT_EQ(QtEngineView::PublicKeyPin(chain.first()), trustedPin);

    // A portal whose CA nobody trusts: a logon gets through only with its
    // own pin.
    for (const bool rightPin : {false, true}) {
        QTemporaryDir other;
        PortalTestbed tb(accounts() + QStringList{"portal.tls_dir=" + other.path()});
        QString error;
        ASSERT_TRUE(tb.start(&error)) << qPrintable(error);
        const QString ownPin = ReadPin(other.path());
        ASSERT_FALSE(ownPin.isEmpty());
        ASSERT_NE(ownPin, trustedPin);
        RealWorld w(rightPin ? ownPin : trustedPin);
        w.view.number = kNumberA;
        w.view.password = kOddPassword;
        w.portal->ImageLogonClick();
        EXPECT_EQ(w.state.LoggedOn, rightPin);
        if (!rightPin) {
            EXPECT_TRUE(
                w.browser->LocationURL().startsWith("about:neterror#https://127.0.0.1:8443"))
                << w.browser->LocationURL().toStdString();
        }
    }
}

TEST(PortalBrowser, PinOpensOnlyThePortalsOwnHostAndPort) {
    const QString trustedPin = ReadPin(PortalTrust::TlsDir());
    struct Case {
        const char* name;
        const char* httpsPort;
        bool ownPin; // else the pin of the other, trusted testbed
        const char* url;
        bool opens;
    } cases[] = {
        {"its own pin", "8443", true, "https://127.0.0.1:8443//mobilelogin.do", true},
        {"the other testbed's pin", "8443", false, "https://127.0.0.1:8443//mobilelogin.do", false},
        {"its own pin, another host name", "8443", true, "https://localhost:8443//mobilelogin.do",
         false},
        {"its own pin, another port", "9443", true, "https://127.0.0.1:9443//mobilelogin.do",
         false},
    };
    for (const Case& c : cases) {
        QTemporaryDir other;
        PortalTestbed tb(accounts() +
                         QStringList{"portal.tls_dir=" + other.path(),
                                     QStringLiteral("portal.https_port=") + c.httpsPort});
        QString error;
        ASSERT_TRUE(tb.start(&error)) << qPrintable(error);
        PinnedBrowser b(c.ownPin ? ReadPin(other.path()) : trustedPin);
        ASSERT_TRUE(LoadPage(b.browser, QString::fromLatin1(c.url))) << c.name;
        const QString location = b.browser.LocationURL();
        EXPECT_EQ(location.startsWith(QLatin1String(WebBrowser::kFailedLoadPrefix)), !c.opens)
            << c.name << " " << location.toStdString();
        EXPECT_EQ(tb.count("GET //mobilelogin.do"), c.opens ? 1 : 0) << c.name;
    }
}

TEST(PortalBrowser, ACertificateWhoseKeyCannotBeReadMatchesNoPin) {
    // Qt reads no Ed25519 key; the pin of "no key" must not be the hash of
    // nothing, which every such certificate would share.
    QTemporaryDir dir;
    const QString pemPath = dir.path() + "/ed25519.pem";
    ASSERT_EQ(QProcess::execute("openssl", {"req", "-x509", "-newkey", "ed25519", "-nodes",
                                            "-keyout", dir.path() + "/ed25519.key", "-out", pemPath,
                                            "-days", "2", "-subj", "/CN=127.0.0.1"}),
              0);
    QFile pem(pemPath);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const auto chain = QSslCertificate::fromData(pem.readAll());
    ASSERT_EQ(chain.size(), 1);
    ASSERT_TRUE(chain.first().publicKey().isNull());
    EXPECT_EQ(QtEngineView::PublicKeyPin(chain.first()), QString());

    const QString hashOfNothing =
        QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Sha256).toBase64());
    const QUrl portal(QStringLiteral("https://127.0.0.1:8443//mobilelogin.do"));
    for (const QString& pin : {hashOfNothing, QString()})
        EXPECT_FALSE(QtWebBrowser::AcceptsRejectedCertificate(
            portal, QtEngineView::PublicKeyPin(chain.first()), QStringLiteral("127.0.0.1"), pin))
            << pin.toStdString();
}

TEST(PortalBrowser, ALyingPageCannotChangeWhatTheStepsFindFillInSubmitClickOrRead) {
    PortalTestbed tb(accounts());
    QString error;
    ASSERT_TRUE(tb.start(&error)) << qPrintable(error);
    const char* const tricks[] = {"none",          "getElementById", "prototypes", "instanceof",
                                  "innerTextLies", "innerTextHangs", "names"};
    int posts = 0;
    for (const char* trick : tricks) {
        SCOPED_TRACE(trick);
        QWebEngineView view;
        QtWebBrowser b([&] { return QtEngineView::Over(&view); },
                       {QStringLiteral("127.0.0.1"), QString(), 5000});
        ASSERT_TRUE(LoadPage(b, QStringLiteral("http://127.0.0.1:8001/test/hostile?trick=") +
                                    QLatin1String(trick)));
        try {
            const QString text = b.BodyText();
            EXPECT_TRUE(text.contains(QStringLiteral("这是一个不可信的页面")))
                << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("用户登录成功")));
            EXPECT_EQ(b.ElementById("username"), WebBrowser::ElementKind::Input);
            EXPECT_EQ(b.ElementById("staticForm"), WebBrowser::ElementKind::Form);
            EXPECT_EQ(b.ElementById("box"), WebBrowser::ElementKind::Other);
            EXPECT_EQ(b.ElementById("missing"), WebBrowser::ElementKind::None);
            EXPECT_THROW(b.SetInputValue("box", "x"), KorvanError);
            // The page's own click handler still runs, as for a user's click.
            b.Click("agree");
            EXPECT_TRUE(b.BodyText().contains(QStringLiteral("已同意")));

            b.SetInputValue("username", kNumberA);
            b.SetInputValue("password", kOddPassword);
            bool loaded = false;
            b.SetDocumentCompleteHandler([&] { loaded = true; });
            b.SubmitForm("staticForm");
            QElapsedTimer t;
            t.start();
            while (!loaded && t.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const QList<QByteArray> sent = tb.rawRequests("POST /login.do");
            EXPECT_EQ(sent.size(), posts + 1);
            if (sent.size() == posts + 1) {
                const QByteArray body = sent.last().mid(sent.last().indexOf("\r\n\r\n") + 4);
                EXPECT_EQ(FormField(body, "username"), kNumberA);
                EXPECT_EQ(FormField(body, "password"), kOddPassword);
            }
            posts = sent.size();
        } catch (const KorvanError& e) {
            ADD_FAILURE() << e.message().toStdString();
            posts = tb.rawRequests("POST /login.do").size();
        }
    }
}

TEST(PortalBrowser, AStalledPageFailsTheStepInItsLimitWhileTheWindowRunsOn) {
    PortalTestbed tb(accounts());
    QString error;
    ASSERT_TRUE(tb.start(&error)) << qPrintable(error);
    constexpr int kLimitMs = 2000;
    QWebEngineView view;
    QtWebBrowser b([&] { return QtEngineView::Over(&view); },
                   {QStringLiteral("127.0.0.1"), QString(), kLimitMs});
    ASSERT_TRUE(LoadPage(b, QStringLiteral("http://127.0.0.1:8001/test/hostile?trick=clickHangs")));

    // The click runs the page's handler, which keeps the page busy; the
    // window's own events go on meanwhile.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    QElapsedTimer t;
    t.start();
    try {
        b.Click("agree");
        ADD_FAILURE() << "the click of a page that does not answer succeeded";
    } catch (const KorvanError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("页面没有响应"));
    }
    EXPECT_LT(t.elapsed(), kLimitMs + 2000);
    EXPECT_GE(ticks, 5);
}

// The window lets the view go after a logon whose logoff needs no page (the
// renderer goes with it): the browser still answers the location, the
// logoff drops the link from it, and the next logon makes a new view.
// Class A keeps the page for its logout script.
TEST(PortalBrowser, AViewLetGoKeepsItsLocationForTheLogoffAndTheNextLogonMakesANewOne) {
    PortalTestbed tb(accounts());
    QString error;
    ASSERT_TRUE(tb.start(&error)) << qPrintable(error);
    int made = 0;
    QPointer<QWidget> last;
    RealWorld w(QString(), [&] {
        ++made;
        EngineView* v = QtEngineView::Create(nullptr);
        last = v->widget();
        return v;
    });
    Portal& portal = *w.portal;
    w.view.password = kOddPassword;

    w.view.number = kNumberA;
    portal.ImageLogonClick();
    ASSERT_TRUE(w.state.LoggedOn);
    EXPECT_TRUE(portal.LogoffUsesPortalPage());
    portal.ImageLogoffClick();
    EXPECT_FALSE(w.state.LoggedOn);
    // The page's script signs off at the portal by a navigation of its own.
    for (int i = 0; i < 200 && tb.count("GET /logout.do") == 0; ++i) {
        w.pump.processEvents();
        QThread::msleep(10);
    }
    ASSERT_EQ(tb.count("GET /logout.do"), 1);

    w.view.number = kNumberB;
    portal.ImageLogonClick();
    ASSERT_TRUE(w.state.LoggedOn);
    EXPECT_FALSE(portal.LogoffUsesPortalPage());
    const QString location = w.browser->LocationURL();
    EXPECT_TRUE(LocationMatches(location, w.endpoints.PortalNewUserUrl())) << qPrintable(location);
    w.browser->ReleaseView();
    EXPECT_TRUE(last.isNull());
    EXPECT_EQ(w.browser->LocationURL(), location);
    EXPECT_FALSE(portal.LogoffUsesPortalPage());
    portal.ImageLogoffClick();
    EXPECT_FALSE(w.state.LoggedOn);
    EXPECT_EQ(w.wireless.disconnects, 1);
    EXPECT_TRUE(only(w.ev, "error:").isEmpty());
    EXPECT_EQ(made, 1);

    // Still signed on at the portal: the probe page itself this time.
    portal.ImageLogonClick();
    EXPECT_TRUE(w.state.LoggedOn);
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(LocationMatches(w.browser->LocationURL(), w.endpoints.ProbeNavigateUrl()))
        << qPrintable(w.browser->LocationURL());
    w.browser->ReleaseView();
}

TEST(PortalBrowser, BodyTextOfAHugePageIsCutToItsLimit) {
    PortalTestbed tb(accounts());
    QString error;
    ASSERT_TRUE(tb.start(&error)) << qPrintable(error);
    QWebEngineView view;
    // The page's engine needs its time for 100 MiB of text; the limit that
    // matters here is on what crosses into the client.
    QtWebBrowser b([&] { return QtEngineView::Over(&view); },
                   {QStringLiteral("127.0.0.1"), QString(), 120000});
    ASSERT_TRUE(LoadPage(b, QStringLiteral("http://127.0.0.1:8001/test/huge?mb=100")));
    const QString text = b.BodyText();
    EXPECT_EQ(text.size(), QtWebBrowser::kBodyTextLimit);
    EXPECT_TRUE(text.startsWith(QStringLiteral("开头xxx")));
}

int main(int argc, char** argv) {
    PortalTrust::Install();
    // As the client starts its engine.
    PrepareWebEngine();
    QtEngineView::PrepareRendering();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
