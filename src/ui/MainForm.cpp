#include "ui/MainForm.h"

#include "core/Endpoints.h"
#include "core/EventPump.h"
#include "core/LogManagement.h"
#include "core/Notifier.h"
#include "platform/AutoStart.h"
#include "platform/Platform.h"
#include "portal/Portal.h"
#include "ui/QtTrayIcon.h"
#include "ui/SpeedGaugeSurface.h"
#include "ui/QtWebBrowser.h"
#include "wlan/NetworkManagement.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace korvan {

namespace {

// Every panel a tab or icon shows goes to this rectangle. It reaches three
// pixels into the tab row; the raised panel covers that edge of the tabs.
constexpr int kPanelLeft = 0;
constexpr int kPanelTop = 72;
constexpr int kPanelWidth = 334;
constexpr int kPanelHeight = 333;

// Runs a handler whose failures the user is not told about: the rest of
// the handler is skipped and the window stays as far as it got.
template <typename F>
void Quietly(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

QFont SongFont(int pixelSize, bool bold = false) {
    QFont f;
    // The design's Song face where it is installed, else a CJK face that
    // every Debian desktop with Chinese support has.
    f.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"),
                   QStringLiteral("WenQuanYi Zen Hei")});
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QFont TahomaFont(int pixelSize, bool bold = false) {
    QFont f;
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                   QStringLiteral("WenQuanYi Zen Hei")});
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int left, int top,
                  const QFont& font) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, int height,
                    int maxLength) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(left, top, width, height);
    edit->setFrame(false);
    edit->setMaxLength(maxLength);
    return edit;
}

QTimer* MakeTimer(QObject* parent, const char* name, int interval) {
    auto* timer = new QTimer(parent);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(interval);
    return timer;
}

} // namespace

TMainForm::TMainForm(Platform& platform, Notifier& notifier, int argumentCount, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), platform_(platform),
      notifier_(notifier), argumentCount_(argumentCount),
      wireless_(platform.wlan ? std::make_unique<NetworkManagement>(*platform.wlan) : nullptr),
      signalMonitor_(wireless_.get(), *this) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tessaly"));
    // The program icon, also the tray's: a small and a large rendering.
    QIcon icon(QStringLiteral(":/design/app.png"));
    icon.addFile(QStringLiteral(":/design/app256.png"));
    setWindowIcon(icon);
    setAttribute(Qt::WA_QuitOnClose, true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setFont(TahomaFont(11));
    resize(785, kWindowHeight);
    CreateControls();
    CreatePortal();
    if (platform_.ipHelper && platform_.clock)
        sampler_ = std::make_unique<ThroughputSampler>(*platform_.ipHelper, *platform_.clock,
                                                       state_);
    gaugeSurface_ = std::make_unique<QtGaugeSurface>(*PanelNet->GaugeLayer());
    gauge_ = std::make_unique<SpeedGauge>(state_, *gaugeSurface_, *pump_);
    ConnectHandlers();
    // The three timers run from the window's creation to its destruction.
    TimerScan->start();
    TimerDuruing->start();
    TimerSpeed->start();
}

TMainForm::~TMainForm() {
    // Leaving the tray as the window goes (FormDestroy).
    if (tray_)
        tray_->Remove();
}

