// The maker's content host: the ad description the client reads after each
// logon, the banner picture it names, the online content pages of the tabs,
// and the pages the client's fallback addresses lead to. Every page names
// itself in its <title> and <h1>, so a test can tell which one a browser
// shows; paths match exactly ("/pcbz" has no trailing slash, "/pcbz/" is 404).
//
//   GET /pcgg/        the ad description (XML): document element <ad> with a
//                     comment and an <id> the client skips, then <imgUrl> (the
//                     banner's address on this host) and <goUrl>
//   GET /banner.png   the banner, a 335 x 70 PNG: a white frame 3 pixels
//                     wide around a blue-to-green gradient
//   GET /pczzyyt/ /pcsjyydh/ /pcwzdh/ /pcsjzs/ /pcbz   the Self, Fun, Online,
//                     Mobile and Help pages
//   GET /wlan/ /weibo/korvan /weibo/live /promo/       the operator's home, the
//                     maker's microblog page, the microblog link the service
//                     hands out, and the banner's default click-through page
//
// Scene keys:
//   content.port      8081 (0: any free port)
//   content.host      address in the URLs it hands out (127.0.0.1)
//   content.down = 1  no content host at all (connections refused)
//   content.gourl     the banner's click-through address (this host's /promo/)
//   content.fault     500, redirect, hang: the whole host (see HostFault);
//                     malformed        the ad description is not XML
//                     notpng           the banner is not a PNG picture
//                     gourl-first      <goUrl> comes before <imgUrl>
//                     empty-gourl      <goUrl></goUrl>
//                     imgurl-children  <imgUrl> holds an element holding the address
//                     banner-drip      the banner's head, then one byte of it every 5 s

#include "Png.h"
#include "Testbed.h"

#include <map>

namespace testbed {

namespace {

constexpr int kBannerWidth = 335;
constexpr int kBannerHeight = 70;

std::string bannerPng() {
    std::string rgb;
    rgb.reserve(static_cast<size_t>(kBannerWidth) * kBannerHeight * 3);
    for (int y = 0; y < kBannerHeight; ++y) {
        for (int x = 0; x < kBannerWidth; ++x) {
            const bool frame = x < 3 || y < 3 || x >= kBannerWidth - 3 || y >= kBannerHeight - 3;
            const int t = x * 255 / (kBannerWidth - 1);
            rgb += static_cast<char>(frame ? 255 : 20);
            rgb += static_cast<char>(frame ? 255 : 90 + t / 2);
            rgb += static_cast<char>(frame ? 255 : 230 - t / 2);
        }
    }
    return EncodePng(kBannerWidth, kBannerHeight, rgb);
}

// The pages by path, with the names they show.
const std::map<std::string, std::string>& pages() {
    static const std::map<std::string, std::string> names = {
        {"/pczzyyt/", "Self page"},
        {"/pcsjyydh/", "Fun page"},
        {"/pcwzdh/", "Online page"},
        {"/pcsjzs/", "Mobile page"},
        {"/pcbz", "Help page"},
        {"/wlan/", "Operator home"},
        {"/weibo/korvan", "Maker on Weibo"},
        {"/weibo/live", "Weibo live"},
        {"/promo/", "Banner target"},
    };
    return names;
}

std::string adDescription(const std::string& fault, const std::string& origin,
                          const std::string& goUrl) {
    const std::string banner = HtmlEscape(origin + "/banner.png");
    const std::string img = fault == "imgurl-children"
                                ? "<imgUrl><url>" + banner + "</url></imgUrl>"
                                : "<imgUrl>" + banner + "</imgUrl>";
    const std::string go =
        fault == "empty-gourl" ? "<goUrl></goUrl>" : "<goUrl>" + HtmlEscape(goUrl) + "</goUrl>";
    if (fault == "malformed") // looks right, but the elements are never closed
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ad>\n  <imgUrl>" + banner +
               "\n  <goUrl>" + HtmlEscape(goUrl) + "\n";
    const std::string first = fault == "gourl-first" ? go : img;
    const std::string second = fault == "gourl-first" ? img : go;
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ad>\n  <!-- this week's banner -->\n"
           "  <id>1</id>\n  " +
           first + "\n  " + second + "\n</ad>\n";
}

} // namespace

void addContentSite(Testbed& tb) {
    Scene& scene = tb.scene();
    if (scene.get("content.down") == "1")
        return;
    const auto banner = std::make_shared<const std::string>(bannerPng());
    tb.addServer(
        "content", scene.getInt("content.port", 8081), [&scene, banner](const Request& req) {
            const std::string origin = OriginOf(scene, "content", req);
            const std::string fault = scene.get("content.fault");
            std::string path;
            if (auto faulted = HostFault(fault, origin, req, &path))
                return *faulted;
            if (path == "/pcgg/")
                return Response::text(
                    adDescription(fault, origin, scene.get("content.gourl", origin + "/promo/")),
                    "text/xml; charset=utf-8");
            if (path == "/banner.png" && fault == "notpng")
                return Response::text("<html><body>No picture here</body></html>", "image/png");
            if (path == "/banner.png") {
                Response r = Response::text(*banner, "image/png");
                if (fault == "banner-drip")
                    r.dripMs = 5000;
                return r;
            }
            if (const auto it = pages().find(path); it != pages().end())
                return Response::html("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                                      it->second + "</title></head><body><h1>" + it->second +
                                      "</h1><p>Korvan content host, " + it->first +
                                      "</p></body></html>");
            return Response::html("<html><body>Not found</body></html>", 404);
        });
}

} // namespace testbed
