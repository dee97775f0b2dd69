#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using ssl_ctx_st_ptr = struct ssl_ctx_st*;

namespace testbed {

// One request as it arrived: the raw bytes (journaled as they are) and the
// parts the handlers need. Headers keep their order and spelling.
struct Request {
    std::string raw;
    std::string method;
    std::string target; // as on the request line: path and query, undecoded
    std::string path;   // target without the query
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int localPort = 0;
    bool tls = false;
    // Waits this many milliseconds, or less when the server stops meanwhile;
    // false then (the handler should give up). Handlers wait only this way,
    // so that stopping the server never waits on them.
    std::function<bool(int ms)> wait;

    // First header of that name (case-insensitive), or empty.
    std::string header(const std::string& name) const;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int delayMs = 0;          // wait before answering (slow servers)
    bool dropConnection = false; // close without answering (broken servers)
    // Keep the connection open and never answer, until the peer or the server
    // goes away (a host that accepts and then hangs).
    bool hang = false;
    // Send only this many body bytes, though the header announces the whole
    // body, then close (a transfer that breaks off).
    std::optional<size_t> cutBodyAt;
    // > 0: the head at once, then the body one byte at a time with this
    // pause before each, for as long as it takes (a server that drips);
    // only the server stopping or the peer leaving ends it.
    int dripMs = 0;

    static Response html(std::string body, int status = 200);
    static Response text(std::string body, std::string contentType = "text/plain; charset=utf-8");
    static Response redirect(const std::string& location, int status = 302);
    static Response dropped(); // closed without an answer
};

using Handler = std::function<Response(const Request&)>;
using Observer = std::function<void(const Request&)>;

// A deliberately small HTTP/1.1 server on 127.0.0.1 only: one thread per
// connection, one request per connection ("Connection: close"). Small enough
// that every byte on the wire is visible to the journal, which is what the
// client's wire tests rely on. With a certificate it speaks TLS (OpenSSL).
//
// Each request has one deadline for arriving whole (handshake, head and
// body) and one for its answer to be sent; a body larger than
// kMaxBodyBytes is refused with 413 unread. stop() refuses new connections,
// breaks off the ones in flight (their waits end, their sockets are shut)
// and returns once every connection's thread has finished, so no handler
// outlives the server.
class HttpServer {
public:
    static constexpr size_t kMaxHeadBytes = 1u << 20;
    static constexpr size_t kMaxBodyBytes = 8u << 20;

    HttpServer(std::string name, int port, Handler handler, Observer observer);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Loads a PEM certificate chain and key; call before start().
    bool enableTls(const std::string& certChainFile, const std::string& keyFile, std::string* error);
    // The time a request has to arrive whole, and its answer to leave
    // (10 s each unless set); call before start().
    void setDeadline(std::chrono::milliseconds deadline) { deadline_ = deadline; }
    bool start(std::string* error);
    void stop();
    int port() const { return port_; }
    const std::string& name() const { return name_; }

private:
    struct Connection {
        int fd = -1; // -1 once closed; guarded by connectionsMutex_
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serve(Connection* connection);
    void holdUntilClosed(int fd);
    // Waits ms, or less when the server stops; false when it stopped.
    bool waitUnlessStopping(int ms);
    void joinFinished();

    std::string name_;
    int port_;
    Handler handler_;
    Observer observer_;
    ssl_ctx_st_ptr ssl_ = nullptr;
    std::chrono::milliseconds deadline_{10000};
    int listenFd_ = -1;
    std::atomic<bool> running_{false};
    std::thread acceptThread_;
    std::mutex connectionsMutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::mutex stopMutex_;
    std::condition_variable stopped_;
};

} // namespace testbed