void TMainForm::CreateControls() {
    // Creation order is stacking order: the background first, the panels last.
    ImageBackground = new TImage(this, "ImageBackground", 0, 0, 335, 561);
    ImageBackground->SetAutoSize(true);
    ImageBackground->LoadDesignPicture(QStringLiteral("background.png"));

    ImageMin = new TImage(this, "ImageMin", 272, 8, 25, 25);
    ImageMin->LoadDesignPicture(QStringLiteral("min.png"));
    ImageClose = new TImage(this, "ImageClose", 302, 8, 25, 25);
    ImageClose->LoadDesignPicture(QStringLiteral("close.png"));
    ImageSignal2 = new TImage(this, "ImageSignal2", 193, 8, 35, 27);
    ImageSignal2->SetAutoSize(true);
    ImageSignal2->LoadDesignPicture(QStringLiteral("s0.png"));

    struct Icon {
        TImage*& image;
        const char* name;
        int left, top;
        const char* picture;
        const char16_t* hint;
    };
    const Icon icons[] = {
        {ImageConfig, "ImageConfig", 38, 45, "config.png", u"设置"},
        {ImageMobile, "ImageMobile", 95, 45, "mobile.png", u"手机助手"},
        {ImageFeedback, "ImageFeedback", 157, 47, "feedback.png", u"意见反馈"},
        {ImageHelp, "ImageHelp", 220, 46, "help.png", u"帮助"},
        {ImageAbout, "ImageAbout", 283, 46, "about.png", u"关于"},
    };
    for (const Icon& i : icons) {
        i.image = new TImage(this, i.name, i.left, i.top, 22, 22);
        i.image->LoadDesignPicture(QString::fromLatin1(i.picture));
        i.image->setToolTip(QString::fromUtf16(i.hint));
    }

    struct Tab {
        TImage*& image;
        const char* name;
        int left;
        const char* picture;
    };
    const Tab tabs[] = {
        {ImageNet, "ImageNet", 0, "Net.png"},          {ImageSelf, "ImageSelf", 67, "self.png"},
        {ImageFun, "ImageFun", 134, "fun.png"},        {ImageOnline, "ImageOnline", 201, "online.png"},
        {ImageWeibo, "ImageWeibo", 268, "weibo.png"},
    };
    for (const Tab& t : tabs) {
        t.image = new TImage(this, t.name, t.left, 402, 67, 63);
        t.image->LoadDesignPicture(QString::fromLatin1(t.picture));
        t.image->setCursor(Qt::PointingHandCursor);
    }

    ImageAd = new TImage(this, "ImageAd", 0, 465, 335, 70);
    ImageAd->LoadDesignPicture(QStringLiteral("ad.png"));
    ImageAd->setCursor(Qt::PointingHandCursor);

    WebBrowserLogin = new TBrowserBox(this, "WebBrowserLogin");
    WebBrowserLogin->setGeometry(341, 8, 438, 546);

    // ---- PanelLogin ----
    PanelLogin = new TPanel(this, "PanelLogin", false);
    PanelLogin->setGeometry(kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);
    ImageNetBgImage = new TImage(PanelLogin, "ImageNetBgImage", 0, 0, 335, 332);
    ImageNetBgImage->LoadDesignPicture(QStringLiteral("loginbg.png"));
    const QFont song16 = SongFont(16);
    Label1 = MakeLabel(PanelLogin, "Label1", QStringLiteral("手机号"), 38, 30, song16);
    ImageNumber = new TImage(PanelLogin, "ImageNumber", 92, 26, 181, 27);
    ImageNumber->LoadDesignPicture(QStringLiteral("editframe.png"));
    EditNumber = MakeEdit(PanelLogin, "EditNumber", 95, 29, 176, 21, 20);
    EditNumber->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]*")), EditNumber));
    Label2 = MakeLabel(PanelLogin, "Label2", QStringLiteral("密码"), 54, 76, song16);
    ImagePassword = new TImage(PanelLogin, "ImagePassword", 92, 71, 181, 27);
    ImagePassword->LoadDesignPicture(QStringLiteral("editframe.png"));
    EditPassword = MakeEdit(PanelLogin, "EditPassword", 95, 75, 176, 21, 20);
    EditPassword->setEchoMode(QLineEdit::Password);
    // The design masks with "*" rather than the style's bullet.
    EditPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    ImageKeepPwd = new TImage(PanelLogin, "ImageKeepPwd", 92, 109, 18, 18);
    ImageKeepPwd->LoadDesignPicture(QStringLiteral("checknull.png"));
    Label3 = MakeLabel(PanelLogin, "Label3", QStringLiteral("记住密码"), 116, 112, song16);
    ImageLogon = new TImage(PanelLogin, "ImageLogon", 92, 138, 80, 31);
    ImageLogon->LoadDesignPicture(QStringLiteral("loginup.png"));
    ImageLogon->setCursor(Qt::PointingHandCursor);
    ImageApply = new TImage(PanelLogin, "ImageApply", 189, 138, 79, 31);
    ImageApply->LoadDesignPicture(QStringLiteral("apply.png"));
    ImageApply->setCursor(Qt::PointingHandCursor);
    ImageSignal = new TImage(PanelLogin, "ImageSignal", 158, 232, 35, 27);
    ImageSignal->SetAutoSize(true);
    ImageSignal->LoadDesignPicture(QStringLiteral("s0.png"));
    LabeSignal = MakeLabel(PanelLogin, "LabeSignal", QStringLiteral("信号强度：无"), 140, 271,
                           font());

    // ---- PanelNet ----
    PanelNet = new TNetPanel(this, "PanelNet");
    PanelNet->setGeometry(kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);
    ImageNetbg = new TImage(PanelNet, "ImageNetbg", 0, 0, 335, 332);
    ImageNetbg->LoadDesignPicture(QStringLiteral("netbg.png"));
    PanelNet->StackGaugeLayerAbove(ImageNetbg);
    PanelNet->SetPaintHook([this](QPainter& p) { PaintSpeedGauge(p); });
    ImageLogoff = new TImage(PanelNet, "ImageLogoff", 126, 297, 81, 31);
    ImageLogoff->SetStretch(true);
    ImageLogoff->LoadDesignPicture(QStringLiteral("logoff.png"));
    ImageLogoff->setCursor(Qt::PointingHandCursor);
    ImageTime = new TImage(PanelNet, "ImageTime", 43, 213, 247, 62);
    ImageTime->LoadDesignPicture(QStringLiteral("digits.png"));
    QLabel** digits[] = {&LabelTime1, &LabelTime2, &LabelTime3,
                         &LabelTime4, &LabelTime5, &LabelTime6};
    const int digitX[] = {48, 82, 136, 169, 224, 257};
    QFont song53 = SongFont(53);
    // The Song face's digits are 27 pixels wide at this size, the width of
    // a digit label; where another face stands in and its digits are wider,
    // shrink it until a digit fits instead of clipping its sides.
    if (const int advance = QFontMetrics(song53).horizontalAdvance(QLatin1Char('0')); advance > 27)
        song53.setPixelSize(53 * 26 / advance);
    for (int i = 0; i < 6; ++i) {
        const QByteArray name = "LabelTime" + QByteArray::number(i + 1);
        QLabel* l = MakeLabel(PanelNet, name.constData(), QStringLiteral("0"), digitX[i], 217,
                              song53);
        l->setFixedSize(27, 53);
        l->setAlignment(Qt::AlignCenter);
        *digits[i] = l;
    }
    Label7 = MakeLabel(PanelNet, "Label7", QStringLiteral("在线时长"), 133, 196, SongFont(16, true));
    const QFont tahoma15 = TahomaFont(15);
    Label9 = MakeLabel(PanelNet, "Label9", QStringLiteral("当前带宽:"), 46, 277, tahoma15);
    Label9->hide();
    Label8 = MakeLabel(PanelNet, "Label8", QStringLiteral("当前网速:"), 174, 277, tahoma15);
    Label8->hide();

    // ---- Browser panels ----
    auto browserPanel = [this](TPanel*& panel, const char* panelName, TBrowserBox*& browser,
                               const char* browserName) {
        panel = new TPanel(this, panelName, true);
        panel->setGeometry(kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);
        browser = new TBrowserBox(panel, browserName);
        browser->setGeometry(panel->contentsRect());
    };
    browserPanel(PanelSelf, "PanelSelf", WebBrowserSelf, "WebBrowserSelf");
    browserPanel(PanelFun, "PanelFun", WebBrowserFun, "WebBrowserFun");
    browserPanel(PanelOnline, "PanelOnline", WebBrowserOnline, "WebBrowserOnline");
    browserPanel(PanelMobile, "PanelMobile", WebBrowserMobile, "WebBrowserMobile");
    ImageMobilebg = new TImage(PanelMobile, "ImageMobilebg", 0, 0, 335, 332);
    ImageMobilebg->LoadDesignPicture(QStringLiteral("mobilebg.png"));
    ImageMobilebg->lower();
    browserPanel(PanelHelp, "PanelHelp", WebBrowserHelp, "WebBrowserHelp");

    // ---- PanelConfig ----
    PanelConfig = new TPanel(this, "PanelConfig", true);
    PanelConfig->setGeometry(kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);
    ImageConfigbg = new TImage(PanelConfig, "ImageConfigbg", 0, 0, kPanelWidth, kPanelHeight);
    ImageConfigbg->setGeometry(PanelConfig->contentsRect());
    ImageConfigbg->SetStretch(true);
    ImageConfigbg->LoadDesignPicture(QStringLiteral("configbg.png"));
    ImageAutoRun = new TImage(PanelConfig, "ImageAutoRun", 117, 88, 18, 18);
    // The design shows the box ticked; the start-up sets it from the entry.
    ImageAutoRun->Tag = 1;
    ImageAutoRun->LoadDesignPicture(QStringLiteral("checked.png"));
    Label5 = MakeLabel(PanelConfig, "Label5", QStringLiteral("开机启动"), 141, 90, font());
    ImageUpdate = new TImage(PanelConfig, "ImageUpdate", 111, 127, 91, 31);
    ImageUpdate->LoadDesignPicture(QStringLiteral("update.png"));
    ImageUpdate->setCursor(Qt::PointingHandCursor);
    ProgressBar1 = new QProgressBar(PanelConfig);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(86, 176, 150, 17);
    ProgressBar1->hide();

    // ---- PanelFeedback ----
    PanelFeedback = new TPanel(this, "PanelFeedback", true);
    PanelFeedback->setGeometry(kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);
    ImageFeedbackbg = new TImage(PanelFeedback, "ImageFeedbackbg", 0, 0, 335, 332);
    ImageFeedbackbg->LoadDesignPicture(QStringLiteral("feedbackbg.png"));
    const QFont tahoma14b = TahomaFont(14, true);
    Label4 = MakeLabel(PanelFeedback, "Label4", QStringLiteral("反馈内容"), 39, 14, tahoma14b);
    Label6 = MakeLabel(PanelFeedback, "Label6", QStringLiteral("联系方式"), 38, 263, tahoma14b);
    for (QLabel* l : {Label4, Label6})
        l->setForegroundRole(QPalette::PlaceholderText);
    Image1 = new TImage(PanelFeedback, "Image1", 16, 17, 16, 16);
    Image1->SetAutoSize(true);
    Image1->LoadDesignPicture(QStringLiteral("bullet.png"));
    Image2 = new TImage(PanelFeedback, "Image2", 16, 265, 16, 16);
    Image2->SetAutoSize(true);
    Image2->LoadDesignPicture(QStringLiteral("bullet.png"));
    RichEditContent = new QPlainTextEdit(PanelFeedback);
    RichEditContent->setObjectName(QStringLiteral("RichEditContent"));
    RichEditContent->setGeometry(38, 35, 274, 220);
    // At most 200 characters, as the feedback service accepts.
    connect(RichEditContent, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = RichEditContent->toPlainText();
        if (text.size() <= 200)
            return;
        QTextCursor c = RichEditContent->textCursor();
        const int pos = std::min<int>(c.position(), 200);
        RichEditContent->setPlainText(text.left(200));
        c = RichEditContent->textCursor();
        c.setPosition(pos);
        RichEditContent->setTextCursor(c);
    });
    EditContact = new QLineEdit(PanelFeedback);
    EditContact->setObjectName(QStringLiteral("EditContact"));
    EditContact->setGeometry(38, 290, 209, 21);
    EditContact->setMaxLength(20);
    buttonSubmit = new QPushButton(QStringLiteral("提交"), PanelFeedback);
    buttonSubmit->setObjectName(QStringLiteral("buttonSubmit"));
    buttonSubmit->setGeometry(253, 287, 59, 25);

    // ---- PanelAbout ----
    PanelAbout = new TPanel(this, "PanelAbout", true);
    PanelAbout->setGeometry(kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);
    ImageAboutbg = new TImage(PanelAbout, "ImageAboutbg", 0, 0, kPanelWidth, kPanelHeight);
    ImageAboutbg->setGeometry(PanelAbout->contentsRect());
    ImageAboutbg->SetStretch(true);
    ImageAboutbg->LoadDesignPicture(QStringLiteral("aboutbg.png"));
    ImageAboutLogo = new TImage(PanelAbout, "ImageAboutLogo", 65, 37, 219, 189);
    ImageAboutLogo->LoadDesignPicture(QStringLiteral("aboutlogo.png"));

    // ---- Components ----
    TimerScan = MakeTimer(this, "TimerScan", 20000);
    TimerDuruing = MakeTimer(this, "TimerDuruing", 1000);
    TimerSpeed = MakeTimer(this, "TimerSpeed", 2000);
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    menuShow = PopupMenu1->addAction(QStringLiteral("显示"));
    menuShow->setObjectName(QStringLiteral("menuShow"));
    menuExit = PopupMenu1->addAction(QStringLiteral("退出"));
    menuExit->setObjectName(QStringLiteral("menuExit"));
}

