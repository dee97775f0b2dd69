#pragma once

#include "core/Errors.h"
#include "portal/PortalView.h"
#include "ui/Accessibility.h"
#include "ui/Controls.h"
#include "ui/MainFormUi.h"

#include <QLabel>
#include <QLineEdit>
#include <functional>

namespace korvan {

// The logon panel, the online panel and the Net tab as the portal logic
// sees them.
class WindowPortalView final : public PortalView {
public:
    WindowPortalView(Ui_TMainForm& f, std::function<void()> selectNetTab)
        : f_(f), selectNetTab_(std::move(selectNetTab)) {}

    QString NumberText() const override { return f_.EditNumber->text(); }
    QString PasswordText() const override { return f_.EditPassword->text(); }
    void SetNumberText(const QString& t) override { f_.EditNumber->setText(t); }
    void SetPasswordText(const QString& t) override { f_.EditPassword->setText(t); }
    void SetLogonEnabled(bool e) override { f_.ImageLogon->setEnabled(e); }
    void SetApplyEnabled(bool e) override { f_.ImageApply->setEnabled(e); }
    void SetNumberEnabled(bool e) override { f_.EditNumber->setEnabled(e); }
    void SetPasswordEnabled(bool e) override { f_.EditPassword->setEnabled(e); }
    // A missing button picture must not stop the panel from unlocking.
    void SetLogonPicture(const QString& path) override {
        Quietly([&] { Load(f_.ImageLogon, path); });
    }
    int BoxTag(Box b) const override { return box(b)->Tag; }
    void SetBoxTag(Box b, int tag) override {
        TImage* image = box(b);
        const bool changed = image->Tag != tag;
        image->Tag = tag;
        if (changed)
            NotifyCheckedChanged(image);
    }
    void LoadBoxPicture(Box b, const QString& path) override { Load(box(b), path); }
    void SetLogoffEnabled(bool e) override { f_.ImageLogoff->setEnabled(e); }
    void SetLogoffPicture(const QString& path) override {
        Quietly([&] { Load(f_.ImageLogoff, path); });
    }
    void SetTimeCaption(int label, const QString& caption) override {
        QLabel* labels[] = {f_.LabelTime1, f_.LabelTime2, f_.LabelTime3,
                            f_.LabelTime4, f_.LabelTime5, f_.LabelTime6};
        labels[label - 1]->setText(caption);
        // The six digits read as one value, once the last has changed.
        if (label == 6) {
            QString digits;
            for (QLabel* l : labels)
                digits += l->text();
            SetAccessibleNameIfChanged(f_.ImageTime, OnlineClockName(digits));
        }
    }
    void ImageNetClick() override { selectNetTab_(); }

private:
    TImage* box(Box b) const { return b == Box::KeepPwd ? f_.ImageKeepPwd : f_.ImageAutoRun; }
    // The logic names pictures "images/x.png"; the control loads from images/.
    static void Load(TImage* image, const QString& path) {
        image->LoadFromFile(path.section(QLatin1Char('/'), -1));
    }
    Ui_TMainForm& f_;
    std::function<void()> selectNetTab_;
};

} // namespace korvan
