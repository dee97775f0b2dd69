#include "core/Notifier.h"
#include "ui/Accessibility.h"
#include "ui/Controls.h"
#include "ui/MainForm.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <iterator>

namespace korvan {

// ---------------------------------------------------------------------------
// Keyboard and screen readers

void TMainForm::SetUpKeyboardAndScreenReaders() {
    using Kind = TImage::Kind;
    struct Control {
        TImage* image;
        Kind kind;
        const char16_t* name;
    };
    // Named by the caption their picture shows, or by their tooltip.
    const Control controls[] = {
        {ImageLogon, Kind::Button, u"登录"},
        {ImageApply, Kind::Button, u"申请"},
        {ImageKeepPwd, Kind::CheckBox, u"记住密码"},
        {ImageLogoff, Kind::Button, u"下线"},
        {ImageNet, Kind::Tab, u"网络"},
        {ImageSelf, Kind::Tab, u"自助"},
        {ImageFun, Kind::Tab, u"娱乐"},
        {ImageOnline, Kind::Tab, u"网址"},
        {ImageWeibo, Kind::Tab, u"微博"},
        {ImageConfig, Kind::Button, u"设置"},
        {ImageMobile, Kind::Button, u"手机助手"},
        {ImageFeedback, Kind::Button, u"意见反馈"},
        {ImageHelp, Kind::Button, u"帮助"},
        {ImageAbout, Kind::Button, u"关于"},
        {ImageMin, Kind::Button, u"最小化"},
        {ImageClose, Kind::Button, u"关闭"},
        {ImageAutoRun, Kind::CheckBox, u"开机启动"},
        {ImageUpdate, Kind::Button, u"检查更新"},
        {ImageAd, Kind::Button, u"广告"},
        {ImageSignal, Kind::Graphic, nullptr},
        {ImageSignal2, Kind::Graphic, nullptr},
        {ImageTime, Kind::Graphic, nullptr},
    };
    for (const Control& c : controls) {
        c.image->SetKind(c.kind);
        if (c.name)
            c.image->setAccessibleName(QString::fromUtf16(c.name));
    }
    // The signal pictures read as the level the caption beside them says.
    ImageSignal->setAccessibleName(LabeSignal->text());
    ImageSignal2->setAccessibleName(LabeSignal->text());

    // The online clock reads as one value; its digits and caption are not
    // read one by one.
    SetAccessibleRole(ImageTime, QAccessible::StaticText);
    ImageTime->setAccessibleName(OnlineClockName(QStringLiteral("000000")));
    for (QLabel* l :
         {LabelTime1, LabelTime2, LabelTime3, LabelTime4, LabelTime5, LabelTime6, Label7})
        HideFromScreenReaders(l);
    SetAccessibleRole(PanelNet->GaugeLayer(), QAccessible::Graphic);
    PanelNet->GaugeLayer()->setAccessibleName(QStringLiteral("当前网速 0 KB/S"));

    // The text fields by the labels beside them.
    EditNumber->setAccessibleName(Label1->text());
    EditPassword->setAccessibleName(Label2->text());
    RichEditContent->setAccessibleName(Label4->text());
    EditContact->setAccessibleName(Label6->text());
    Label1->setBuddy(EditNumber);
    Label2->setBuddy(EditPassword);
    Label4->setBuddy(RichEditContent);
    Label6->setBuddy(EditContact);
    // Tab leaves the feedback text instead of typing a tab into it.
    RichEditContent->setTabChangesFocus(true);

    // Tab visits the shown panel's controls first, then the tabs, the tool
    // icons, the banner and the window's buttons. Hidden panels' controls
    // are passed over.
    QWidget* const order[] = {
        EditNumber,    EditPassword, ImageKeepPwd,    ImageLogon,  ImageApply,   ImageLogoff,
        ImageAutoRun,  ImageUpdate,  RichEditContent, EditContact, buttonSubmit, ImageNet,
        ImageSelf,     ImageFun,     ImageOnline,     ImageWeibo,  ImageConfig,  ImageMobile,
        ImageFeedback, ImageHelp,    ImageAbout,      ImageAd,     ImageMin,     ImageClose,
    };
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    // The window opens with the keyboard in the number field.
    EditNumber->setFocus(Qt::OtherFocusReason);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    QWidget* focus = focusWidget();
    if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        runReportingErrors(notifier_, [&] { ImageCloseClick(ImageClose); });
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && focus &&
        PanelLogin->isAncestorOf(focus) && PanelLogin->isVisible()) {
        // As a click on 登录 does, and only while it could be clicked: a
        // logon that runs has locked it, so a second Enter starts nothing.
        event->accept();
        if (!event->isAutoRepeat() && ImageLogon->isEnabled() && ImageLogon->isVisible())
            emit ImageLogon->clicked();
        return;
    }
    TImage* const tabs[] = {ImageNet, ImageSelf, ImageFun, ImageOnline, ImageWeibo};
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && event->modifiers() == Qt::NoModifier) {
        const auto at = std::find(std::begin(tabs), std::end(tabs), focus);
        if (at != std::end(tabs)) {
            // The focus moves; Enter or Space opens the tab (微博 opens a
            // browser, which passing over it must not do).
            event->accept();
            const auto n = static_cast<std::ptrdiff_t>(std::size(tabs));
            const std::ptrdiff_t i =
                (at - std::begin(tabs) + (key == Qt::Key_Right ? 1 : n - 1)) % n;
            tabs[i]->setFocus(key == Qt::Key_Right ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool TMainForm::focusNextPrevChild(bool next) {
    const bool portalShown = rect().intersects(WebBrowserLogin->geometry());
    const auto reachable = [&](QWidget* w) {
        return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy() &&
               w->isVisibleTo(this) && w->isEnabled() && isAncestorOf(w) &&
               (portalShown || !WebBrowserLogin->isAncestorOf(w));
    };
    QWidget* const start = focusWidget() ? focusWidget() : this;
    for (QWidget* w = start;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == start)
            return false;
        if (w != this && reachable(w)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
}

void TMainForm::RefocusAfterLogon(QWidget* before) {
    QWidget* now = focusWidget();
    // The user moved on by hand: leave the focus there.
    const bool drifted = !now || !now->isVisible() || now == ImageKeepPwd;
    if (!drifted || !before)
        return;
    if (PanelNet->isVisible() && ImageLogoff->isEnabled()) {
        if (PanelLogin->isAncestorOf(before))
            ImageLogoff->setFocus(Qt::OtherFocusReason);
    } else if (before->isVisible() && before->isEnabled() && before != now) {
        before->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace korvan