void TMainForm::OnClick(TImage* image, void (TMainForm::*handler)(TImage*)) {
    connect(image, &TImage::clicked, this,
            [this, image, handler] { runReportingErrors(notifier_, [&] { (this->*handler)(image); }); });
}

void TMainForm::ConnectHandlers() {
    OnClick(ImageNet, &TMainForm::ImageNetClick);
    OnClick(ImageSelf, &TMainForm::ImageSelfClick);
    OnClick(ImageFun, &TMainForm::ImageFunClick);
    OnClick(ImageOnline, &TMainForm::ImageOnlineClick);
    OnClick(ImageWeibo, &TMainForm::ImageWeiboClick);
    OnClick(ImageConfig, &TMainForm::ImageConfigClick);
    OnClick(ImageMobile, &TMainForm::ImageMobileClick);
    OnClick(ImageFeedback, &TMainForm::ImageFeedbackClick);
    OnClick(ImageHelp, &TMainForm::ImageHelpClick);
    OnClick(ImageAbout, &TMainForm::ImageAboutClick);
    OnClick(ImageApply, &TMainForm::ImageApplyClick);
    OnClick(ImageLogon, &TMainForm::ImageLogonClick);
    OnClick(ImageKeepPwd, &TMainForm::ImageKeepPwdClick);
    OnClick(ImageLogoff, &TMainForm::ImageLogoffClick);
    OnClick(ImageAutoRun, &TMainForm::ImageAutoRunClick);
    OnClick(ImageUpdate, &TMainForm::ImageUpdateClick);
    OnClick(ImageAd, &TMainForm::ImageAdClick);
    OnClick(ImageClose, &TMainForm::ImageCloseClick);
    OnClick(ImageMin, &TMainForm::ImageMinClick);
    connect(ImageClose, &TImage::mouseEnter, this, [this] { ImageCloseMouseEnter(ImageClose); });
    connect(ImageClose, &TImage::mouseLeave, this, [this] { ImageCloseMouseLeave(ImageClose); });
    connect(ImageBackground, &TImage::mouseDown, this, [this](Qt::MouseButton, QPoint at) {
        dragging_ = false;
        dragOffset_ = at - pos();
    });
    connect(ImageBackground, &TImage::mouseMoved, this, &TMainForm::BackgroundMouseMove);
    connect(buttonSubmit, &QPushButton::clicked, this,
            [this] { runReportingErrors(notifier_, [&] { buttonSubmitClick(); }); });

    connect(TimerScan, &QTimer::timeout, this, [this] { TimerScanTimer(); });
    connect(TimerDuruing, &QTimer::timeout, this,
            [this] { runReportingErrors(notifier_, [&] { TimerDuruingTimer(); }); });
    // Queued: Qt never fires a timer again while its own handler runs, and a
    // gauge sweep pumps events for up to 8 s; run from a posted call, ticks
    // keep sampling during a sweep.
    connect(
        TimerSpeed, &QTimer::timeout, this,
        [this] { runReportingErrors(notifier_, [&] { TimerSpeedTimer(); }); },
        Qt::QueuedConnection);

    connect(menuShow, &QAction::triggered, this, [this] { menuShowClick(); });
    connect(menuExit, &QAction::triggered, this, [this] { menuExitClick(); });
}

