#include "Testbed.h"

namespace testbed {

// The well-known public site the client uses to find out whether it is
// online. Its home page is what a signed-on subscriber sees; until then the
// portal intercepts it and sends the browser to the portal's logon page.
void addProbeSite(Testbed& tb) {
    Scene& scene = tb.scene();
    const int port = scene.getInt("probe.port", 8080);
    tb.addServer("probe", port, [&scene](const Request& req) {
        if (const int delay = scene.getInt("probe.delay_ms", 0); delay > 0 && !req.wait(delay))
            return Response::dropped();
        const bool signedOn = scene.get("portal.state.signed_on") == "1";
        // PortalSignedOn also ends a session past portal.session_s.
        if (!signedOn || !PortalSignedOn(scene) || scene.get("portal.keep_intercepting") == "1")
            return Response::redirect("http://" + scene.get("portal.host", "127.0.0.1") + ":" +
                                      std::to_string(scene.getInt("portal.http_port", 8001)) +
                                      "/showlogin.do?" +
                                      scene.get("portal.logon_query", "wlanuserip=127.0.0.1"));
        if (req.path == "/" || req.path.empty())
            return Response::html("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                  "<title>Probe home</title></head><body><h1>Welcome</h1>"
                                  "<p>The public internet is reachable.</p></body></html>");
        return Response::html("<html><body>Not found</body></html>", 404);
    });
}

} // namespace testbed
