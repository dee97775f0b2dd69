// The window's tabs and toolbar icons against a skin folder of our own, with
// the real widgets (offscreen) and the real browser views; the portal
// browser's pages as they find themselves in the narrow and the wide window.
#include "browser/WebEngineModule.h"
#include "core/Clock.h"
#include "core/Endpoints.h"
#include "platform/Platform.h"
#include "support/Fakes.h"
#include "support/PortalTestbed.h"
#include "support/TestSupport.h"
#include "ui/MainForm.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QThread>
#include <QWebEngineView>
#include <gtest/gtest.h>

using namespace korvan;

namespace {

const char* const kSkin[] = {
    "Net.png",      "Netup.png",      "self.png",     "Selfup.png",   "fun.png",    "Funup.png",
    "online.png",   "Onlineup.png",   "config.png",   "Configup.png", "mobile.png", "mobileup.png",
    "feedback.png", "feedbackup.png", "help.png",     "helpup.png",   "about.png",  "aboutup.png",
    "s0.png",       "s1.png",         "s2.png",       "s3.png",       "s4.png",     "close.png",
    "closeup.png",  "checked.png",    "checknull.png"};

class WindowNavigation : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(QStringLiteral("images"));
        QImage dot(4, 4, QImage::Format_ARGB32);
        dot.fill(Qt::red);
        for (const char* name : kSkin)
            ASSERT_TRUE(dot.save(QStringLiteral("images/") + QLatin1String(name)));
        form = std::make_unique<TMainForm>(endpoints, platform, clock, notifier, 0);
        ASSERT_TRUE(form->FormCreate());
    }

    QList<TPanel*> panels() const {
        return {form->PanelLogin,    form->PanelNet,    form->PanelSelf, form->PanelFun,
                form->PanelOnline,   form->PanelMobile, form->PanelHelp, form->PanelConfig,
                form->PanelFeedback, form->PanelAbout};
    }
    // The one panel shown, or null when none or several are.
    TPanel* shownPanel() const {
        TPanel* shown = nullptr;
        for (TPanel* p : panels()) {
            if (p->isVisibleTo(form.get())) {
                if (shown)
                    return nullptr;
                shown = p;
            }
        }
        return shown;
    }
    QMap<QString, QString> buttonPictures() const {
        QMap<QString, QString> m;
        for (TImage* i :
             {form->ImageNet, form->ImageSelf, form->ImageFun, form->ImageOnline, form->ImageConfig,
              form->ImageMobile, form->ImageFeedback, form->ImageHelp, form->ImageAbout})
            m[i->objectName()] = i->PictureFile();
        return m;
    }
    static QMap<QString, QString> normalPictures() {
        return {{"ImageNet", "Net.png"},           {"ImageSelf", "self.png"},
                {"ImageFun", "fun.png"},           {"ImageOnline", "online.png"},
                {"ImageConfig", "config.png"},     {"ImageMobile", "mobile.png"},
                {"ImageFeedback", "feedback.png"}, {"ImageHelp", "help.png"},
                {"ImageAbout", "about.png"}};
    }
    static QUrl localPage(const char* path) {
        return QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QLatin1String(path));
    }

    test::ScopedWorkingDir cwd;
    Platform platform;
    const Endpoints endpoints{Endpoints::buildDefaults()};
    SystemClock clock;
    test::FakeNotifier notifier;
    std::unique_ptr<TMainForm> form;
};

} // namespace

TEST_F(WindowNavigation, StartsOnTheLogonPanelWithTheNetTabSelected) {
    EXPECT_EQ(form->width(), 336);
    EXPECT_EQ(form->height(), 562);
    EXPECT_EQ(shownPanel(), form->PanelLogin);
    auto expected = normalPictures();
    expected["ImageNet"] = "Netup.png";
    EXPECT_EQ(buttonPictures(), expected);
    EXPECT_EQ(form->LabeSignal->text(), QStringLiteral("信号强度:无"));
    // The portal browser is there for its pages, right of the window's edge.
    EXPECT_TRUE(form->WebBrowserLogin->isVisibleTo(form.get()));
    EXPECT_FALSE(form->rect().intersects(form->WebBrowserLogin->geometry()));
    EXPECT_TRUE(notifier.errors.isEmpty());
}