bool TMainForm::FormCreate() {
    if (!RunStartupSequence(*this, argumentCount_))
        return false;
    // Centred on the screen when first shown, at the width chosen above.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.center() - rect().center());
    }
    return true;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The tray icon and hidden menus would otherwise keep the loop alive.
    QCoreApplication::quit();
}

void TMainForm::SetWindowWidth(int width) {
    setFixedSize(width, kWindowHeight);
    // The portal browser lies right of the 336-wide window; it only exists
    // for the user when the window is wide enough to show it.
    WebBrowserLogin->setVisible(width > WebBrowserLogin->x());
}

void TMainForm::LogStart() { WriteLog(QStringLiteral("=== 程序启动 ===")); }

void TMainForm::RecordWlanInterfaceName() {
    if (wireless_)
        state_.WlanInterfaceName = wireless_->GetWlanInterfaceName();
}

void TMainForm::RecordWlanInterfaceGuid() {
    if (wireless_)
        state_.WlanInterfaceGuid = wireless_->GetWlanInterfaceGuid();
}

void TMainForm::SelectNetTab() { ImageNetClick(ImageNet); }

// ---------------------------------------------------------------------------
// Navigation

void TMainForm::ResetButtonStatus() {
    Quietly([&] {
        for (TPanel* p : {static_cast<TPanel*>(PanelNet), PanelLogin, PanelSelf, PanelFun,
                          PanelOnline, PanelConfig, PanelMobile, PanelFeedback, PanelHelp,
                          PanelAbout})
            p->hide();
        ImageConfig->LoadFromFile(QStringLiteral("config.png"));
        ImageMobile->LoadFromFile(QStringLiteral("mobile.png"));
        ImageFeedback->LoadFromFile(QStringLiteral("feedback.png"));
        ImageHelp->LoadFromFile(QStringLiteral("help.png"));
        ImageAbout->LoadFromFile(QStringLiteral("about.png"));
        ImageNet->LoadFromFile(QStringLiteral("Net.png"));
        ImageSelf->LoadFromFile(QStringLiteral("self.png"));
        ImageFun->LoadFromFile(QStringLiteral("fun.png"));
        ImageOnline->LoadFromFile(QStringLiteral("online.png"));
    });
}

