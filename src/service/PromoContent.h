#pragma once

#include "platform/Downloader.h"

#include <QString>

namespace korvan {

class EventPump;
class HttpClient;
struct OnlineState;

// The most the ad description and the microblog link's answers may hold
// (each a short XML document).
inline constexpr qsizetype kAdDescriptionCap = 1024 * 1024;
inline constexpr qsizetype kWeiboLinkCap = 1024 * 1024;
// The banner picture (335 x 70 pixels): at most 1 MB, within 30 s.
inline constexpr DownloadLimits kBannerDownload{1024 * 1024, 30000};

// The ad banner as the promotional logic sees it.
class BannerView {
public:
    virtual ~BannerView() = default;
    // Shows the PNG picture at path (a relative path resolves against the
    // working directory). Raises KorvanError when the file is missing or is
    // not a PNG picture; the banner keeps its picture then.
    virtual void LoadAdPicture(const QString& path) = 0;
};

// Where the downloaded banner goes, under the folder that keeps data.ini
// (the program's, or the per-user folder of an installed copy), and the
// picture shown when a download is not a usable picture.
QString BannerFilePath(const QString& identityDir);
inline const QString kFallbackAdPicture = QStringLiteral("images/ad.png");

// Asks the content server for the ad description at url and applies its
// children in document order: each "imgUrl" is downloaded to the banner file
// within kBannerDownload and shown (a failed download only skips that
// child), each "goUrl" sets state.AdTargetUrl. The download handles the
// window's events through pump while it runs; a stop raised there
// (OperationStopped) ends the step. Raises KorvanError on a failed request,
// an answer that is not XML, or a child that cannot be used; what earlier
// children did stays.
void FetchAdBanner(HttpClient& IdHTTPAD, Downloader& downloader, EventPump& pump,
                   BannerView& banner, OnlineState& state, const QString& url,
                   const QString& identityDir);

// Asks the service for the microblog address at url: the first child node
// of each "result" child sets state.WeiboUrl. Raises KorvanError on a failed
// request, an answer that is not XML, or a "result" without any child.
void FetchWeiboUrl(HttpClient& IdHTTPAD, OnlineState& state, const QString& url);

// What a click on the banner or the Weibo tab opens: url when it is an
// http:// or https:// address (either case), else the fixed fallback.
QString ClickTarget(const QString& url, const QString& fallback);

} // namespace korvan