TEST_F(WindowNavigation, EachTabAndIconShowsItsPanelInTheContentRectangle) {
    struct Case {
        TImage* button;
        TPanel* panel;
        const char* selected;
    };
    const Case cases[] = {
        {form->ImageSelf, form->PanelSelf, "Selfup.png"},
        {form->ImageFun, form->PanelFun, "Funup.png"},
        {form->ImageOnline, form->PanelOnline, "Onlineup.png"},
        {form->ImageConfig, form->PanelConfig, "Configup.png"},
        {form->ImageMobile, form->PanelMobile, "mobileup.png"},
        {form->ImageFeedback, form->PanelFeedback, "feedbackup.png"},
        {form->ImageHelp, form->PanelHelp, "helpup.png"},
        {form->ImageAbout, form->PanelAbout, "aboutup.png"},
        {form->ImageNet, form->PanelLogin, "Netup.png"},
    };
    form->show();
    for (const Case& c : cases) {
        emit c.button->clicked();
        const QString name = c.button->objectName();
        EXPECT_EQ(shownPanel(), c.panel) << name.toStdString();
        EXPECT_EQ(c.panel->geometry(), QRect(0, 72, 336, 333)) << name.toStdString();
        auto expected = normalPictures();
        expected[name] = QString::fromLatin1(c.selected);
        EXPECT_EQ(buttonPictures(), expected) << name.toStdString();
        // The raised panel covers the top rows of the tab row.
        QWidget* atTabEdge = form->childAt(30, 403);
        EXPECT_TRUE(atTabEdge == c.panel || c.panel->isAncestorOf(atTabEdge)) << name.toStdString();
    }
    EXPECT_TRUE(notifier.errors.isEmpty()) << notifier.errors.join('\n').toStdString();
}

TEST_F(WindowNavigation, WeiboChangesNothingAndApplyMarksSelf) {
    emit form->ImageFun->clicked();
    const auto before = buttonPictures();
    emit form->ImageWeibo->clicked();
    EXPECT_EQ(shownPanel(), form->PanelFun);
    EXPECT_EQ(buttonPictures(), before);

    emit form->ImageNet->clicked();
    emit form->ImageApply->clicked();
    EXPECT_EQ(shownPanel(), form->PanelSelf);
    EXPECT_EQ(form->ImageSelf->PictureFile(), QStringLiteral("Selfup.png"));
    EXPECT_EQ(form->ImageNet->PictureFile(), QStringLiteral("Net.png"));
}

TEST_F(WindowNavigation, PagesAreLocalBeforeLogonAndOnlineAfter) {
    struct Case {
        TImage* button;
        TBrowserBox* browser;
        const char* local;
        QString online;
    };
    const Endpoints& e = endpoints;
    const Case cases[] = {
        {form->ImageSelf, form->WebBrowserSelf, "/html/self/Self.htm", e.SelfPageUrl()},
        {form->ImageFun, form->WebBrowserFun, "/html/fun/fun.htm", e.FunPageUrl()},
        {form->ImageOnline, form->WebBrowserOnline, "/html/online/online.htm", e.OnlinePageUrl()},
        {form->ImageMobile, form->WebBrowserMobile, "/html/mobile/mobile.htm", e.MobilePageUrl()},
        {form->ImageHelp, form->WebBrowserHelp, "/html/help/help.htm", e.HelpPageUrl()},
    };
    for (const Case& c : cases) {
        emit c.button->clicked();
        EXPECT_EQ(c.browser->RequestedUrl(), localPage(c.local));
        // The page covers its panel to the window's right edge: no bevel
        // line beside it, no strip of the window behind it.
        EXPECT_EQ(c.browser->geometry(), c.browser->parentWidget()->rect());
        EXPECT_EQ(c.browser->mapTo(form.get(), QPoint(c.browser->width(), 0)).x(), 336);
    }
    // Logging on alone reloads nothing; the next click does.
    form->state().LoggedOn = true;
    for (const Case& c : cases)
        EXPECT_EQ(c.browser->RequestedUrl(), localPage(c.local));
    for (const Case& c : cases) {
        emit c.button->clicked();
        EXPECT_EQ(c.browser->RequestedUrl(), QUrl(c.online));
    }
    EXPECT_TRUE(e.HelpPageUrl().endsWith(QStringLiteral("/pcbz")));

    emit form->ImageNet->clicked();
    EXPECT_EQ(shownPanel(), form->PanelNet);
    form->state().LoggedOn = false;
    emit form->ImageNet->clicked();
    EXPECT_EQ(shownPanel(), form->PanelLogin);
}

TEST_F(WindowNavigation, MissingPicturesFailQuietlyOrThroughTheErrorBoxAsEachHandlerDoes) {
    // Quiet handlers: the rest is skipped, the panel stays hidden, no box.
    QFile::remove(QStringLiteral("images/Selfup.png"));
    emit form->ImageSelf->clicked();
    EXPECT_EQ(shownPanel(), nullptr);
    EXPECT_TRUE(notifier.errors.isEmpty());

    // Reporting handlers: the error reaches the error box.
    QFile::remove(QStringLiteral("images/Funup.png"));
    emit form->ImageFun->clicked();
    EXPECT_EQ(shownPanel(), nullptr);
    ASSERT_EQ(notifier.errors.size(), 1);
    EXPECT_TRUE(notifier.errors[0].contains(QStringLiteral("Funup.png")));

    // A normal picture missing: the reset stops there, quietly, and the
    // buttons after it keep their look; the clicked panel still shows.
    emit form->ImageAbout->clicked();
    QFile::remove(QStringLiteral("images/help.png"));
    emit form->ImageConfig->clicked();
    EXPECT_EQ(shownPanel(), form->PanelConfig);
    EXPECT_EQ(form->ImageConfig->PictureFile(), QStringLiteral("Configup.png"));
    EXPECT_EQ(form->ImageAbout->PictureFile(), QStringLiteral("aboutup.png"));
    EXPECT_EQ(notifier.errors.size(), 1);
}

