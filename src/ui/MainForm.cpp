#include "ui/MainForm.h"

#include "browser/QtWebBrowser.h"
#include "core/Endpoints.h"
#include "core/EventPump.h"
#include "core/LogManagement.h"
#include "core/Notifier.h"
#include "core/ProcessGuard.h"
#include "core/StartupTrace.h"
#include "platform/AutoStart.h"
#include "platform/HttpClient.h"
#include "platform/Platform.h"
#include "platform/Shell.h"
#include "portal/Portal.h"
#include "service/Feedback.h"
#include "service/PromoContent.h"
#include "service/ServiceClient.h"
#include "service/Update.h"
#include "ui/Accessibility.h"
#include "ui/QtTrayIcon.h"
#include "ui/SpeedGaugeSurface.h"
#include "ui/WindowPortalView.h"
#include "ui/WindowServiceViews.h"
#include "wlan/NetworkManagement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace korvan {

TMainForm::TMainForm(const Endpoints& endpoints, Platform& platform, const Clock& clock,
                     Notifier& notifier, int argumentCount, InstallLayout layout, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), endpoints_(endpoints),
      platform_(platform), clock_(clock), notifier_(notifier), argumentCount_(argumentCount),
      layout_(std::move(layout)) {
    setAttribute(Qt::WA_QuitOnClose, true);
    InstallAccessibility();
    setupUi(this);
    SetUpKeyboardAndScreenReaders();
    TraceStartup("window controls made");
    PanelNet->SetPaintHook([this](QPainter& p) { PaintSpeedGauge(p); });
    CreateSubsystems();
    ConnectHandlers();
    // The three timers run from the window's creation to its destruction.
    TimerScan->start();
    TimerDuruing->start();
    TimerSpeed->start();
    TraceStartup("subsystems made");
}

void TMainForm::CreateSubsystems() {
    pump_ = std::make_unique<QtEventPump>();

    // Wireless link and signal indicator (no WLAN service: no link).
    if (platform_.wlan)
        wireless_ = std::make_unique<NetworkManagement>(*platform_.wlan);
    SignalView& signalView = *this;
    signalMonitor_ = std::make_unique<SignalMonitor>(wireless_.get(), signalView);

    // Portal logon through the portal browser, whose engine starts on first use.
    loginBrowser_ = std::make_unique<QtWebBrowser>(
        [this] { return WebBrowserLogin->EnsureView(); },
        QtWebBrowser::Options{endpoints_.PortalHost(), endpoints_.PortalCertPin(), 10000});
    portalView_ = std::make_unique<WindowPortalView>(*this, [this] { ImageNetClick(ImageNet); });
    // The maker's services after a logon (none without the HTTP clients).
    bannerView_ = std::make_unique<WindowBannerView>(*this);
    if (platform_.IdHTTPAD && platform_.IdHTTPData && platform_.downloader)
        postLogonServices_ = std::make_unique<ServiceClient>(
            ServiceDeps{*platform_.IdHTTPAD, *platform_.IdHTTPData, *platform_.downloader, *pump_,
                        endpoints_, state_, *bannerView_, layout_.identityDir, clock_});
    else
        postLogonServices_ = std::make_unique<PostLogonServices>();
    PortalDeps deps{*portalView_, state_, clock_, *pump_, notifier_, endpoints_};
    deps.wireless = wireless_.get();
    deps.internet = platform_.internet.get();
    deps.browser = loginBrowser_.get();
    deps.secrets = platform_.secretStore.get();
    deps.services = postLogonServices_.get();
    deps.keepOnline = platform_.keepOnline.get();
    deps.autoStartEntryExists = [this]() -> std::optional<bool> {
        if (!platform_.autoStart)
            return std::nullopt;
        return platform_.autoStart->Exists();
    };
    portal_ = std::make_unique<Portal>(deps);

    // Feedback, and the self-update with its progress bar.
    feedbackView_ = std::make_unique<WindowFeedbackView>(*this);
    progressView_ = std::make_unique<WindowProgressView>(*this);
    if (platform_.IdHTTP1 && platform_.downloader && platform_.updateVerifier && platform_.shell) {
        UpdaterDeps updaterDeps{*platform_.IdHTTP1,
                                *platform_.downloader,
                                *platform_.updateVerifier,
                                *platform_.shell,
                                *pump_,
                                notifier_,
                                *progressView_,
                                QCoreApplication::applicationFilePath(),
                                QCoreApplication::applicationPid(),
                                [this] { close(); },
                                endpoints_.UpdateInfoUrl(),
                                QVersionNumber(),
                                layout_.packageManaged};
        // The new program starts where this one works, the way it was started.
        updaterDeps.workingDir = layout_.workingDir;
        updaterDeps.argumentCount = argumentCount_;
        if (!layout_.perUserDir.isEmpty())
            updaterDeps.runningLock = RunningLockFile(layout_.perUserDir);
        updater_ = std::make_unique<Updater>(std::move(updaterDeps));
    }

    // Throughput sampler (absent without an adapter service) and the gauge.
    if (platform_.ipHelper)
        sampler_ = std::make_unique<ThroughputSampler>(*platform_.ipHelper, clock_, state_);
    gaugeSurface_ = std::make_unique<QtGaugeSurface>(*PanelNet->GaugeLayer());
    gauge_ = std::make_unique<SpeedGauge>(state_, *gaugeSurface_, *pump_);
}

