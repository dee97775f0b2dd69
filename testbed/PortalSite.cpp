// The operator's captive portal: the logon page on HTTP 8001, the mobile
// logon page, the disclaimer and the new-user page on HTTPS 8443, and the
// page's own logoutImpl(). One subscriber at a time, as the portal sees one
// client address; whether it is signed on lives in the scene
// ("portal.state.signed_on"), where the probe site reads it through
// PortalSignedOn.
//
// POST /testbed/end-session on the HTTP port ends the session at once, as
// the operator's portal does on its own; it answers "ended" or "none".
// "portal.state.session_ends" counts the sessions ended either way.
//
// Scene keys:
//   portal.host              address in the page links (127.0.0.1)
//   portal.http_port/https_port   8001 / 8443
//   portal.user.N.password   account N's password, percent-encoded
//   portal.user.N.class      A (signed on at the mobile page) or B (submitto,
//                            disclaimer, new-user page)
//   portal.down = 1          no portal at all (connections refused)
//   portal.delay_ms          every portal answer is this late
//   portal.keep_intercepting = 1   the probe stays intercepted after sign-on
//   portal.logon_query       the query of the logon page address the probe is
//                            sent to (wlanuserip=127.0.0.1), as it goes on
//                            the wire: percent-escapes stay as written
//   portal.session_s         a session ends this many seconds after sign-on,
//                            as an operator's idle time-out or daily cut-off
//                            ends it (0 or unset: it lasts)
//   portal.username_kind     element kind for "username" (input, div)
//   portal.no_logout = 1     pages without logoutImpl()
//   portal.cert/portal.key   PEM files; else a test CA is made in portal.tls_dir

#include "PortalTls.h"
#include "Testbed.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testbed {

namespace {

std::string percentDecode(const std::string& s, bool plusIsSpace) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+' && plusIsSpace) {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

void endSession(Scene& scene) {
    scene.put("portal.state.signed_on", "0");
    scene.put("portal.state.pending", "");
    scene.put("portal.state.session_ends",
              std::to_string(scene.getInt("portal.state.session_ends", 0) + 1));
}

struct Portal {
    Scene& scene;
    std::string host;
    int httpPort, httpsPort;

    std::string logonUrl() const {
        return "http://" + host + ":" + std::to_string(httpPort) + "/showlogin.do";
    }
    std::string loginAction() const {
        return "http://" + host + ":" + std::to_string(httpPort) + "/login.do";
    }
    std::string secure(const std::string& path) const {
        return "https://" + host + ":" + std::to_string(httpsPort) + path;
    }
    bool signedOn() const { return PortalSignedOn(scene); }
    void signOn() {
        scene.put("portal.state.signed_on", "1");
        scene.put("portal.state.signed_on_at", std::to_string(SteadyMs()));
    }

    std::string page(const std::string& title, const std::string& body, bool logout = true) const {
        std::string script;
        if (logout && scene.get("portal.no_logout") != "1")
            script = "<script>function logoutImpl(){location.href=location.origin+'/logout.do';}"
                     "</script>";
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title>" +
               script + "</head><body>" + body + "</body></html>";
    }

    Response logonPage(const Request& req) const {
        if (signedOn())
            return Response::html(page("KARU", "<h1>用户登录成功</h1><p>您已在线。</p>"));
        const bool failed = req.query.find("error=1") != std::string::npos;
        const std::string kind = scene.get("portal.username_kind", "input");
        const std::string user = kind == "input"
                                     ? "<input id=\"username\" name=\"username\" maxlength=\"20\">"
                                     : "<" + kind + " id=\"username\"></" + kind + ">";
        return Response::html(
            page("KARU", std::string(failed ? "<p class=\"error\">用户名或密码错误</p>" : "") +
                             "<form id=\"staticForm\" method=\"post\" accept-charset=\"utf-8\" "
                             "action=\"" +
                             loginAction() + "\">" + "手机号码：" + user +
                             " 密码：<input id=\"password\" name=\"password\" type=\"password\">"
                             "<input type=\"submit\" value=\"登录\"></form>"));
    }

    Response login(const Request& req) {
        const std::string number = FormField(req.body, "username");
        const std::string given = FormField(req.body, "password");
        const std::string key = "portal.user." + number;
        const std::string password = percentDecode(scene.get(key + ".password"), false);
        const bool known = !number.empty() && !scene.get(key + ".class").empty();
        if (!known || given != password)
            return Response::redirect(logonUrl() + "?error=1");
        scene.put("portal.state.pending", number);
        return Response::redirect(secure("//mobilelogin.do"));
    }