void TMainForm::PlacePanel(TPanel* panel) {
    panel->setGeometry(kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight);
}

void TMainForm::ShowPanel(TPanel* panel) {
    PlacePanel(panel);
    panel->raise();
    panel->show();
}

QUrl TMainForm::ContentPageUrl(ContentPage page) const {
    const Endpoints& e = Endpoints::current();
    if (state_.LoggedOn) {
        switch (page) {
        case ContentPage::Self:
            return QUrl(e.SelfPageUrl());
        case ContentPage::Fun:
            return QUrl(e.FunPageUrl());
        case ContentPage::Online:
            return QUrl(e.OnlinePageUrl());
        case ContentPage::Mobile:
            return QUrl(e.MobilePageUrl());
        case ContentPage::Help:
            return QUrl(e.HelpPageUrl());
        }
    }
    const char* local = "";
    switch (page) {
    case ContentPage::Self:
        local = "/html/self/Self.htm";
        break;
    case ContentPage::Fun:
        local = "/html/fun/fun.htm";
        break;
    case ContentPage::Online:
        local = "/html/online/online.htm";
        break;
    case ContentPage::Mobile:
        local = "/html/mobile/mobile.htm";
        break;
    case ContentPage::Help:
        local = "/html/help/help.htm";
        break;
    }
    // A proper file URL (escaped where the folder needs it), so a program
    // folder with blanks or '#' still finds its pages.
    return QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QLatin1String(local));
}