TEST_F(WindowNavigation, TheBannerIsSizedToItsPicture) {
    // The window's own banner is the standard 335 x 70.
    EXPECT_EQ(form->ImageAd->geometry(), QRect(0, 465, 335, 70));
    for (const QSize size : {QSize(400, 90), QSize(120, 40), QSize(335, 70)}) {
        QImage picture(size, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(picture.save(QStringLiteral("banner.png")));
        form->ImageAd->LoadPngFile(QStringLiteral("banner.png"));
        EXPECT_EQ(form->ImageAd->geometry(), QRect(QPoint(0, 465), size)) << size.width();
    }
}

TEST(WindowLook, OnlinePanelWithTheRealSkin) {
    // Not compared pixel by pixel: a picture of the online panel for people
    // to look at, drawn with the skin the client ships.
    test::ScopedWorkingDir cwd;
    ASSERT_EQ(QProcess::execute(test::sourceDir() + QStringLiteral("/scripts/lay-out-resources"),
                                {cwd.path(), cwd.path() + QStringLiteral("/program")}),
              0);
    Platform platform;
    test::FakeNotifier notifier;
    const Endpoints endpoints{Endpoints::buildDefaults()};
    SystemClock clock;
    TMainForm form(endpoints, platform, clock, notifier, 0);
    ASSERT_TRUE(form.FormCreate());
    form.show();
    form.state().LoggedOn = true;
    form.state().Bandwidth = 4;
    form.state().CurrentSpeed = 286;
    for (auto [label, digit] : {std::pair{form.LabelTime1, "0"},
                                {form.LabelTime2, "1"},
                                {form.LabelTime3, "2"},
                                {form.LabelTime4, "5"},
                                {form.LabelTime5, "3"},
                                {form.LabelTime6, "8"}})
        label->setText(QString::fromLatin1(digit));
    emit form.ImageNet->clicked();
    EXPECT_TRUE(form.PanelNet->isVisible());
    QCoreApplication::processEvents();
    const QString dir = test::buildDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    EXPECT_TRUE(form.grab().save(dir + QStringLiteral("/window-online.png")));
    EXPECT_TRUE(notifier.errors.isEmpty()) << notifier.errors.join('\n').toStdString();
}

TEST(PortalBrowserBox, PagesFindThemselvesVisibleAndRunAtFullRateAtBothWidths) {
    // Whether the user sees the portal browser must not change how its pages
    // run: a hidden page reads document.hidden and gets its timers slowed to
    // about one run a second.
    test::PortalTestbed tb;
    QString error;
    ASSERT_TRUE(tb.start(&error)) << error.toStdString();
    for (const int arguments : {0, 2}) {
        SCOPED_TRACE(arguments);
        test::ScopedWorkingDir cwd;
        Platform platform;
        test::FakeNotifier notifier;
        const Endpoints endpoints{Endpoints::buildDefaults()};
        SystemClock clock;
        TMainForm form(endpoints, platform, clock, notifier, arguments);
        ASSERT_TRUE(form.FormCreate());
        form.show();
        const bool wide = arguments >= 2;
        EXPECT_EQ(form.width(), wide ? 785 : 336);
        EXPECT_EQ(form.rect().contains(form.WebBrowserLogin->geometry()), wide);
        EXPECT_EQ(form.rect().intersects(form.WebBrowserLogin->geometry()), wide);

        form.WebBrowserLogin->Navigate(
            QUrl(QStringLiteral("http://127.0.0.1:8001/test/visibility")));
        // The page's title: its visibility, its timer's runs in the last
        // second, how long it has run (ms).
        QStringList report;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            report = qobject_cast<QWebEngineView*>(form.WebBrowserLogin->View())
                         ->title()
                         .split(QLatin1Char(' '));
            if (report.size() == 3 && report[2].toInt() >= 2000)
                break;
            QThread::msleep(10);
        }
        ASSERT_EQ(report.size(), 3) << report.join(' ').toStdString();
        EXPECT_EQ(report[0], QStringLiteral("visible"));
        // A 10 ms timer; slowed down it would run once or twice a second.
        EXPECT_GE(report[1].toInt(), 10) << report.join(' ').toStdString();
    }
}

int main(int argc, char** argv) {
    // The window's boxes load the web engine module as the client does,
    // from the build tree.
    PrepareWebEngine();
    QApplication app(argc, argv);
    WebEngineAppStarted();
    SetEngineModuleFolder(test::buildDir());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