    Response mobilePage() {
        const std::string number = scene.get("portal.state.pending");
        const std::string cls = scene.get("portal.user." + number + ".class");
        if (signedOn() || cls == "A") {
            signOn();
            return Response::html(page("KARU", "<h1>" + HtmlEscape(number) +
                                                   "，用户登录成功</h1><p>祝您上网愉快。</p>"));
        }
        if (cls == "B")
            return Response::html(
                page("KARU", "<p>首次使用请确认服务条款。</p><button id=\"submitto\" "
                             "onclick=\"location.href='" +
                                 secure("/newwlan/pc/disclaimer.jsp") + "'\">下一步</button>"));
        return Response::redirect(logonUrl());
    }

    Response handle(const Request& req) {
        if (const int delay = scene.getInt("portal.delay_ms", 0); delay > 0 && !req.wait(delay))
            return Response::dropped();
        const bool tls = req.localPort == httpsPort;
        if (!tls && req.path == "/showlogin.do")
            return logonPage(req);
        if (!tls && req.path == "/login.do" && req.method == "POST")
            return login(req);
        if (!tls)
            if (std::optional<Response> testPage = PortalTestPage(req, loginAction()))
                return *testPage;
        if (!tls && req.path == "/testbed/end-session" && req.method == "POST") {
            const bool had = signedOn();
            if (had)
                endSession(scene);
            return Response::html(had ? "ended" : "none");
        }
        if (req.path == "/logout.do") {
            scene.put("portal.state.signed_on", "0");
            scene.put("portal.state.pending", "");
            scene.put("portal.state.logouts",
                      std::to_string(scene.getInt("portal.state.logouts", 0) + 1));
            return Response::html(page("KARU", "<p>您已下线。</p>", false));
        }
        if (tls && req.path == "//mobilelogin.do")
            return mobilePage();
        if (tls && req.path == "/newwlan/pc/disclaimer.jsp")
            return Response::html(page("KARU",
                                       "<p>免责声明……</p><a id=\"agree\" href=\"" +
                                           secure("//NewUserLogin") + "\">同意</a>",
                                       false));
        if (tls && req.path == "//NewUserLogin") {
            signOn();
            return Response::html(page("KARU", "<h1>欢迎使用KARU</h1>", false));
        }
        return Response::html("<html><body>Not found</body></html>", 404);
    }
};

} // namespace

std::string FormField(const std::string& body, const std::string& name) {
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && percentDecode(pair.substr(0, eq), true) == name)
            return percentDecode(pair.substr(eq + 1), true);
        start = end + 1;
    }
    return {};
}

bool PortalSignedOn(Scene& scene) {
    if (scene.get("portal.state.signed_on") != "1")
        return false;
    const int sessionS = scene.getInt("portal.session_s", 0);
    if (sessionS <= 0)
        return true;
    // A session set up by the scene itself starts with the first look.
    const std::string at = scene.get("portal.state.signed_on_at");
    if (at.empty()) {
        scene.put("portal.state.signed_on_at", std::to_string(SteadyMs()));
        return true;
    }
    if (SteadyMs() - std::stoll(at) < static_cast<long long>(sessionS) * 1000)
        return true;
    endSession(scene);
    return false;
}

bool addPortalSite(Testbed& tb, std::string* error) {
    Scene& scene = tb.scene();
    if (scene.get("portal.down") == "1")
        return true;
    auto portal = std::make_shared<Portal>(Portal{scene, scene.get("portal.host", "127.0.0.1"),
                                                  scene.getInt("portal.http_port", 8001),
                                                  scene.getInt("portal.https_port", 8443)});
    const Handler handler = [portal](const Request& req) { return portal->handle(req); };
    tb.addServer("portal", portal->httpPort, handler);
    HttpServer& https = tb.addServer("portal", portal->httpsPort, handler);

    PortalTlsFiles files{scene.get("portal.cert"), scene.get("portal.key")};
    if (files.chain.empty()) {
        std::string dir = scene.get("portal.tls_dir");
        if (dir.empty()) {
            // A folder of our own, made with a name nobody could have taken
            // (or planted a link under) before.
            const char* tmp = std::getenv("TMPDIR");
            std::string folder =
                std::string(tmp && *tmp ? tmp : "/tmp") + "/karu-testbed-tls-XXXXXX";
            if (!::mkdtemp(folder.data())) {
                *error = "cannot make a folder for the portal's certificates: " +
                         std::string(std::strerror(errno));
                return false;
            }
            dir = folder;
        }
        if (!MakePortalTls(dir, portal->host, &files, error))
            return false;
        std::fprintf(stderr, "karu-testbed: portal certificates in %s\n", dir.c_str());
    }
    return https.enableTls(files.chain, files.key, error);
}

} // namespace testbed
