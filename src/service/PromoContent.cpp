#include "service/PromoContent.h"

#include "core/Errors.h"
#include "core/EventPump.h"
#include "core/OnlineState.h"
#include "platform/Downloader.h"
#include "platform/HttpClient.h"
#include "service/ServiceXml.h"

#include <QDir>

namespace korvan {

namespace {

XmlNode getDocument(HttpClient& client, const QString& url, qsizetype answerCap) {
    const HttpResponse answer = client.Get(url, answerCap);
    return ParseXmlDocument(DecodeAnswerBody(answer.contentType, answer.body));
}

bool downloaded(Downloader& downloader, EventPump& pump, const QString& url, const QString& path) {
    try {
        downloader.Download(url, path, kBannerDownload,
                            [&pump](quint64, quint64) { pump.processEvents(); });
        return true;
    } catch (const OperationStopped&) {
        throw;
    } catch (const std::exception&) {
        // The banner simply keeps its picture; nothing is worth telling.
        return false;
    }
}

} // namespace

QString BannerFilePath(const QString& identityDir) {
    return QDir(identityDir).filePath(QStringLiteral("images/ad1.png"));
}

void FetchAdBanner(HttpClient& IdHTTPAD, Downloader& downloader, EventPump& pump,
                   BannerView& banner, OnlineState& state, const QString& url,
                   const QString& identityDir) {
    const XmlNode doc = getDocument(IdHTTPAD, url, kAdDescriptionCap);
    const QString bannerFile = BannerFilePath(identityDir);
    for (const XmlNode& child : doc.children) {
        if (child.isElement(QStringLiteral("imgUrl")) &&
            downloaded(downloader, pump, ElementText(child), bannerFile)) {
            try {
                banner.LoadAdPicture(bannerFile);
            } catch (const std::exception&) {
                banner.LoadAdPicture(kFallbackAdPicture);
            }
        }
        if (child.isElement(QStringLiteral("goUrl")))
            state.AdTargetUrl = ElementText(child);
    }
}

void FetchWeiboUrl(HttpClient& IdHTTPAD, OnlineState& state, const QString& url) {
    const XmlNode doc = getDocument(IdHTTPAD, url, kWeiboLinkCap);
    for (const XmlNode& child : doc.children) {
        if (!child.isElement(QStringLiteral("result")))
            continue;
        if (child.children.empty())
            throw KorvanError(QStringLiteral("元素“result”没有内容"));
        state.WeiboUrl = NodeText(child.children.front());
    }
}

QString ClickTarget(const QString& url, const QString& fallback) {
    const bool web = url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                     url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    return web ? url : fallback;
}

} // namespace korvan
