#pragma once

#include "HttpServer.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testbed {

// The scene of one run: plain key/value settings from a small INI-style file
// and from --set key=value arguments (later ones win). Sites read what they
// need, e.g. "probe.port" or "portal.account".
class Scene {
public:
    bool loadFile(const std::string& path, std::string* error);
    bool set(const std::string& assignment, std::string* error);
    std::string get(const std::string& key, const std::string& fallback = {}) const;
    int getInt(const std::string& key, int fallback) const;
    void put(const std::string& key, const std::string& value);

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

// Every request, in arrival order, as raw bytes: <dir>/NNNNNN-<site>-<port>.req,
// plus one summary line per request in <dir>/journal.log
// ("NNNNNN site port METHOD target"). Tests read these to assert what the
// client put on the wire.
class Journal {
public:
    explicit Journal(std::string directory);
    void record(const std::string& site, const Request& request);
    bool enabled() const { return !directory_.empty(); }

private:
    std::string directory_;
    std::mutex mutex_;
    std::atomic<int> counter_{0};
};

class Testbed {
public:
    Testbed(Scene& scene, Journal& journal) : scene_(scene), journal_(journal) {}

    // Adds a server; every request it receives is journaled under `site`.
    // The scene key "server.deadline_ms" (10000) is the time each request
    // has to arrive whole, and its answer to leave.
    HttpServer& addServer(const std::string& site, int port, Handler handler);
    bool startAll(std::string* error);
    void stopAll();

    Scene& scene() { return scene_; }
    Journal& journal() { return journal_; }

private:
    Scene& scene_;
    Journal& journal_;
    std::vector<std::unique_ptr<HttpServer>> servers_;
};

// The sites; each reads its ports and behaviour from the scene.
void addProbeSite(Testbed& testbed);
// False (with the reason) when the portal's certificates cannot be set up.
bool addPortalSite(Testbed& testbed, std::string* error);
// Whether the subscriber is signed on at the portal; ends a session that
// outlived "portal.session_s".
bool PortalSignedOn(Scene& scene);
// Milliseconds on a clock that setting the system time does not move.
long long SteadyMs();
// The maker's hosts: content (ad description, banner, content pages),
// service (usage report, microblog link, feedback) and update (update info,
// the offered program file and its signed statement).
void addContentSite(Testbed& testbed);
void addServiceSite(Testbed& testbed);
// False (with the reason) when the offer or the signing key cannot be set up.
bool addUpdateSite(Testbed& testbed, std::string* error);

// The portal's pages for the browser's own tests (PortalTestPages.cpp), on its
// HTTP port; nullopt when the request is for none of them. logonAction is
// where their logon form posts.
std::optional<Response> PortalTestPage(const Request& request, const std::string& logonAction);

// Helpers the sites share.
// The value of a field of an x-www-form-urlencoded body or query, decoded;
// empty when there is none.
std::string FormField(const std::string& body, const std::string& name);
std::string HtmlEscape(const std::string& text); // also fit for XML text and attributes
// "http://<host>:<port>" of the server that took the request; the host comes
// from the scene key "<site>.host" (127.0.0.1).
std::string OriginOf(const Scene& scene, const std::string& site, const Request& request);
// The faults the maker's hosts share, named by `fault`:
//   500       every answer is 500
//   redirect  302 to the same target under /moved, which the host then serves
//             as usual: a client that followed redirects would succeed there,
//             so tests can tell that it did not
//   hang      the request is taken and never answered
// Returns the answer when the fault decides it. *path is the request's path
// with a leading /moved taken off; a moved request is never faulted again.
std::optional<Response> HostFault(const std::string& fault, const std::string& origin,
                                  const Request& request, std::string* path);

} // namespace testbed
