#pragma once

// A raw HTTP server on 127.0.0.1 for wire tests. It keeps every request
// exactly as it arrived (head, then as many body bytes as Content-Length
// says; chunked bodies are not understood) and answers from a script: whole answers, answers sent
// slowly, cut short, or not at all. One thread accepts, one thread serves each connection; stop()
// (or the destructor) ends them all, held ones included.

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace korvan::test {

class CaptureServer {
public:
    struct Reply {
        enum class Then {
            KeepOpen, // wait for the next request on the connection
            Close,    // close the connection
            Hold,     // say nothing more and keep the connection until stopped
        };
        QByteArray bytes;           // the answer as it goes on the wire
        qsizetype sendOnly = -1;    // send only this many bytes of it (-1: all)
        int chunkBytes = 0;         // > 0: send it in pieces of this size ...
        int pauseMs = 0;            // ... with this pause before each piece
        Then then = Then::KeepOpen; // afterwards
        // Then this many filler bytes (fillUnit over and over; -1: without
        // end), made as they go out so that none is held, in pieces of
        // about fillChunk bytes with fillPauseMs before each: a body larger
        // than any memory, one that drips, or header lines without end.
        qint64 fill = 0;
        QByteArray fillUnit = "x";
        int fillChunk = 64 * 1024;
        int fillPauseMs = 0;
    };

    // The whole answer; the connection stays open for the next request
    // unless the answer has no Content-Length or says "Connection: close".
    static Reply Answer(const QByteArray& raw);
    // As Answer, in pieces of chunkBytes with pauseMs before each.
    static Reply Slowly(const QByteArray& raw, int chunkBytes, int pauseMs);
    // The first `bytes` bytes of the answer, then the connection is closed.
    static Reply CutAfter(const QByteArray& raw, qsizetype bytes);
    // The first `bytes` bytes of the answer, then silence on an open socket.
    static Reply StallAfter(const QByteArray& raw, qsizetype bytes);
    // Reads the request and never answers.
    static Reply NeverAnswer();
    // head (status line and headers, with the blank line), then `bytes`
    // filler bytes at full speed (-1: without end); the connection closes
    // after a finite body.
    static Reply Flood(const QByteArray& head, qint64 bytes);
    // head, then one filler byte every pauseMs, without end.
    static Reply Drip(const QByteArray& head, int pauseMs);

    // statusLine, the extra header lines, Content-Length, a blank line, body.
    static QByteArray Response(const QByteArray& statusLine, const QByteArray& body = {},
                               const QList<QByteArray>& headers = {});

    CaptureServer() = default;
    ~CaptureServer();
    CaptureServer(const CaptureServer&) = delete;
    CaptureServer& operator=(const CaptureServer&) = delete;

    // Listens on an ephemeral port of 127.0.0.1; false with *error set when
    // it cannot.
    bool start(QString* error);
    void stop();

    quint16 port() const { return port_; }
    // "127.0.0.1:port", as a URL and the Host header write it.
    QByteArray authority() const;
    // "http://127.0.0.1:port" + path.
    QString url(const QString& path) const;

    // Answers are used in the order requests arrive, on any connection. A
    // request with no answer left gets "HTTP/1.1 500 No scripted reply".
    void enqueue(const Reply& reply);
    // Every request so far, byte for byte, in the order they arrived.
    QList<QByteArray> requests() const;
    int connections() const { return connections_; }

private:
    void acceptLoop();
    void serve(int fd);
    // Waits up to ms (-1: no limit) for `events` on fd (-1: none, a pause);
    // false when stopping or when the time ran out.
    bool waitFor(int fd, short events, int ms) const;
    bool readRequest(int fd, QByteArray& buffer, QByteArray* request) const;
    bool send(int fd, const Reply& reply) const;
    bool sendPart(int fd, const QByteArray& part, int pauseMs) const;

    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::deque<Reply> replies_;
    QList<QByteArray> requests_;
    std::vector<std::thread> connectionThreads_;
};

} // namespace korvan::test
