#include "Testbed.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace testbed {

namespace {
std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}
} // namespace

bool Scene::loadFile(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read scene file " + path;
        return false;
    }
    std::string line, section;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            *error = path + ":" + std::to_string(lineNo) + ": expected key=value";
            return false;
        }
        const std::string key = trim(line.substr(0, eq));
        put(section.empty() ? key : section + "." + key, trim(line.substr(eq + 1)));
    }
    return true;
}

bool Scene::set(const std::string& assignment, std::string* error) {
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0) {
        *error = "--set expects key=value, got \"" + assignment + "\"";
        return false;
    }
    put(trim(assignment.substr(0, eq)), trim(assignment.substr(eq + 1)));
    return true;
}

std::string Scene::get(const std::string& key, const std::string& fallback) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

int Scene::getInt(const std::string& key, int fallback) const {
    const std::string v = get(key);
    if (v.empty())
        return fallback;
    try {
        return std::stoi(v);
    } catch (...) {
        return fallback;
    }
}

void Scene::put(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

Journal::Journal(std::string directory) : directory_(std::move(directory)) {
    if (!directory_.empty())
        ::mkdir(directory_.c_str(), 0755);
}

void Journal::record(const std::string& site, const Request& request) {
    if (directory_.empty())
        return;
    std::lock_guard lock(mutex_);
    const int n = ++counter_;
    char seq[16];
    std::snprintf(seq, sizeof seq, "%06d", n);
    const std::string base = directory_ + "/" + seq + "-" + site + "-" +
                             std::to_string(request.localPort);
    std::ofstream(base + ".req", std::ios::binary) << request.raw;
    std::ofstream(directory_ + "/journal.log", std::ios::app)
        << seq << ' ' << site << ' ' << request.localPort << ' ' << request.method << ' '
        << request.target << '\n';
}

HttpServer& Testbed::addServer(const std::string& site, int port, Handler handler) {
    servers_.push_back(std::make_unique<HttpServer>(
        site, port, std::move(handler),
        [this, site](const Request& r) { journal_.record(site, r); }));
    servers_.back()->setDeadline(
        std::chrono::milliseconds(scene_.getInt("server.deadline_ms", 10000)));
    return *servers_.back();
}

bool Testbed::startAll(std::string* error) {
    for (auto& s : servers_) {
        if (!s->start(error))
            return false;
        // The port a site really got (the scene may ask for any free one), for
        // sites that hand out addresses of another: "<site>.state.port".
        if (scene_.get(s->name() + ".state.port").empty())
            scene_.put(s->name() + ".state.port", std::to_string(s->port()));
    }
    return true;
}

void Testbed::stopAll() {
    for (auto& s : servers_)
        s->stop();
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string OriginOf(const Scene& scene, const std::string& site, const Request& request) {
    return "http://" + scene.get(site + ".host", "127.0.0.1") + ":" +
           std::to_string(request.localPort);
}

std::optional<Response> HostFault(const std::string& fault, const std::string& origin,
                                  const Request& request, std::string* path) {
    static const std::string moved = "/moved";
    *path = request.path;
    if (path->rfind(moved + "/", 0) == 0) {
        path->erase(0, moved.size());
        return std::nullopt;
    }
    if (fault == "500")
        return Response::html("<html><body>Internal Server Error</body></html>", 500);
    if (fault == "redirect")
        return Response::redirect(origin + moved + request.target);
    if (fault == "hang") {
        Response r;
        r.hang = true;
        return r;
    }
    return std::nullopt;
}

long long SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace testbed
