// What the maker's service steps add to a logon: the post-logon routine
// (online state, clock, credentials, then banner, microblog link, identity
// and usage report) timed with the service client over the real libcurl
// clients against the testbed's content and service hosts, and without the
// service steps. Also each service step on its own. Medians over the runs.
//   service_steps_bench [runs]   (default 21)

#include "core/Endpoints.h"
#include "core/EventPump.h"
#include "core/OnlineState.h"
#include "portal/Portal.h"
#include "service/PromoContent.h"
#include "service/ServiceClient.h"
#include "services/CurlDownloader.h"
#include "services/CurlHttpClient.h"
#include "support/PortalTestbed.h"
#include "support/PortalWorld.h"
#include "ui/Controls.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace korvan;
using namespace korvan::test;

namespace {

// The banner as the window loads it: a real picture control.
class ImageBanner final : public BannerView {
public:
    explicit ImageBanner(TImage& image) : image_(image) {}
    void LoadAdPicture(const QString& path) override { image_.LoadPngFile(path); }

private:
    TImage& image_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double timeMs(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 21;

    PortalTestbed testbed;
    QString error;
    if (!testbed.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    ScopedWorkingDir wd; // User.dat, data.ini and images/ad1.png land here
    QDir().mkpath(QStringLiteral("images"));

    Events ev;
    SystemClock clock;
    FakeView view(ev);
    FakeNotifier notifier(ev);
    FakeSecrets secrets;
    QtEventPump pump;
    OnlineState state;
    const Endpoints endpoints{Endpoints::buildDefaults()};
    CurlHttpClient IdHTTPAD, IdHTTPData;
    CurlDownloader downloader;
    QWidget window;
    TImage ad(&window, "ImageAd", 0, 465, 335, 70);
    ImageBanner banner(ad);
    ServiceClient services(ServiceDeps{IdHTTPAD, IdHTTPData, downloader, pump, endpoints, state,
                                       banner, wd.path(), clock});
    view.number = kPortalNumberA;
    view.password = QStringLiteral("karu2026");

    auto portalWith = [&](PostLogonServices* s) {
        PortalDeps d{view, state, clock, pump, notifier, endpoints};
        d.secrets = &secrets;
        d.services = s;
        return std::make_unique<Portal>(d);
    };
    auto withServices = portalWith(&services);
    auto without = portalWith(nullptr);

    std::vector<double> full, bare, ad1, weibo, identity, report;
    // One round first: connections, the first banner, a new identity.
    withServices->AfterLogon();
    for (int i = 0; i < runs; ++i) {
        full.push_back(timeMs([&] { withServices->AfterLogon(); }));
        bare.push_back(timeMs([&] { without->AfterLogon(); }));
        ad1.push_back(timeMs([&] { services.FetchAdBanner(); }));
        weibo.push_back(timeMs([&] { services.FetchWeiboUrl(); }));
        identity.push_back(timeMs([&] { services.LoadInstallIdentity(); }));
        report.push_back(timeMs([&] {
            services.BuildUsageReport(kPortalNumberA);
            services.PostUsageReport();
            services.ReleaseUsageReport();
        }));
    }
    if (!state.LoggedOn || state.AdTargetUrl.isEmpty() || state.WeiboUrl.isEmpty()) {
        std::fprintf(stderr, "the service steps did not complete against the testbed\n");
        return 1;
    }
    std::printf("post_logon_with_services: %.2f ms\n", median(full));
    std::printf("post_logon_without_services: %.2f ms\n", median(bare));
    std::printf("post_logon_services_added: %.2f ms\n", median(full) - median(bare));
    std::printf("service_ad_banner_with_download: %.2f ms\n", median(ad1));
    std::printf("service_weibo_link: %.2f ms\n", median(weibo));
    std::printf("service_install_identity: %.2f ms\n", median(identity));
    std::printf("service_usage_report: %.2f ms\n", median(report));
    return 0;
}
