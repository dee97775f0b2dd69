#include "Testbed.h"

namespace testbed {

// The well-known public site the client uses to find out whether it is
// online. Its home page is what a signed-on subscriber sees.
void addProbeSite(Testbed& tb) {
    const int port = tb.scene().getInt("probe.port", 8080);
    tb.addServer("probe", port, [](const Request& req) {
        if (req.path == "/" || req.path.empty())
            return Response::html("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                  "<title>Probe home</title></head><body><h1>Welcome</h1>"
                                  "<p>The public internet is reachable.</p></body></html>");
        return Response::html("<html><body>Not found</body></html>", 404);
    });
}

} // namespace testbed
