#pragma once

#include "core/InstallLayout.h"
#include "core/OnlineState.h"
#include "core/Startup.h"
#include "traffic/SpeedGauge.h"
#include "traffic/ThroughputSampler.h"
#include "ui/Controls.h"
#include "ui/MainFormUi.h"
#include "wlan/SignalMonitor.h"

#include <QWidget>
#include <memory>

class QPainter;

namespace korvan {

struct Platform;
class Clock;
class Endpoints;
class Notifier;
class WirelessLink;
class QtTrayIcon;
class QtGaugeSurface;
class Portal;
class PortalView;
class PostLogonServices;
class Updater;
class WindowBannerView;
class WindowFeedbackView;
class WindowProgressView;
class QtEventPump;
class QtWebBrowser;

// The client's one window ("Tessaly"): borderless, picture-skinned, 336 wide
// in normal use and 785 wide with the portal browser uncovered. Controls and
// handlers keep the names of the design so a behaviour can be found by its
// name; the logic they call lives in the subsystem folders.
//
// The controls come from the design (Ui_TMainForm) and are public, so the
// window tests reach them by those names. What the window is given (the
// endpoints, the platform services, the clock, the notifier) is built by
// main, the program's one composition root, and outlives the window.
class TMainForm final : public QWidget,
                        public Ui_TMainForm,
                        private StartupSteps,
                        private SignalView {
    Q_OBJECT
public:
    // `layout` says where the local pages, data.ini and the banner are; by
    // default everything is beside the program, as in the design.
    TMainForm(const Endpoints& endpoints, Platform& platform, const Clock& clock,
              Notifier& notifier, int argumentCount, InstallLayout layout = ProgramLayout(),
              QWidget* parent = nullptr);
    ~TMainForm() override;

    // Runs the creation sequence; false when the program must end at once
    // (the update check handed over).
    bool FormCreate();

    OnlineState& state() { return state_; }
    // Null when the platform has no WLAN service.
    WirelessLink* wireless() { return wireless_.get(); }
    Notifier& notifier() { return notifier_; }

    // ---- Navigation ----
    // Hides the ten panels and gives the nine tab and toolbar buttons their
    // normal pictures; a missing picture ends it quietly.
    void ResetButtonStatus() override;
    void ImageNetClick(TImage* Sender);
    void ImageSelfClick(TImage* Sender);
    void ImageFunClick(TImage* Sender);
    void ImageOnlineClick(TImage* Sender);
    void ImageConfigClick(TImage* Sender);
    void ImageMobileClick(TImage* Sender);
    void ImageFeedbackClick(TImage* Sender);
    void ImageHelpClick(TImage* Sender);
    void ImageAboutClick(TImage* Sender);
    void ImageApplyClick(TImage* Sender);
    // The page a browser tab shows now: the maker's page once logged on,
    // the local page in the data folder's html/ before.
    enum class ContentPage { Self, Fun, Online, Mobile, Help };
    QUrl ContentPageUrl(ContentPage page) const;

    // ---- Signal indicator ----
    void UpdateSignal() override;
    void TimerScanTimer();
    int LastSignalQuality() const { return signalMonitor_->LastSignalQuality(); }

    // ---- Tray, window buttons, start at login ----
    void ShowTrayIcon() override;
    void ImageCloseClick(TImage* Sender);
    void ImageCloseMouseEnter(TImage* Sender);
    void ImageCloseMouseLeave(TImage* Sender);
    void ImageMinClick(TImage* Sender);
    void ImageAutoRunClick(TImage* Sender);
    void menuShowClick();
    void menuExitClick();
    // A left click on the tray icon (or the tray host's activation) toggles
    // the window; the icon shows the menu itself.
    void TrayLeftClick();

    // ---- Logon, logoff, online clock, stored credentials ----
    void ImageLogonClick(TImage* Sender);
    void ImageKeepPwdClick(TImage* Sender);
    void LoadUserData() override;
    void ImageLogoffClick(TImage* Sender);
    void TimerDuruingTimer();

    // ---- Throughput and speed gauge ----
    void TimerSpeedTimer();
    void DrawSpeedGauge();
    // Paints the gauge on PanelNet's gauge layer (above the panel's
    // background, below its controls) whenever the panel repaints.
    void PaintSpeedGauge(QPainter& painter);
    // The window's own area was painted: the gauge is drawn again (queued,
    // never inside the paint event itself).
    void FormPaint();
    const SpeedGauge& speedGauge() const { return *gauge_; }

    // ---- Maker's services ----
    bool UpdateAtStartup() override;
    void ImageUpdateClick(TImage* Sender);
    void ImageWeiboClick(TImage* Sender);
    void ImageAdClick(TImage* Sender);
    void buttonSubmitClick();

protected:
    // A close request from the window system (keyboard, taskbar) ends the
    // program, as the main window's close does; the close picture only hides.
    void closeEvent(QCloseEvent* event) override;
    // The keys no control took: Escape does what the close picture does,
    // Enter in the logon panel signs on, the arrow keys move between tabs.
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab pass over what the window does not show: the
    // portal browser lies beyond the narrow window's edge.
    bool focusNextPrevChild(bool next) override;

private:
    // StartupSteps
    void SetWindowWidth(int width) override;
    void LogStart() override;
    void RecordWlanInterfaceName() override;
    void RecordWlanInterfaceGuid() override;
    void SelectNetTab() override;

    // SignalView
    void ShowSignalFoundBalloon() override;
    void LoadImageSignal(const QString& file) override;
    void LoadImageSignal2(const QString& file) override;
    void SetLabeSignalCaption(const QString& text) override;

    // The subsystems' objects, all made here: the logic of each subsystem
    // with the platform services and the window views it works through.
    void CreateSubsystems();
    void ConnectHandlers();
    // What each picture control is to the keyboard and to screen readers,
    // their names, and the order Tab visits them in.
    void SetUpKeyboardAndScreenReaders();
    // After a logon: the keyboard goes back to the field it was in (the
    // logon locked it meanwhile), or to 下线 once signed on.
    void RefocusAfterLogon(QWidget* before);
    // Ends the portal page's renderer when nothing will need the page
    // before the next logon.
    void ReleaseUnusedPortalPage();
    // Places a panel in the content rectangle (Top, Left, Height, Width).
    static void PlacePanel(TPanel* panel);
    // Places, raises and shows a panel: the end of every tab handler.
    static void ShowPanel(TPanel* panel);
    void ShowBrowserPanel(TImage* sender, const QString& selectedPicture, TPanel* panel,
                          TBrowserBox* browser, ContentPage page);
    // Wires a picture's click to a handler; an error escaping the handler
    // reaches the application's error box.
    void OnClick(TImage* image, void (TMainForm::*handler)(TImage*));
    void BackgroundMouseMove(Qt::MouseButtons buttons, QPoint globalPos);
    void paintEvent(QPaintEvent* event) override;

    const Endpoints& endpoints_;
    Platform& platform_;
    const Clock& clock_;
    Notifier& notifier_;
    int argumentCount_;
    InstallLayout layout_;
    OnlineState state_;
    std::unique_ptr<WirelessLink> wireless_;
    std::unique_ptr<SignalMonitor> signalMonitor_;
    std::unique_ptr<QtTrayIcon> tray_;
    // Portal logon: the logic in portal/, seeing the window through a view.
    std::unique_ptr<QtEventPump> pump_;
    std::unique_ptr<QtWebBrowser> loginBrowser_;
    std::unique_ptr<PortalView> portalView_;
    std::unique_ptr<WindowBannerView> bannerView_;
    std::unique_ptr<PostLogonServices> postLogonServices_;
    std::unique_ptr<WindowFeedbackView> feedbackView_;
    std::unique_ptr<WindowProgressView> progressView_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<Portal> portal_;
    // Throughput sampler (absent without an adapter service) and the gauge,
    // which pumps events through pump_ between frames.
    std::unique_ptr<ThroughputSampler> sampler_;
    std::unique_ptr<QtGaugeSurface> gaugeSurface_;
    std::unique_ptr<SpeedGauge> gauge_;
    bool formPaintQueued_ = false;
    // One drag per press of the left button on the background.
    bool dragArmed_ = false;
    bool firstPaintDone_ = false;
    // Window drag fallback for window systems without a move loop: the
    // window keeps the offset the cursor had when the button went down.
    bool dragging_ = false;
    QPoint dragOffset_;
};

} // namespace korvan
