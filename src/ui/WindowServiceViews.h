#pragma once

#include "service/Feedback.h"
#include "service/PromoContent.h"
#include "service/Update.h"
#include "ui/Controls.h"
#include "ui/MainFormUi.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <climits>

namespace korvan {

// The banner at the bottom of the window, as the promotional content sees it.
class WindowBannerView final : public BannerView {
public:
    explicit WindowBannerView(Ui_TMainForm& f) : f_(f) {}
    // The downloaded banner by its full path, or the skin's own banner
    // "images/ad.png", which may come from the installed pictures.
    void LoadAdPicture(const QString& path) override {
        f_.ImageAd->LoadPngFile(SkinFilePath(path));
    }

private:
    Ui_TMainForm& f_;
};

// The feedback panel's two fields.
class WindowFeedbackView final : public FeedbackView {
public:
    explicit WindowFeedbackView(Ui_TMainForm& f) : f_(f) {}
    QString ContentText() const override { return f_.RichEditContent->toPlainText(); }
    QString ContactText() const override { return f_.EditContact->text(); }
    void ClearFeedback() override {
        f_.RichEditContent->clear();
        f_.EditContact->clear();
    }

private:
    Ui_TMainForm& f_;
};

// The settings panel's progress bar during an update download. The bar
// counts in int; a file past 2 GiB is shown in KiB so the bar still moves.
class WindowProgressView final : public UpdateProgressView {
public:
    explicit WindowProgressView(Ui_TMainForm& f) : f_(f) {}
    void ShowProgress() override { f_.ProgressBar1->show(); }
    void HideProgress() override { f_.ProgressBar1->hide(); }
    void SetProgressMaximum(quint64 maximum) override {
        shift_ = maximum > quint64{INT_MAX} ? 10 : 0;
        f_.ProgressBar1->setMaximum(
            static_cast<int>(std::min<quint64>(maximum >> shift_, INT_MAX)));
    }
    void SetProgressValue(quint64 value) override {
        f_.ProgressBar1->setValue(static_cast<int>(std::min<quint64>(value >> shift_, INT_MAX)));
    }

private:
    Ui_TMainForm& f_;
    int shift_ = 0;
};

} // namespace korvan
