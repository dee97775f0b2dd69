#pragma once

// The pieces the window provides that the headless client makes its own: a
// notifier that says message boxes on stderr, a logon panel without
// widgets, waits that a stop signal cuts short, and the composition of the
// subsystems around an offscreen portal browser.

#include "core/EventPump.h"
#include "core/Notifier.h"
#include "core/OnlineState.h"
#include "core/SecretWipe.h"
#include "portal/KeepOnline.h"
#include "portal/Portal.h"
#include "portal/PortalView.h"
#include "service/PromoContent.h"
#include "wlan/WirelessLink.h"

#include <QString>
#include <QWidget>
#include <memory>

namespace korvan {

class Clock;
class EngineView;
class Endpoints;
class NetworkManagement;
class QtWebBrowser;
class ServiceClient;
struct Platform;

namespace cli {

class StopSignal;

// Says each message box on stderr, as "korvan-cli: <text>".
class CliNotifier final : public Notifier {
public:
    void showMessage(const QString& text) override { Say(text); }
    void warn(const QString& text) override { Say(text); }
    void showError(const QString& text) override { Say(text); }
    static void Say(const QString& text);
};

// The logon panel without widgets: the number, the password and the keep
// box hold their values, the rest has nobody to show it to.
class HeadlessView final : public PortalView {
public:
    QString number, password;
    int keepTag = 0;

    ~HeadlessView() override { WipeSecret(password); }

    QString NumberText() const override { return number; }
    QString PasswordText() const override { return password; }
    void SetNumberText(const QString& text) override { number = text; }
    void SetPasswordText(const QString& text) override {
        if (&text == &password)
            return;
        WipeSecret(password);
        password = text;
    }
    void SetLogonEnabled(bool) override {}
    void SetApplyEnabled(bool) override {}
    void SetNumberEnabled(bool) override {}
    void SetPasswordEnabled(bool) override {}
    void SetLogonPicture(const QString&) override {}
    int BoxTag(Box box) const override { return box == Box::KeepPwd ? keepTag : 0; }
    void SetBoxTag(Box box, int tag) override {
        if (box == Box::KeepPwd)
            keepTag = tag;
    }
    void LoadBoxPicture(Box, const QString&) override {}
    void SetLogoffEnabled(bool) override {}
    void SetLogoffPicture(const QString&) override {}
    void SetTimeCaption(int, const QString&) override {}
    void ImageNetClick() override {}
};

// Qt's events, with a stop signal that ends the wait: the operation running
// unwinds through its clean-up (StopRequested) instead of holding the
// program for its full time limits. A pause sleeps on the signal's socket.
class CliPump final : public EventPump {
public:
    explicit CliPump(const StopSignal& stop) : stop_(stop) {}
    void processEvents() override;
    void pause(int ms) override;

private:
    const StopSignal& stop_;
};

// The wireless link as the portal logic uses it, noting whether a logoff
// dropped the link and whether that worked: the headless logoff's exit
// status says which of its two ways it took.
class NotingLink final : public WirelessLink {
public:
    explicit NotingLink(WirelessLink& link) : link_(link) {}
    QString GetWlanInterfaceName() override { return link_.GetWlanInterfaceName(); }
    QUuid GetWlanInterfaceGuid() override { return link_.GetWlanInterfaceGuid(); }
    int GetSignal(const QString& ssid) override { return link_.GetSignal(ssid); }
    bool ConnectKaru() override { return link_.ConnectKaru(); }
    bool ServiceMissing() const override { return link_.ServiceMissing(); }
    bool DisConnect() override {
        disconnectCalled = true;
        disconnectResult = link_.DisConnect();
        return disconnectResult;
    }
    bool disconnectCalled = false;
    bool disconnectResult = false;

private:
    WirelessLink& link_;
};

// The banner has no picture to go into; the download still happens, as in
// the window's post-logon routine.
class NoBanner final : public BannerView {
public:
    void LoadAdPicture(const QString&) override {}
};

// The subsystems of the window that the headless client runs, made the way
// TMainForm::CreateSubsystems makes them, around a portal browser whose view
// is never shown.
class HeadlessClient {
public:
    // identityDir: the folder of data.ini and the banner, the window's.
    HeadlessClient(const Endpoints& endpoints, Platform& platform, const Clock& clock,
                   Notifier& notifier, EventPump& pump, const QString& identityDir);
    ~HeadlessClient();
    HeadlessClient(const HeadlessClient&) = delete;
    HeadlessClient& operator=(const HeadlessClient&) = delete;

    Portal& portal() { return *portal_; }
    HeadlessView& view() { return view_; }
    OnlineState& state() { return state_; }
    NetworkManagement* wireless() { return wireless_.get(); }
    NotingLink* link() { return link_.get(); }

    // The link's state (and, when it is down, whether KARU is in reach),
    // then the probe page.
    LinkLook Look();

    // Loads the portal's logon page (which carries its logout script) and
    // waits for it, at most `limitMs`. False when it did not finish; the
    // browser then shows an empty page.
    bool LoadPortalLogonPage(int limitMs);
    // Waits for the browser's next finished page, at most `limitMs`; the
    // caller cleared PageLoaded before the action that loads it.
    bool WaitForPage(int limitMs);
    // Lets the page and its renderer go; the next step that needs the
    // browser makes a new view. keep-online holds no page between checks.
    void ReleaseBrowser();

private:
    EngineView* EnsureView();

    const Endpoints& endpoints_;
    Platform& platform_;
    const Clock& clock_;
    EventPump& pump_;
    OnlineState state_;
    HeadlessView view_;
    NoBanner banner_;
    std::unique_ptr<NetworkManagement> wireless_;
    std::unique_ptr<NotingLink> link_;
    std::unique_ptr<QWidget> webView_;
    EngineView* engineView_ = nullptr;
    std::unique_ptr<QtWebBrowser> browser_;
    std::unique_ptr<ServiceClient> services_;
    std::unique_ptr<Portal> portal_;
};

} // namespace cli
} // namespace korvan