TMainForm::~TMainForm() {
    // QWidget's destructor hides the window, which moves the application's
    // focus: the focus watch must not reach a form that is already half gone.
    if (qApp)
        disconnect(qApp, nullptr, this, nullptr);
    // Leaving the tray as the window goes (FormDestroy).
    if (tray_)
        tray_->Remove();
}

void TMainForm::OnClick(TImage* image, void (TMainForm::*handler)(TImage*)) {
    connect(image, &TImage::clicked, this, [this, image, handler] {
        runReportingErrors(notifier_, [&] { (this->*handler)(image); });
    });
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
    connect(ImageBackground, &TImage::mouseDown, this, [this](Qt::MouseButton button, QPoint at) {
        dragging_ = false;
        dragArmed_ = button == Qt::LeftButton;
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
    // An update that the hand-over gave up on: said before this start's own
    // update check, which may hand over again.
    const QString failedUpdate = TakeHandOverFailure(layout_.programDir);
    if (!failedUpdate.isEmpty())
        WriteLog(QStringLiteral("完成客户端升级,exception:") + failedUpdate);
    if (!RunStartupSequence(*this, argumentCount_))
        return false;
    if (!failedUpdate.isEmpty() && tray_)
        tray_->ShowBalloon(QStringLiteral("自动升级没有完成"), failedUpdate);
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
    // The portal browser stays shown at both widths: at 336 it lies right of
    // the window's edge, where the user cannot see it, but its pages must
    // not find themselves hidden (document.hidden, timers slowed to once a
    // second) and so behave otherwise than in the wide window.
    setFixedSize(width, kWindowHeight);
}

void TMainForm::LogStart() {
    WriteLog(QStringLiteral("=== 程序启动 ==="));
}

void TMainForm::RecordWlanInterfaceName() {
    if (wireless_)
        state_.WlanInterfaceName = wireless_->GetWlanInterfaceName();
}

void TMainForm::RecordWlanInterfaceGuid() {
    if (wireless_)
        state_.WlanInterfaceGuid = wireless_->GetWlanInterfaceGuid();
}

void TMainForm::SelectNetTab() {
    ImageNetClick(ImageNet);
}

// ---------------------------------------------------------------------------
// Signal indicator

void TMainForm::UpdateSignal() {
    signalMonitor_->UpdateSignal();
}

void TMainForm::TimerScanTimer() {
    UpdateSignal();
}

void TMainForm::ShowSignalFoundBalloon() {
    if (tray_)
        tray_->ShowBalloon(QStringLiteral("发现KARU信号"), QStringLiteral("Tessaly"));
}

void TMainForm::LoadImageSignal(const QString& file) {
    ImageSignal->LoadFromFile(file);
}
void TMainForm::LoadImageSignal2(const QString& file) {
    ImageSignal2->LoadFromFile(file);
}
void TMainForm::SetLabeSignalCaption(const QString& text) {
    LabeSignal->setText(text);
    LabeSignal->adjustSize();
    SetAccessibleNameIfChanged(ImageSignal, text);
    SetAccessibleNameIfChanged(ImageSignal2, text);
}

// ---------------------------------------------------------------------------
// Logon, logoff, online clock, stored credentials

void TMainForm::ImageLogonClick(TImage*) {
    const QPointer<QWidget> focus = focusWidget();
    portal_->ImageLogonClick();
    // The portal showed its logon page again after the form went in: it
    // refused the number or the password. Its page says so only where the
    // narrow window does not show it.
    if (portal_->LastLogonOutcome() == Portal::LogonOutcome::Refused)
        notifier_.warn(QStringLiteral("手机号或密码错误！"));
    ReleaseUnusedPortalPage();
    RefocusAfterLogon(focus);
}

void TMainForm::ReleaseUnusedPortalPage() {
    // Once the sequence has ended only a logoff needs the portal page
    // again, and only when it runs the page's logout script (class A, or
    // signed on already at the portal's logon page); a logoff from any
    // other page drops the link and reads just the location, which the
    // browser keeps, and a logon always navigates afresh. Letting the view
    // go ends the page's renderer process: some 50 MB of the 170 MB the
    // client holds while online. The next logon makes a new view. The wide
    // window shows the page: there it stays.
    if (rect().intersects(WebBrowserLogin->geometry()))
        return;
    if (state_.LoggedOn && portal_->LogoffUsesPortalPage())
        return;
    loginBrowser_->ReleaseView();
}
void TMainForm::ImageKeepPwdClick(TImage*) {
    portal_->ImageKeepPwdClick();
}
void TMainForm::LoadUserData() {
    portal_->LoadUserData();
}
void TMainForm::ImageLogoffClick(TImage*) {
    portal_->ImageLogoffClick();
}
void TMainForm::TimerDuruingTimer() {
    portal_->TimerDuruingTimer();
}

// ---------------------------------------------------------------------------
// Throughput and speed gauge

void TMainForm::TimerSpeedTimer() {
    // The gauge first: it shows the previous tick's values.
    DrawSpeedGauge();
    if (sampler_)
        sampler_->Sample();
}

void TMainForm::DrawSpeedGauge() {
    gauge_->DrawSpeedGauge();
}

void TMainForm::PaintSpeedGauge(QPainter& painter) {
    if (gaugeSurface_)
        gaugeSurface_->Paint(painter);
}

void TMainForm::paintEvent(QPaintEvent* event) {
    if (!firstPaintDone_) {
        firstPaintDone_ = true;
        TraceStartup("first paint: window painting");
        // Runs once this paint and its children's are done and flushed.
        QMetaObject::invokeMethod(
            this,
            [this] {
                TraceStartup("first paint: sent to the X server");
                setWindowIcon(ProgramIcon);
            },
            Qt::QueuedConnection);
    }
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

bool TMainForm::UpdateAtStartup() {
    return updater_ && updater_->UpdateAtStartup();
}

void TMainForm::ImageUpdateClick(TImage*) {
    if (updater_)
        updater_->ImageUpdateClick();
}

void TMainForm::ImageWeiboClick(TImage*) {
    if (platform_.shell)
        platform_.shell->OpenUrl(ClickTarget(state_.WeiboUrl, endpoints_.DefaultWeiboUrl()));
}

void TMainForm::ImageAdClick(TImage*) {
    if (platform_.shell)
        platform_.shell->OpenUrl(ClickTarget(state_.AdTargetUrl, endpoints_.OperatorHomeUrl()));
}

void TMainForm::buttonSubmitClick() {
    if (platform_.IdHTTP1)
        SubmitFeedback(*feedbackView_, *platform_.IdHTTP1, notifier_, endpoints_.FeedbackUrl());
}

} // namespace korvan
