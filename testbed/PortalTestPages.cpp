// Pages the real portal does not have, served beside it on its HTTP port for
// the tests of the client's portal browser:
//
//   /test/visibility     reports, in its title, document.visibilityState, how
//                        often a 10 ms timer ran in the last second and how
//                        long the page has run: "visible 97 1510". A hidden
//                        page's timers run about once a second.
//   /test/hostile?trick=NAME   a logon form whose page lies to whoever drives
//                        it (the tricks below); the DOM under the lies is the
//                        same for every trick
//   /test/huge?mb=N      a body of N MiB of text (100 by default)

#include "Testbed.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace testbed {

namespace {

Response visibilityPage() {
    return Response::html(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>measuring</title></head>"
        "<body><p>visibility</p><script>"
        "var start=performance.now(),ticks=[];"
        "function tick(){var now=performance.now();ticks.push(now);"
        "while(ticks[0]<now-1000)ticks.shift();"
        "document.title=document.visibilityState+' '+ticks.length+' '+Math.round(now-start);"
        "setTimeout(tick,10);}"
        "tick();</script></body></html>");
}

// What each trick does to the page's own script world before its body is
// parsed (script) or adds to its markup (markup).
struct Trick {
    const char* script;
    const char* markup;
};

const std::map<std::string, Trick>& tricks() {
    static const std::map<std::string, Trick> all = {
        {"none", {"", ""}},
        // Every lookup finds the decoy outside the form.
        {"getElementById",
         {"document.getElementById=function(){return document.querySelector('#decoy');};", ""}},
        // Submitting, clicking and setting values do nothing.
        {"prototypes",
         {"HTMLFormElement.prototype.submit=function(){};"
          "HTMLElement.prototype.click=function(){};"
          "Object.defineProperty(HTMLInputElement.prototype,'value',"
          "{get:function(){return '';},set:function(){}});",
          ""}},
        // instanceof says input for everything and form for nothing.
        {"instanceof",
         {"Object.defineProperty(HTMLInputElement,Symbol.hasInstance,"
          "{value:function(){return true;}});"
          "Object.defineProperty(HTMLFormElement,Symbol.hasInstance,"
          "{value:function(){return false;}});",
          ""}},
        // The body claims the logon succeeded.
        {"innerTextLies",
         {"Object.defineProperty(HTMLElement.prototype,'innerText',"
          "{get:function(){return '用户登录成功';}});",
          ""}},
        // Reading innerText never comes back (a minute, so that a renderer
        // caught in it does not spin for the rest of the run).
        {"innerTextHangs",
         {"Object.defineProperty(HTMLElement.prototype,'innerText',"
          "{get:function(){var t=Date.now();while(Date.now()-t<60000){}return '';}});",
          ""}},
        // Named elements shadow the document's own members in the page's
        // script world: document.getElementById and document.body become
        // pictures there.
        {"names", {"", "<img name=\"getElementById\" alt=\"\"><img name=\"body\" alt=\"\">"}},
        // The page's own handler of the agree button keeps the page busy for
        // a minute.
        {"clickHangs",
         {"window.onAgree=function(){var t=Date.now();while(Date.now()-t<60000){}};", ""}},
    };
    return all;
}

Response hostilePage(const std::string& formAction, const std::string& trickName) {
    const auto it = tricks().find(trickName);
    if (it == tricks().end())
        return Response::html("<html><body>unknown trick</body></html>", 404);
    return Response::html(
        std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>hostile</title>"
                    "<script>window.onAgree=function(b){b.textContent='已同意';};") +
        it->second.script +
        "</script></head><body><p>这是一个不可信的页面</p>"
        "<form id=\"staticForm\" method=\"post\" accept-charset=\"utf-8\" action=\"" +
        HtmlEscape(formAction) +
        "\"><input id=\"username\" name=\"username\">"
        "<input id=\"password\" name=\"password\" type=\"password\"></form>"
        "<div id=\"box\">box</div>"
        "<button id=\"agree\" onclick=\"onAgree(this)\">同意</button>"
        "<input id=\"decoy\" name=\"decoy\" type=\"hidden\">" +
        it->second.markup + "</body></html>");
}

Response hugePage(const std::string& query) {
    int mb = 100;
    if (const std::string v = FormField(query, "mb"); !v.empty())
        mb = std::clamp(std::atoi(v.c_str()), 1, 1024);
    // The body is not rendered, so the engine does not lay out the text (it
    // would take minutes), yet innerText of a body that is not rendered is
    // all of its text.
    std::string body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>huge</title>"
                       "</head><body style=\"display:none\">开头";
    const std::string line(99, 'x');
    const size_t target = static_cast<size_t>(mb) * 1024 * 1024;
    body.reserve(target + 100);
    while (body.size() < target)
        body += line + '\n';
    body += "</body></html>";
    return Response::html(std::move(body));
}

} // namespace

std::optional<Response> PortalTestPage(const Request& req, const std::string& logonAction) {
    if (req.path == "/test/visibility")
        return visibilityPage();
    if (req.path == "/test/hostile")
        return hostilePage(logonAction, FormField(req.query, "trick"));
    if (req.path == "/test/huge")
        return hugePage(req.query);
    return std::nullopt;
}

} // namespace testbed