void TMainForm::ShowBrowserPanel(TImage* sender, const QString& selectedPicture, TPanel* panel,
                                 TBrowserBox* browser, ContentPage page) {
    ResetButtonStatus();
    sender->LoadFromFile(selectedPicture);
    // Every click navigates again, so a second click reloads the page.
    browser->Navigate(ContentPageUrl(page));
    ShowPanel(panel);
}

void TMainForm::ImageNetClick(TImage* Sender) {
    Quietly([&] {
        ResetButtonStatus();
        Sender->LoadFromFile(QStringLiteral("Netup.png"));
        TPanel* panel = state_.LoggedOn ? static_cast<TPanel*>(PanelNet) : PanelLogin;
        PlacePanel(panel);
        DrawSpeedGauge();
        panel->raise();
        panel->show();
    });
}

void TMainForm::ImageSelfClick(TImage* Sender) {
    Quietly([&] {
        ShowBrowserPanel(Sender, QStringLiteral("Selfup.png"), PanelSelf, WebBrowserSelf,
                         ContentPage::Self);
    });
}

void TMainForm::ImageFunClick(TImage* Sender) {
    ShowBrowserPanel(Sender, QStringLiteral("Funup.png"), PanelFun, WebBrowserFun,
                     ContentPage::Fun);
}

void TMainForm::ImageOnlineClick(TImage* Sender) {
    Quietly([&] {
        ShowBrowserPanel(Sender, QStringLiteral("Onlineup.png"), PanelOnline, WebBrowserOnline,
                         ContentPage::Online);
    });
}

void TMainForm::ImageMobileClick(TImage* Sender) {
    Quietly([&] {
        ShowBrowserPanel(Sender, QStringLiteral("mobileup.png"), PanelMobile, WebBrowserMobile,
                         ContentPage::Mobile);
    });
}

void TMainForm::ImageHelpClick(TImage* Sender) {
    ShowBrowserPanel(Sender, QStringLiteral("helpup.png"), PanelHelp, WebBrowserHelp,
                     ContentPage::Help);
}

void TMainForm::ImageConfigClick(TImage* Sender) {
    ResetButtonStatus();
    Sender->LoadFromFile(QStringLiteral("Configup.png"));
    ShowPanel(PanelConfig);
}

void TMainForm::ImageFeedbackClick(TImage* Sender) {
    ResetButtonStatus();
    Sender->LoadFromFile(QStringLiteral("feedbackup.png"));
    ShowPanel(PanelFeedback);
}

void TMainForm::ImageAboutClick(TImage* Sender) {
    ResetButtonStatus();
    Sender->LoadFromFile(QStringLiteral("aboutup.png"));
    ShowPanel(PanelAbout);
}

