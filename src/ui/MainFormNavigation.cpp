#include "core/Endpoints.h"
#include "core/Errors.h"
#include "ui/Controls.h"
#include "ui/MainForm.h"

#include <QWindow>

namespace korvan {

// ---------------------------------------------------------------------------
// Navigation

void TMainForm::ResetButtonStatus() {
    Quietly([&] {
        for (TPanel* p :
             {static_cast<TPanel*>(PanelNet), PanelLogin, PanelSelf, PanelFun, PanelOnline,
              PanelConfig, PanelMobile, PanelFeedback, PanelHelp, PanelAbout})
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
    panel->setGeometry(kContentRect);
}

void TMainForm::ShowPanel(TPanel* panel) {
    PlacePanel(panel);
    panel->raise();
    panel->show();
}

QUrl TMainForm::ContentPageUrl(ContentPage page) const {
    const Endpoints& e = endpoints_;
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
    return QUrl::fromLocalFile(layout_.dataDir + QLatin1String(local));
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

void TMainForm::ImageApplyClick(TImage*) {
    ImageSelfClick(ImageSelf);
}

void TMainForm::BackgroundMouseMove(Qt::MouseButtons buttons, QPoint globalPos) {
    if (!(buttons & Qt::LeftButton)) {
        dragging_ = dragArmed_ = false;
        return;
    }
    if (dragging_) {
        move(globalPos - dragOffset_);
        return;
    }
    // One move loop per press. The window manager's loop takes the button's
    // release for itself, so Qt still believes the button held when it ends
    // and reports the next move with it; a loop started from that move
    // would have no release left to end it, and the window would follow the
    // pointer until the next click.
    if (!dragArmed_)
        return;
    dragArmed_ = false;
    // The window system's own move loop where it has one; otherwise follow
    // the mouse ourselves until the button is released.
    if (QWindow* w = windowHandle(); w && w->startSystemMove())
        return;
    dragging_ = true;
    move(globalPos - dragOffset_);
}

} // namespace korvan
