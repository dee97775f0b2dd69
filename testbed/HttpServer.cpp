#include "HttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testbed {

namespace {

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 413:
        return "Payload Too Large";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

using Clock = std::chrono::steady_clock;

// Plain or TLS byte stream over one accepted (non-blocking) socket. Every
// operation waits for the socket only until the deadline it is given, and
// ends early when the socket is shut down (the server stopping).
class Stream {
public:
    Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    bool handshake(Clock::time_point deadline) {
        for (;;) {
            const int r = SSL_accept(ssl_);
            if (r == 1)
                return true;
            if (!waitAfter(SSL_get_error(ssl_, r), deadline))
                return false;
        }
    }
    // Bytes read, 0 at the end of the stream, -1 on failure or past the deadline.
    ssize_t read(char* buf, size_t n, Clock::time_point deadline) {
        for (;;) {
            if (ssl_) {
                const int r = SSL_read(ssl_, buf, static_cast<int>(n));
                if (r > 0)
                    return r;
                const int error = SSL_get_error(ssl_, r);
                if (error == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (!waitAfter(error, deadline))
                    return -1;
                continue;
            }
            const ssize_t r = ::recv(fd_, buf, n, 0);
            if (r >= 0)
                return r;
            if (errno != EAGAIN && errno != EINTR)
                return -1;
            if (errno == EAGAIN && !waitFor(POLLIN, deadline))
                return -1;
        }
    }
    bool writeAll(const std::string& data, Clock::time_point deadline) {
        size_t off = 0;
        while (off < data.size()) {
            if (ssl_) {
                const int w =
                    SSL_write(ssl_, data.data() + off, static_cast<int>(data.size() - off));
                if (w > 0)
                    off += static_cast<size_t>(w);
                else if (!waitAfter(SSL_get_error(ssl_, w), deadline))
                    return false;
                continue;
            }
            const ssize_t w = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (w >= 0)
                off += static_cast<size_t>(w);
            else if (errno != EINTR && (errno != EAGAIN || !waitFor(POLLOUT, deadline)))
                return false;
        }
        return true;
    }

private:
    bool waitFor(short events, Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd pfd{fd_, events, 0};
        int ready;
        do
            ready = ::poll(&pfd, 1, static_cast<int>(left));
        while (ready < 0 && errno == EINTR);
        return ready > 0 && !(pfd.revents & POLLNVAL);
    }
    // After an SSL call that could not finish: waits for what it needs.
    bool waitAfter(int sslError, Clock::time_point deadline) {
        if (sslError == SSL_ERROR_WANT_READ)
            return waitFor(POLLIN, deadline);
        if (sslError == SSL_ERROR_WANT_WRITE)
            return waitFor(POLLOUT, deadline);
        return false;
    }

    int fd_;
    SSL* ssl_;
};

bool parseHead(Request& r, const std::string& head) {
    const size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t sp1 = requestLine.find(' ');
    const size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return false;
    r.method = requestLine.substr(0, sp1);
    r.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : r.target.substr(q + 1);
    size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        r.headers.emplace_back(line.substr(0, colon), value);
    }
    return true;
}

} // namespace

std::string Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0)
            return v;
    return {};
}

Response Response::html(std::string body, int status) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = std::move(body);
    return r;
}

Response Response::text(std::string body, std::string contentType) {
    Response r;
    r.headers = {{"Content-Type", std::move(contentType)}};
    r.body = std::move(body);
    return r;
}

Response Response::redirect(const std::string& location, int status) {
    Response r = html("<html><body>Moved</body></html>", status);
    r.headers.emplace_back("Location", location);
    return r;
}

Response Response::dropped() {
    Response r;
    r.dropConnection = true;
    return r;
}

HttpServer::HttpServer(std::string name, int port, Handler handler, Observer observer)
    : name_(std::move(name)), port_(port), handler_(std::move(handler)),
      observer_(std::move(observer)) {}

HttpServer::~HttpServer() {
    stop();
    if (ssl_)
        SSL_CTX_free(ssl_);
}

bool HttpServer::enableTls(const std::string& certChainFile, const std::string& keyFile,
                           std::string* error) {
    ssl_ = SSL_CTX_new(TLS_server_method());
    if (!ssl_ || SSL_CTX_use_certificate_chain_file(ssl_, certChainFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ssl_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        char buf[256];
        ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
        *error = name_ + ": cannot load TLS certificate " + certChainFile + ": " + buf;
        return false;
    }
    return true;
}

bool HttpServer::start(std::string* error) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    // Loopback only: the testbed must never be reachable from outside.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        *error = name_ + ": cannot listen on 127.0.0.1:" + std::to_string(port_) + ": " +
                 std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    if (port_ == 0) {
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void HttpServer::stop() {
    {
        std::lock_guard lock(stopMutex_);
        if (!running_.exchange(false))
            return;
    }
    // Every connection still open is broken off first, so that nothing is
    // answered from now on and whatever it waits for on its socket ends; new
    // ones are refused (the accept loop looks at running_ under this lock).
    {
        std::lock_guard lock(connectionsMutex_);
        for (const auto& c : connections_)
            if (c->fd >= 0)
                ::shutdown(c->fd, SHUT_RDWR);
    }
    // Then the handlers' waits end.
    stopped_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable())
        acceptThread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    // And all connections are waited for, so no handler runs on after the
    // server (and what its handler refers to) is gone.
    std::list<std::unique_ptr<Connection>> open;
    {
        std::lock_guard lock(connectionsMutex_);
        open.swap(connections_);
    }
    for (const auto& c : open)
        c->thread.join();
}

bool HttpServer::waitUnlessStopping(int ms) {
    std::unique_lock lock(stopMutex_);
    return !stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_; });
}

