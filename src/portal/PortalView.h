#pragma once

#include <QString>

namespace korvan {

// The window's controls as the portal logic sees them: the logon panel, the
// two picture check boxes, the logoff button, the six clock digits and the
// Net tab. The window implements it over its widgets; tests record it.
class PortalView {
public:
    // Picture check boxes: Tag 0 off, 1 on.
    enum class Box { KeepPwd, AutoRun };

    virtual ~PortalView() = default;

    // Logon panel.
    virtual QString NumberText() const = 0;
    virtual QString PasswordText() const = 0;
    virtual void SetNumberText(const QString& text) = 0;
    virtual void SetPasswordText(const QString& text) = 0;
    virtual void SetLogonEnabled(bool enabled) = 0;
    virtual void SetApplyEnabled(bool enabled) = 0;
    virtual void SetNumberEnabled(bool enabled) = 0;
    virtual void SetPasswordEnabled(bool enabled) = 0;
    virtual void SetLogonPicture(const QString& path) = 0;

    // Picture check boxes. LoadBoxPicture raises KorvanError when the
    // picture cannot be loaded; the box keeps its old picture then.
    virtual int BoxTag(Box box) const = 0;
    virtual void SetBoxTag(Box box, int tag) = 0;
    virtual void LoadBoxPicture(Box box, const QString& path) = 0;

    // Online panel.
    virtual void SetLogoffEnabled(bool enabled) = 0;
    virtual void SetLogoffPicture(const QString& path) = 0;
    // label is 1..6: tens and units of hours, minutes, seconds.
    virtual void SetTimeCaption(int label, const QString& caption) = 0;

    // Selects the Net tab as a click on ImageNet does: the online panel when
    // LoggedOn is set, the logon panel otherwise.
    virtual void ImageNetClick() = 0;
};

// The maker's service exchanges that follow every logon. Each is a hook the
// service layer fills; the defaults do nothing.
class PostLogonServices {
public:
    virtual ~PostLogonServices() = default;
    // Ad description, banner download, AdTargetUrl. Failures are caught by
    // the caller and logged.
    virtual void FetchAdBanner() {}
    // Microblog link, WeiboUrl. Failures are caught by the caller and logged.
    virtual void FetchWeiboUrl() {}
    // The installation identity in data.ini. A failure here ends the
    // post-logon routine and reaches the user's error box.
    virtual void LoadInstallIdentity() {}
    // Builds the usage report from the identity and the trimmed number.
    // A failure ends the post-logon routine like LoadInstallIdentity's.
    virtual void BuildUsageReport(const QString& /*number*/) {}
    // Posts the report built above. Failures are caught by the caller and
    // logged with their bare message.
    virtual void PostUsageReport() {}
    // Releases what the identity and report steps held.
    virtual void ReleaseUsageReport() {}
};

} // namespace korvan