void TMainForm::ImageApplyClick(TImage*) { ImageSelfClick(ImageSelf); }

void TMainForm::BackgroundMouseMove(Qt::MouseButtons buttons, QPoint globalPos) {
    if (!(buttons & Qt::LeftButton)) {
        dragging_ = false;
        return;
    }
    if (dragging_) {
        move(globalPos - dragOffset_);
        return;
    }
    // The window system's own move loop where it has one; otherwise follow
    // the mouse ourselves until the button is released.
    if (QWindow* w = windowHandle(); w && w->startSystemMove())
        return;
    dragging_ = true;
    move(globalPos - dragOffset_);
}

// ---------------------------------------------------------------------------
// Signal indicator

void TMainForm::UpdateSignal() { signalMonitor_.UpdateSignal(); }

void TMainForm::TimerScanTimer() { UpdateSignal(); }

void TMainForm::ShowSignalFoundBalloon() {
    if (tray_)
        tray_->ShowBalloon(QStringLiteral("发现KARU信号"), QStringLiteral("Tessaly"));
}

void TMainForm::LoadImageSignal(const QString& file) { ImageSignal->LoadFromFile(file); }
void TMainForm::LoadImageSignal2(const QString& file) { ImageSignal2->LoadFromFile(file); }
void TMainForm::SetLabeSignalCaption(const QString& text) {
    LabeSignal->setText(text);
    LabeSignal->adjustSize();
}

// ---------------------------------------------------------------------------
// Tray, window buttons, start at login

void TMainForm::ShowTrayIcon() {
    tray_ = std::make_unique<QtTrayIcon>(windowIcon());
    tray_->onLeftButtonUp = [this] { TrayLeftClick(); };
    tray_->onRightButtonUp = [this] { TrayRightClick(); };
    tray_->Add(QStringLiteral("Tessaly"));
}

void TMainForm::TrayLeftClick() {
    if (isVisible()) {
        hide();
    } else {
        showNormal();
        raise();
        activateWindow();
    }
}

void TMainForm::TrayRightClick() { PopupMenu1->popup(QCursor::pos()); }

void TMainForm::menuShowClick() {
    showNormal();
    raise();
    activateWindow();
}

void TMainForm::menuExitClick() { QCoreApplication::quit(); }

void TMainForm::ImageCloseClick(TImage*) {
    // Without a tray host a hidden window could never come back: minimise
    // it instead, so its taskbar entry brings it back.
    if (tray_ && tray_->Visible())
        hide();
    else
        showMinimized();
}

void TMainForm::ImageCloseMouseEnter(TImage* Sender) {
    Quietly([&] { Sender->LoadFromFile(QStringLiteral("closeup.png")); });
}

void TMainForm::ImageCloseMouseLeave(TImage* Sender) {
    Quietly([&] { Sender->LoadFromFile(QStringLiteral("close.png")); });
}

void TMainForm::ImageMinClick(TImage*) { showMinimized(); }

void TMainForm::ImageAutoRunClick(TImage* Sender) {
    // The box changes first, whatever the entry does after.
    if (Sender->Tag == 0) {
        Sender->Tag = 1;
        Sender->LoadFromFile(QStringLiteral("checked.png"));
        if (platform_.autoStart)
            platform_.autoStart->Write(QCoreApplication::applicationFilePath());
    } else {
        Sender->Tag = 0;
        Sender->LoadFromFile(QStringLiteral("checknull.png"));
        if (platform_.autoStart)
            platform_.autoStart->Delete();
    }
}

// ---------------------------------------------------------------------------
// Logon, logoff, online clock, stored credentials

namespace {

// The logon panel, the online panel and the Net tab as the portal logic
// sees them.
class WindowPortalView final : public PortalView {
public:
    explicit WindowPortalView(TMainForm& f) : f_(f) {}

