#pragma once

#include <QIcon>
#include <QRect>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace korvan {

class TBrowserBox;
class TImage;
class TNetPanel;
class TPanel;

// Every panel a tab or icon shows goes to this rectangle. It reaches three
// pixels into the tab row; the raised panel covers that edge of the tabs.
// As wide as the narrow window: a 334-pixel panel, as first designed, left a
// light strip of the window's background at its right edge.
inline constexpr QRect kContentRect{0, 72, 336, 333};

// The window's design: every named control and component with its place,
// size, picture and caption, built by setupUi the way Qt's form compiler
// builds a form. The window inherits the names, so `form.ImageLogon` is the
// control the design calls ImageLogon; the behaviour lives in TMainForm.
struct Ui_TMainForm {
    // ---- Controls directly on the window ----
    TImage* ImageBackground;
    TImage* ImageMin;
    TImage* ImageClose;
    TImage* ImageSignal2;
    TImage* ImageConfig;
    TImage* ImageMobile;
    TImage* ImageFeedback;
    TImage* ImageHelp;
    TImage* ImageAbout;
    TImage* ImageNet;
    TImage* ImageSelf;
    TImage* ImageFun;
    TImage* ImageOnline;
    TImage* ImageWeibo;
    TImage* ImageAd;
    // The portal browser; its web view is created on first use (EnsureView).
    TBrowserBox* WebBrowserLogin;

    // ---- The ten panels ----
    TPanel* PanelLogin;
    TNetPanel* PanelNet;
    TPanel* PanelSelf;
    TPanel* PanelFun;
    TPanel* PanelOnline;
    TPanel* PanelMobile;
    TPanel* PanelHelp;
    TPanel* PanelConfig;
    TPanel* PanelFeedback;
    TPanel* PanelAbout;

    // PanelLogin
    TImage* ImageNetBgImage;
    QLabel* Label1;
    TImage* ImageNumber;
    QLineEdit* EditNumber;
    QLabel* Label2;
    TImage* ImagePassword;
    QLineEdit* EditPassword;
    TImage* ImageKeepPwd;
    QLabel* Label3;
    TImage* ImageLogon;
    TImage* ImageApply;
    TImage* ImageSignal;
    QLabel* LabeSignal;

    // PanelNet
    TImage* ImageNetbg;
    TImage* ImageLogoff;
    TImage* ImageTime;
    QLabel* LabelTime1;
    QLabel* LabelTime2;
    QLabel* LabelTime3;
    QLabel* LabelTime4;
    QLabel* LabelTime5;
    QLabel* LabelTime6;
    QLabel* Label7;
    QLabel* Label9;
    QLabel* Label8;

    // Browser panels
    TBrowserBox* WebBrowserSelf;
    TBrowserBox* WebBrowserFun;
    TBrowserBox* WebBrowserOnline;
    TImage* ImageMobilebg;
    TBrowserBox* WebBrowserMobile;
    TBrowserBox* WebBrowserHelp;

    // PanelConfig
    TImage* ImageConfigbg;
    TImage* ImageAutoRun;
    QLabel* Label5;
    TImage* ImageUpdate;
    QProgressBar* ProgressBar1;

    // PanelFeedback
    TImage* ImageFeedbackbg;
    QLabel* Label4;
    QLabel* Label6;
    TImage* Image1;
    TImage* Image2;
    QPlainTextEdit* RichEditContent;
    QLineEdit* EditContact;
    QPushButton* buttonSubmit;

    // PanelAbout
    TImage* ImageAboutbg;
    TImage* ImageAboutLogo;
    QLabel* LabelVersion; // the version, and a testbed build's note

    // ---- Components ----
    QTimer* TimerScan;    // 20 s: signal indicator
    QTimer* TimerDuruing; // 1 s: online clock
    QTimer* TimerSpeed;   // 2 s: throughput sample and gauge
    QMenu* PopupMenu1;    // tray menu
    QAction* menuShow;
    QAction* menuExit;

    // Builds the controls on MainForm, in the design's stacking order.
    // The program icon, also the tray's: a small and a large rendering. The
    // window takes it once it has first painted (TMainForm::paintEvent):
    // converting it for the window system is a few ms of the start that
    // nothing on the screen shows.
    QIcon ProgramIcon;

    void setupUi(QWidget* MainForm);
};

} // namespace korvan
