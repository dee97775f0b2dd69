// The content server's ad description and the service's microblog answer,
// as they come over plain HTTP from a hotspot: any Content-Type, any body.
// Reading either one raises a clear error or sets only what the answer
// names: the banner is downloaded only from the text of an "imgUrl" child of
// the document element and only to the banner file, the click target only
// becomes the text of a "goUrl" child, the microblog link only the first
// child of a "result" child. What a click would open is then the fallback
// or an http(s) address. The node tree the answers are read into keeps its
// shape: bounded depth, no blank or split text nodes.

#include "FuzzSupport.h"
#include "core/Errors.h"
#include "core/EventPump.h"
#include "core/OnlineState.h"
#include "platform/Downloader.h"
#include "platform/HttpClient.h"
#include "service/PromoContent.h"
#include "service/ServiceXml.h"

#include <QSet>
#include <QUrl>

using namespace korvan;
using namespace korvan::fuzz;

namespace {

const QString kUrl = QStringLiteral("http://content.test/pcgg/");
const QString kProgramDir = QStringLiteral("/opt/korvan");
const QString kFallback = QStringLiteral("http://home.test/wlan/");

class Answer final : public HttpClient {
public:
    HttpResponse response;
    int calls = 0;
    HttpRequestSettings& settings() override { return settings_; }
    HttpResponse Get(const QString& url, qsizetype) override {
        FUZZ_CHECK(url == kUrl, Show(url));
        ++calls;
        return response;
    }
    HttpResponse Post(const QString&, const QByteArray&, qsizetype) override { std::abort(); }

private:
    HttpRequestSettings settings_;
};

class Downloads final : public Downloader {
public:
    QStringList urls;
    void Download(const QString& url, const QString& path, const DownloadLimits&,
                  const Progress&) override {
        FUZZ_CHECK(path == BannerFilePath(kProgramDir), Show(path));
        urls << url;
        if (url.endsWith(u'!'))
            throw KorvanError(QStringLiteral("refused"));
    }
};

// The download never calls back here; the banner step only needs a pump.
class NoEvents final : public EventPump {
public:
    void processEvents() override {}
    void pause(int) override {}
};

class Banner final : public BannerView {
public:
    QStringList shown;
    void LoadAdPicture(const QString& path) override {
        shown << path;
        if (path != kFallbackAdPicture && shown.size() % 2 == 1)
            throw KorvanError(QStringLiteral("not a picture"));
    }
};

// The texts of the document element's element children named name.
QSet<QString> childTexts(const XmlNode& doc, const QString& name) {
    QSet<QString> out;
    for (const XmlNode& c : doc.children) {
        if (c.isElement(name)) {
            try {
                out << ElementText(c);
            } catch (const KorvanError&) {
            }
        }
    }
    return out;
}

void checkShape(const XmlNode& node, int depth, const QByteArray& detail) {
    FUZZ_CHECK(depth <= 64, detail);
    const XmlNode* previous = nullptr;
    for (const XmlNode& c : node.children) {
        if (c.type == XmlNode::Type::Text) {
            const bool blank = std::all_of(c.value.begin(), c.value.end(), [](QChar ch) {
                return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n';
            });
            FUZZ_CHECK(!blank, "blank text node: " + detail);
            FUZZ_CHECK(!previous || previous->type != XmlNode::Type::Text, "split text: " + detail);
        }
        if (c.type == XmlNode::Type::Element)
            checkShape(c, depth + 1, detail);
        previous = &c;
    }
}

void checkClick(const QString& target, const QByteArray& detail) {
    const QString opened = ClickTarget(target, kFallback);
    if (opened == kFallback)
        return;
    const QUrl url(opened, QUrl::StrictMode);
    FUZZ_CHECK(!url.isValid() || url.scheme() == QLatin1String("http") ||
                   url.scheme() == QLatin1String("https"),
               Show(opened) + " from " + detail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> f = Fields(data, size, 2);
    const QByteArray detail = Show(f[0]) + " | " + Show(f[1]);

    std::optional<XmlNode> doc;
    try {
        doc = ParseXmlDocument(DecodeAnswerBody(f[0], f[1]));
    } catch (const KorvanError&) {
    }
    if (doc)
        checkShape(*doc, 1, detail);

    Answer http;
    http.response = {200, "HTTP/1.1 200 OK", f[0], f[1]};
    Downloads downloads;
    NoEvents pump;
    Banner banner;
    OnlineState state;
    state.AdTargetUrl = QStringLiteral("unchanged");
    state.WeiboUrl = QStringLiteral("unchanged");
    bool failed = false;
    try {
        FetchAdBanner(http, downloads, pump, banner, state, kUrl, kProgramDir);
    } catch (const KorvanError&) {
        failed = true;
    }
    FUZZ_CHECK(http.calls == 1 && (doc || failed), detail);
    if (doc) {
        const QSet<QString> images = childTexts(*doc, QStringLiteral("imgUrl"));
        for (const QString& url : downloads.urls)
            FUZZ_CHECK(images.contains(url), Show(url) + " from " + detail);
        for (const QString& shown : banner.shown)
            FUZZ_CHECK(shown == BannerFilePath(kProgramDir) || shown == kFallbackAdPicture,
                       Show(shown) + " from " + detail);
        FUZZ_CHECK(state.AdTargetUrl == QLatin1String("unchanged") ||
                       childTexts(*doc, QStringLiteral("goUrl")).contains(state.AdTargetUrl),
                   Show(state.AdTargetUrl) + " from " + detail);
    }
    checkClick(state.AdTargetUrl, detail);

    failed = false;
    try {
        FetchWeiboUrl(http, state, kUrl);
    } catch (const KorvanError&) {
        failed = true;
    }
    FUZZ_CHECK(http.calls == 2 && (doc || failed), detail);
    if (doc && state.WeiboUrl != QLatin1String("unchanged")) {
        QSet<QString> firsts;
        for (const XmlNode& c : doc->children)
            if (c.isElement(QStringLiteral("result")) && !c.children.empty()) {
                try {
                    firsts << NodeText(c.children.front());
                } catch (const KorvanError&) {
                }
            }
        FUZZ_CHECK(firsts.contains(state.WeiboUrl), Show(state.WeiboUrl) + " from " + detail);
    }
    checkClick(state.WeiboUrl, detail);
    return 0;
}