    QString NumberText() const override { return f_.EditNumber->text(); }
    QString PasswordText() const override { return f_.EditPassword->text(); }
    void SetNumberText(const QString& t) override { f_.EditNumber->setText(t); }
    void SetPasswordText(const QString& t) override { f_.EditPassword->setText(t); }
    void SetLogonEnabled(bool e) override { f_.ImageLogon->setEnabled(e); }
    void SetApplyEnabled(bool e) override { f_.ImageApply->setEnabled(e); }
    void SetNumberEnabled(bool e) override { f_.EditNumber->setEnabled(e); }
    void SetPasswordEnabled(bool e) override { f_.EditPassword->setEnabled(e); }
    // A missing button picture must not stop the panel from unlocking.
    void SetLogonPicture(const QString& path) override { Quietly([&] { Load(f_.ImageLogon, path); }); }
    int BoxTag(Box b) const override { return box(b)->Tag; }
    void SetBoxTag(Box b, int tag) override { box(b)->Tag = tag; }
    void LoadBoxPicture(Box b, const QString& path) override { Load(box(b), path); }
    void SetLogoffEnabled(bool e) override { f_.ImageLogoff->setEnabled(e); }
    void SetLogoffPicture(const QString& path) override {
        Quietly([&] { Load(f_.ImageLogoff, path); });
    }
    void SetTimeCaption(int label, const QString& caption) override {
        QLabel* labels[] = {f_.LabelTime1, f_.LabelTime2, f_.LabelTime3,
                            f_.LabelTime4, f_.LabelTime5, f_.LabelTime6};
        labels[label - 1]->setText(caption);
    }
    void ImageNetClick() override { f_.ImageNetClick(f_.ImageNet); }

private:
    TImage* box(Box b) const { return b == Box::KeepPwd ? f_.ImageKeepPwd : f_.ImageAutoRun; }
    // The logic names pictures "images/x.png"; the control loads from images/.
    static void Load(TImage* image, const QString& path) {
        image->LoadFromFile(path.section(QLatin1Char('/'), -1));
    }
    TMainForm& f_;
};

} // namespace

void TMainForm::CreatePortal() {
    const Endpoints& endpoints = Endpoints::current();
    pump_ = std::make_unique<QtEventPump>();
    loginBrowser_ = std::make_unique<QtWebBrowser>(
        [this] { return WebBrowserLogin->EnsureView(); },
        QtWebBrowser::Options{endpoints.PortalHost(), endpoints.PortalCertPin(), 10000});
    portalView_ = std::make_unique<WindowPortalView>(*this);
    postLogonServices_ = std::make_unique<PostLogonServices>();
    if (!platform_.clock)
        platform_.clock = std::make_unique<SystemClock>();
    PortalDeps deps{*portalView_, state_, *platform_.clock, *pump_, notifier_, endpoints};
    deps.wireless = wireless_.get();
    deps.internet = platform_.internet.get();
    deps.browser = loginBrowser_.get();
    deps.secrets = platform_.secretStore.get();
    deps.services = postLogonServices_.get();
    deps.autoStartEntryExists = [this]() -> std::optional<bool> {
        if (!platform_.autoStart)
            return std::nullopt;
        return platform_.autoStart->Exists();
    };
    portal_ = std::make_unique<Portal>(deps);
}

void TMainForm::ImageLogonClick(TImage*) { portal_->ImageLogonClick(); }
void TMainForm::ImageKeepPwdClick(TImage*) { portal_->ImageKeepPwdClick(); }
void TMainForm::LoadUserData() { portal_->LoadUserData(); }
void TMainForm::ImageLogoffClick(TImage*) { portal_->ImageLogoffClick(); }
void TMainForm::TimerDuruingTimer() { portal_->TimerDuruingTimer(); }

// ---------------------------------------------------------------------------
// Throughput and speed gauge

void TMainForm::TimerSpeedTimer() {
    // The gauge first: it shows the previous tick's values.
    DrawSpeedGauge();
    if (sampler_)
        sampler_->Sample();
}

void TMainForm::DrawSpeedGauge() { gauge_->DrawSpeedGauge(); }

void TMainForm::PaintSpeedGauge(QPainter& painter) {
    if (gaugeSurface_)
        gaugeSurface_->Paint(painter);
}

void TMainForm::paintEvent(QPaintEvent* event) {
    // Qt also paints the window under every transparent child that repaints;
    // only paints that reach beyond the Net panel are the window's own, and
    // the gauge's own frames never ask for another call.
    if (gaugeSurface_ && !gaugeSurface_->DrawingFrame() &&
        !PanelNet->geometry().contains(event->region().boundingRect()))
        FormPaint();
}

void TMainForm::FormPaint() {
    if (formPaintQueued_)
        return;
    formPaintQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            formPaintQueued_ = false;
            DrawSpeedGauge();
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Maker's services

bool TMainForm::UpdateAtStartup() { return false; }
void TMainForm::ImageUpdateClick(TImage*) {}
void TMainForm::ImageWeiboClick(TImage*) {}
void TMainForm::ImageAdClick(TImage*) {}
void TMainForm::buttonSubmitClick() {}

} // namespace korvan
