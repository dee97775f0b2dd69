#include "ui/MainFormUi.h"

#include "core/Startup.h"
#include "core/Version.h"
#include "ui/Controls.h"

#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <utility>

namespace korvan {

namespace {

QFont SongFont(int pixelSize, bool bold = false) {
    QFont f;
    // The design's Song face where it is installed, else a CJK face that
    // every Debian desktop with Chinese support has.
    f.setFamilies(
        {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")});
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

// A caption whose font and size are settled later (SizeCaption), when its
// panel is first shown.
QLabel* MakeCaption(QWidget* parent, const char* name, const QString& caption, int left, int top) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(left, top);
    return label;
}

void SizeCaption(QLabel* label, const QFont& font) {
    label->setFont(font);
    label->adjustSize();
}

// Runs `work` once, when `panel` is first shown, before it is painted. The
// captions of the panels hidden at start are measured there: each of their
// faces and sizes is a font of its own to look up and load, none of which
// the window's first look needs.
void OnFirstShow(QWidget* panel, std::function<void()> work) {
    class Once final : public QObject {
    public:
        Once(QWidget* watched, std::function<void()> w) : QObject(watched), work_(std::move(w)) {
            watched->installEventFilter(this);
        }
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && work_) {
                watched->removeEventFilter(this);
                std::exchange(work_, nullptr)();
                deleteLater();
            }
            return false;
        }

    private:
        std::function<void()> work_;
    };
    if (panel->isVisible())
        work();
    else
        new Once(panel, std::move(work));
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

void Ui_TMainForm::setupUi(QWidget* MainForm) {
    MainForm->setObjectName(QStringLiteral("MainForm"));
    MainForm->setWindowTitle(QStringLiteral("Tessaly"));
    // Built from the compiled-in pictures: QIcon's own reading of a file
    // asks every image plugin of Qt's whether the file is theirs, loading
    // each of them.
    for (const QString& file : {QStringLiteral("app.png"), QStringLiteral("app256.png")})
        ProgramIcon.addPixmap(DesignPicture(file));
    MainForm->setAutoFillBackground(true);
    MainForm->setBackgroundRole(QPalette::Button);
    MainForm->setFont(TahomaFont(11));
    MainForm->resize(785, kWindowHeight);

    // Creation order is stacking order: the background first, the panels last.
    ImageBackground = new TImage(MainForm, "ImageBackground", 0, 0, 335, 561);
    ImageBackground->SetAutoSize(true);
    ImageBackground->LoadDesignPicture(QStringLiteral("background.png"));

    ImageMin = new TImage(MainForm, "ImageMin", 272, 8, 25, 25);
    ImageMin->LoadDesignPicture(QStringLiteral("min.png"));
    ImageClose = new TImage(MainForm, "ImageClose", 302, 8, 25, 25);
    ImageClose->LoadDesignPicture(QStringLiteral("close.png"));
    ImageSignal2 = new TImage(MainForm, "ImageSignal2", 193, 8, 35, 27);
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
        i.image = new TImage(MainForm, i.name, i.left, i.top, 22, 22);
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
        {ImageNet, "ImageNet", 0, "Net.png"},
        {ImageSelf, "ImageSelf", 67, "self.png"},
        {ImageFun, "ImageFun", 134, "fun.png"},
        {ImageOnline, "ImageOnline", 201, "online.png"},
        {ImageWeibo, "ImageWeibo", 268, "weibo.png"},
    };
    for (const Tab& t : tabs) {
        t.image = new TImage(MainForm, t.name, t.left, 402, 67, 63);
        t.image->LoadDesignPicture(QString::fromLatin1(t.picture));
        t.image->setCursor(Qt::PointingHandCursor);
    }

    ImageAd = new TImage(MainForm, "ImageAd", 0, 465, 335, 70);
    // Sized to its picture: a served banner of another size shows whole, as
    // far as the window reaches; the standard one is 335 x 70.
    ImageAd->SetAutoSize(true);
    ImageAd->LoadDesignPicture(QStringLiteral("ad.png"));
    ImageAd->setCursor(Qt::PointingHandCursor);

    WebBrowserLogin = new TBrowserBox(MainForm, "WebBrowserLogin");
    WebBrowserLogin->setGeometry(341, 8, 438, 546);

    // ---- PanelLogin ----
    PanelLogin = new TPanel(MainForm, "PanelLogin", false);
    PanelLogin->setGeometry(kContentRect);
    ImageNetBgImage = new TImage(PanelLogin, "ImageNetBgImage", 0, 0, 335, 332);
    ImageNetBgImage->LoadDesignPicture(QStringLiteral("loginbg.png"));
    const QFont song16 = SongFont(16);
    Label1 = MakeLabel(PanelLogin, "Label1", QStringLiteral("手机号"), 38, 30, song16);
    ImageNumber = new TImage(PanelLogin, "ImageNumber", 92, 26, 181, 27);
    ImageNumber->LoadDesignPicture(QStringLiteral("editframe.png"));
    EditNumber = MakeEdit(PanelLogin, "EditNumber", 95, 29, 176, 21, 20);
    EditNumber->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), EditNumber));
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
                           MainForm->font());

    // ---- PanelNet ----
    PanelNet = new TNetPanel(MainForm, "PanelNet");
    PanelNet->setGeometry(kContentRect);
    ImageNetbg = new TImage(PanelNet, "ImageNetbg", 0, 0, 335, 332);
    ImageNetbg->LoadDesignPicture(QStringLiteral("netbg.png"));
    PanelNet->StackGaugeLayerAbove(ImageNetbg);
    ImageLogoff = new TImage(PanelNet, "ImageLogoff", 126, 297, 81, 31);
    ImageLogoff->SetStretch(true);
    ImageLogoff->LoadDesignPicture(QStringLiteral("logoff.png"));
    ImageLogoff->setCursor(Qt::PointingHandCursor);
    ImageTime = new TImage(PanelNet, "ImageTime", 43, 213, 247, 62);
    ImageTime->LoadDesignPicture(QStringLiteral("digits.png"));
    QLabel** digits[] = {&LabelTime1, &LabelTime2, &LabelTime3,
                         &LabelTime4, &LabelTime5, &LabelTime6};
    const int digitX[] = {48, 82, 136, 169, 224, 257};
    for (int i = 0; i < 6; ++i) {
        const QByteArray name = "LabelTime" + QByteArray::number(i + 1);
        QLabel* l = MakeCaption(PanelNet, name.constData(), QStringLiteral("0"), digitX[i], 217);
        l->setFixedSize(27, 53);
        l->setAlignment(Qt::AlignCenter);
        *digits[i] = l;
    }
    Label7 = MakeCaption(PanelNet, "Label7", QStringLiteral("在线时长"), 133, 196);
    Label9 = MakeCaption(PanelNet, "Label9", QStringLiteral("当前带宽:"), 46, 277);
    Label9->hide();
    Label8 = MakeCaption(PanelNet, "Label8", QStringLiteral("当前网速:"), 174, 277);
    Label8->hide();
    OnFirstShow(PanelNet, [this] {
        QFont song53 = SongFont(53);
        // The Song face's digits are 27 pixels wide at this size, the width
        // of a digit label; where another face stands in and its digits are
        // wider, shrink it until a digit fits instead of clipping its sides.
        if (const int advance = QFontMetrics(song53).horizontalAdvance(QLatin1Char('0'));
            advance > 27)
            song53.setPixelSize(53 * 26 / advance);
        for (QLabel* l : {LabelTime1, LabelTime2, LabelTime3, LabelTime4, LabelTime5, LabelTime6})
            l->setFont(song53);
        SizeCaption(Label7, SongFont(16, true));
        // The design's Song face is 16 pixels from top to bottom, ending a
        // pixel above the digit frame; a face with a taller line (the CJK
        // fallback) would reach into the frame, so the caption's line ends
        // where the design's does.
        Label7->move(133, 196 + 16 - Label7->height());
        const QFont tahoma15 = TahomaFont(15);
        SizeCaption(Label9, tahoma15);
        SizeCaption(Label8, tahoma15);
    });

    // ---- Browser panels ----
    auto browserPanel = [MainForm](TPanel*& panel, const char* panelName, TBrowserBox*& browser,
                                   const char* browserName) {
        panel = new TPanel(MainForm, panelName, true);
        panel->setGeometry(kContentRect);
        browser = new TBrowserBox(panel, browserName);
        // The page fills the whole panel: inside the bevel, the bevel's dark
        // edge drew a grey line down the page's right side.
        browser->setGeometry(panel->rect());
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
    PanelConfig = new TPanel(MainForm, "PanelConfig", true);
    PanelConfig->setGeometry(kContentRect);
    ImageConfigbg =
        new TImage(PanelConfig, "ImageConfigbg", 0, 0, kContentRect.width(), kContentRect.height());
    ImageConfigbg->setGeometry(PanelConfig->contentsRect());
    ImageConfigbg->SetStretch(true);
    ImageConfigbg->LoadDesignPicture(QStringLiteral("configbg.png"));
    ImageAutoRun = new TImage(PanelConfig, "ImageAutoRun", 117, 88, 18, 18);
    // The design shows the box ticked; the start-up sets it from the entry.
    ImageAutoRun->Tag = 1;
    ImageAutoRun->LoadDesignPicture(QStringLiteral("checked.png"));
    Label5 =
        MakeLabel(PanelConfig, "Label5", QStringLiteral("开机启动"), 141, 90, MainForm->font());
    ImageUpdate = new TImage(PanelConfig, "ImageUpdate", 111, 127, 91, 31);
    ImageUpdate->LoadDesignPicture(QStringLiteral("update.png"));
    ImageUpdate->setCursor(Qt::PointingHandCursor);
    ProgressBar1 = new QProgressBar(PanelConfig);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(86, 176, 150, 17);
    ProgressBar1->hide();

    // ---- PanelFeedback ----
    PanelFeedback = new TPanel(MainForm, "PanelFeedback", true);
    PanelFeedback->setGeometry(kContentRect);
    ImageFeedbackbg = new TImage(PanelFeedback, "ImageFeedbackbg", 0, 0, 335, 332);
    ImageFeedbackbg->LoadDesignPicture(QStringLiteral("feedbackbg.png"));
    Label4 = MakeCaption(PanelFeedback, "Label4", QStringLiteral("反馈内容"), 39, 14);
    Label6 = MakeCaption(PanelFeedback, "Label6", QStringLiteral("联系方式"), 38, 263);
    for (QLabel* l : {Label4, Label6})
        l->setForegroundRole(QPalette::PlaceholderText);
    OnFirstShow(PanelFeedback, [this] {
        const QFont tahoma14b = TahomaFont(14, true);
        SizeCaption(Label4, tahoma14b);
        SizeCaption(Label6, tahoma14b);
    });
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
    QObject::connect(RichEditContent, &QPlainTextEdit::textChanged, RichEditContent, [this] {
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
    PanelAbout = new TPanel(MainForm, "PanelAbout", true);
    PanelAbout->setGeometry(kContentRect);
    ImageAboutbg =
        new TImage(PanelAbout, "ImageAboutbg", 0, 0, kContentRect.width(), kContentRect.height());
    ImageAboutbg->setGeometry(PanelAbout->contentsRect());
    ImageAboutbg->SetStretch(true);
    ImageAboutbg->LoadDesignPicture(QStringLiteral("aboutbg.png"));
    ImageAboutLogo = new TImage(PanelAbout, "ImageAboutLogo", 65, 37, 219, 189);
    ImageAboutLogo->LoadDesignPicture(QStringLiteral("aboutlogo.png"));
    LabelVersion = MakeCaption(PanelAbout, "LabelVersion", AboutVersionLine(), 10, 240);
    LabelVersion->setFixedWidth(kContentRect.width() - 20);
    LabelVersion->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    LabelVersion->setWordWrap(true);
    OnFirstShow(PanelAbout, [this] {
        LabelVersion->setFont(TahomaFont(12, false));
        LabelVersion->adjustSize();
    });

    // ---- Components ----
    TimerScan = MakeTimer(MainForm, "TimerScan", 20000);
    TimerDuruing = MakeTimer(MainForm, "TimerDuruing", 1000);
    TimerSpeed = MakeTimer(MainForm, "TimerSpeed", 2000);
    PopupMenu1 = new QMenu(MainForm);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    menuShow = PopupMenu1->addAction(QStringLiteral("显示"));
    menuShow->setObjectName(QStringLiteral("menuShow"));
    menuExit = PopupMenu1->addAction(QStringLiteral("退出"));
    menuExit->setObjectName(QStringLiteral("menuExit"));
}

} // namespace korvan
