#include "service/ServiceClient.h"

#include "core/Clock.h"
#include "core/Endpoints.h"
#include "core/Errors.h"
#include "service/PromoContent.h"

#include <QDir>

namespace korvan {

ServiceClient::ServiceClient(ServiceDeps deps) : d_(std::move(deps)) {}

QString ServiceClient::DataIniPath() const {
    return QDir(d_.identityDir).filePath(QStringLiteral("data.ini"));
}

void ServiceClient::FetchAdBanner() {
    korvan::FetchAdBanner(d_.IdHTTPAD, d_.downloader, d_.pump, d_.banner, d_.state,
                          d_.endpoints.AdDescriptionUrl(), d_.identityDir);
}

void ServiceClient::FetchWeiboUrl() {
    korvan::FetchWeiboUrl(d_.IdHTTPAD, d_.state, d_.endpoints.WeiboLinkUrl());
}

void ServiceClient::LoadInstallIdentity() {
    identity_ = korvan::LoadInstallIdentity(DataIniPath(), d_.clock.now().date(), d_.newGuid);
}

void ServiceClient::BuildUsageReport(const QString& number) {
    if (!identity_)
        throw KorvanError(QStringLiteral("安装标识尚未读取"));
    report_ = BuildUsageReportDocument(*identity_, number);
}

void ServiceClient::PostUsageReport() {
    if (!report_.isEmpty())
        SendUsageReport(d_.IdHTTPData, d_.endpoints.UsageReportUrl(), report_);
}

void ServiceClient::ReleaseUsageReport() {
    identity_.reset();
    report_.clear();
}

} // namespace korvan
