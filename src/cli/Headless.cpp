#include "cli/Headless.h"

#include "browser/QtWebBrowser.h"
#include "browser/WebEngineModule.h"
#include "cli/Terminal.h"
#include "core/Clock.h"
#include "core/Endpoints.h"
#include "platform/InternetChecks.h"
#include "platform/Platform.h"
#include "platform/ProbeCheck.h"
#include "service/ServiceClient.h"
#include "wlan/NetworkManagement.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>
#include <poll.h>

namespace korvan::cli {

void CliNotifier::Say(const QString& text) {
    std::fprintf(stderr, "korvan-cli: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

void CliPump::processEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (stop_.Requested())
        throw StopRequested();
}

void CliPump::pause(int ms) {
    pollfd fd{stop_.Fd(), POLLIN, 0};
    while (::poll(&fd, 1, ms) < 0 && errno == EINTR) {
    }
    if (stop_.Requested())
        throw StopRequested();
}

HeadlessClient::HeadlessClient(const Endpoints& endpoints, Platform& platform, const Clock& clock,
                               Notifier& notifier, EventPump& pump, const QString& identityDir)
    : endpoints_(endpoints), platform_(platform), clock_(clock), pump_(pump) {
    if (platform_.wlan) {
        wireless_ = std::make_unique<NetworkManagement>(*platform_.wlan);
        link_ = std::make_unique<NotingLink>(*wireless_);
    }
    // The window's portal browser, its view made on first use and never
    // shown: QtWebEngine renders offscreen.
    browser_ = std::make_unique<QtWebBrowser>(
        [this] { return EnsureView(); },
        QtWebBrowser::Options{endpoints_.PortalHost(), endpoints_.PortalCertPin(), 10000});
    if (platform_.IdHTTPAD && platform_.IdHTTPData && platform_.downloader)
        services_ = std::make_unique<ServiceClient>(
            ServiceDeps{*platform_.IdHTTPAD, *platform_.IdHTTPData, *platform_.downloader, pump_,
                        endpoints_, state_, banner_, identityDir, clock_});
    PortalDeps deps{view_, state_, clock_, pump_, notifier, endpoints_};
    deps.wireless = link_.get();
    deps.internet = platform_.internet.get();
    deps.browser = browser_.get();
    deps.secrets = platform_.secretStore.get();
    deps.services = services_.get();
    portal_ = std::make_unique<Portal>(deps);
}

HeadlessClient::~HeadlessClient() {
    // The browser's handlers point into the portal; the view goes first.
    webView_.reset();
}

EngineView* HeadlessClient::EnsureView() {
    if (!webView_) {
        engineView_ = CreateEngineView(nullptr);
        webView_.reset(engineView_->widget());
    }
    return engineView_;
}

void HeadlessClient::ReleaseBrowser() {
    webView_.reset();
}

LinkLook HeadlessClient::Look() {
    std::uint32_t word = 0;
    // A state that cannot be read says nothing; the probe page decides.
    if (platform_.internet && platform_.internet->QueryConnectedState(&word) &&
        (word & InternetChecks::kStateDisconnected))
        return link_ && link_->GetSignal(QStringLiteral("KARU")) > 0 ? LinkLook::LinkDown
                                                                     : LinkLook::OutOfReach;
    if (!platform_.probe)
        return LinkLook::NoAnswer;
    switch (platform_.probe->Check(endpoints_.ProbeNavigateUrl()).kind) {
    case ProbeAnswer::Kind::Page:
        return LinkLook::Online;
    case ProbeAnswer::Kind::Intercepted:
        return LinkLook::Intercepted;
    case ProbeAnswer::Kind::Other:
    case ProbeAnswer::Kind::NoAnswer:
        break;
    }
    return LinkLook::NoAnswer;
}

bool HeadlessClient::LoadPortalLogonPage(int limitMs) {
    state_.PageLoaded = false;
    browser_->Navigate(endpoints_.PortalLogonUrl());
    if (WaitForPage(limitMs))
        return true;
    // A page still loading is no page to run a script in: show none, so
    // the logoff takes its other way.
    state_.PageLoaded = false;
    browser_->Navigate(QStringLiteral("about:blank"));
    WaitForPage(limitMs);
    return false;
}

bool HeadlessClient::WaitForPage(int limitMs) {
    const qint64 start = clock_.monotonicMs();
    while (!state_.PageLoaded) {
        if (clock_.monotonicMs() - start >= limitMs)
            return false;
        pump_.processEvents();
        if (!state_.PageLoaded)
            pump_.pause(10);
    }
    return true;
}

} // namespace korvan::cli