void HttpServer::joinFinished() {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(connectionsMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& c : finished)
        c->thread.join();
}

void HttpServer::acceptLoop() {
    while (running_) {
        pollfd pfd{listenFd_, POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        joinFinished();
        std::lock_guard lock(connectionsMutex_);
        if (!running_) { // stopping: refused
            ::close(fd);
            break;
        }
        auto connection = std::make_unique<Connection>();
        Connection* c = connection.get();
        c->fd = fd;
        connections_.push_back(std::move(connection));
        c->thread = std::thread([this, c] {
            serve(c);
            c->done = true;
        });
    }
}

void HttpServer::holdUntilClosed(int fd) {
    // Polls in short steps so that stop() is never kept waiting by a hung
    // connection; whatever the peer still sends is read and dropped.
    char buf[4096];
    while (running_) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 100);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

namespace {

// The status line and headers of an answer, with its length and "close".
std::string responseHead(const Response& res) {
    std::string out =
        "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
    for (const auto& [k, v] : res.headers)
        out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

// Content-Length as the request gives it: digits only; nullopt otherwise.
std::optional<size_t> contentLength(const Request& req) {
    const std::string v = req.header("Content-Length");
    if (v.empty())
        return 0;
    if (v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(v);
}

} // namespace

void HttpServer::serve(Connection* connection) {
    const int fd = connection->fd;
    const Clock::time_point arrival = Clock::now() + deadline_;
    SSL* ssl = nullptr;
    bool ok = true;
    if (ssl_) {
        ssl = SSL_new(ssl_);
        SSL_set_fd(ssl, fd);
    }
    Stream stream(fd, ssl);
    if (ssl && !stream.handshake(arrival))
        ok = false;

    Request req;
    req.localPort = port_;
    req.tls = ssl != nullptr;
    req.wait = [this](int ms) { return waitUnlessStopping(ms); };
    std::string& raw = req.raw;
    char buf[8192];
    size_t headEnd = std::string::npos;
    while (ok && (headEnd = raw.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = stream.read(buf, sizeof buf, arrival);
        if (n <= 0 || raw.size() > kMaxHeadBytes) {
            ok = false;
            break;
        }
        raw.append(buf, static_cast<size_t>(n));
    }
    if (ok && parseHead(req, raw.substr(0, headEnd + 2))) {
        const std::optional<size_t> length = contentLength(req);
        std::optional<Response> refusal;
        if (!length)
            refusal = Response::html("<html><body>Bad Content-Length</body></html>", 400);
        else if (*length > kMaxBodyBytes)
            refusal = Response::html("<html><body>Payload Too Large</body></html>", 413);
        if (refusal) {
            stream.writeAll(responseHead(*refusal) + refusal->body, Clock::now() + deadline_);
        } else {
            while (raw.size() < headEnd + 4 + *length) {
                const ssize_t n = stream.read(buf, sizeof buf, arrival);
                if (n <= 0)
                    break;
                raw.append(buf, static_cast<size_t>(n));
            }
            req.body = raw.substr(headEnd + 4);
            if (observer_)
                observer_(req);
            Response res = handler_ ? handler_(req) : Response::html("", 404);
            if (res.delayMs > 0 && !waitUnlessStopping(res.delayMs))
                res.dropConnection = true;
            if (res.hang) {
                holdUntilClosed(fd);
            } else if (res.dripMs > 0 && !res.dropConnection) {
                bool sending = stream.writeAll(responseHead(res), Clock::now() + deadline_);
                for (size_t i = 0; sending && i < res.body.size(); ++i)
                    sending = waitUnlessStopping(res.dripMs) &&
                              stream.writeAll(res.body.substr(i, 1), Clock::now() + deadline_);
            } else if (!res.dropConnection) {
                std::string out = responseHead(res);
                if (req.method != "HEAD")
                    out += res.body.substr(0, res.cutBodyAt.value_or(res.body.size()));
                stream.writeAll(out, Clock::now() + deadline_);
            }
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    std::lock_guard lock(connectionsMutex_);
    ::close(fd);
    connection->fd = -1;
}

} // namespace testbed
