/*
 * Serves scripted HTTP answers over plain sockets and records what clients send. The static
 * builders describe an answer as a Reply; enqueue() queues it, and the thread serving a connection
 * takes the front one for each request it has read whole. The queue, the recorded requests and the
 * list of connection threads are shared under mutex_. Every wait goes through waitFor(), which
 * also watches a pipe that stop() writes to, so idle, stalled and endless connections can all be
 * ended and joined.
 */
#include "support/CaptureServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvan::test {

namespace {

// The value of a header in a raw head, or null when it is not there.
QByteArray headerValue(const QByteArray& head, const QByteArray& name) {
    // Lines are split at the line feed alone; trimmed() takes the carriage return off the value.
    // The start line passes through here too, but what stands before its colon, if it has one,
    // does not match a header name.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QByteArray headOf(const QByteArray& raw) {
    const qsizetype end = raw.indexOf("\r\n\r\n");
    return end < 0 ? raw : raw.left(end);
}

} // namespace

CaptureServer::Reply CaptureServer::Answer(const QByteArray& raw) {
    const QByteArray head = headOf(raw);
    // Without a Content-Length the client can only tell the end of the body by the connection
    // closing.
    const bool closes = headerValue(head, "Content-Length").isNull() ||
                        headerValue(head, "Connection").compare("close", Qt::CaseInsensitive) == 0;
    Reply reply;
    reply.bytes = raw;
    reply.then = closes ? Reply::Then::Close : Reply::Then::KeepOpen;
    return reply;
}

CaptureServer::Reply CaptureServer::Slowly(const QByteArray& raw, int chunkBytes, int pauseMs) {
    Reply reply = Answer(raw);
    reply.chunkBytes = chunkBytes;
    reply.pauseMs = pauseMs;
    return reply;
}

CaptureServer::Reply CaptureServer::CutAfter(const QByteArray& raw, qsizetype bytes) {
    Reply reply;
    reply.bytes = raw;
    reply.sendOnly = bytes;
    reply.then = Reply::Then::Close;
    return reply;
}

CaptureServer::Reply CaptureServer::StallAfter(const QByteArray& raw, qsizetype bytes) {
    Reply reply = CutAfter(raw, bytes);
    reply.then = Reply::Then::Hold;
    return reply;
}

CaptureServer::Reply CaptureServer::NeverAnswer() {
    // A sendOnly of 0 sends nothing, and Hold then keeps the socket open.
    return StallAfter({}, 0);
}

CaptureServer::Reply CaptureServer::Flood(const QByteArray& head, qint64 bytes) {
    Reply reply;
    reply.bytes = head;
    reply.then = Reply::Then::Close;
    // A negative fill never counts down in send(), so the Close above is reached only after a
    // finite one.
    reply.fill = bytes;
    return reply;
}

CaptureServer::Reply CaptureServer::Drip(const QByteArray& head, int pauseMs) {
    Reply reply = Flood(head, -1);
    // With the default one-byte fillUnit this makes each piece a single byte.
    reply.fillChunk = 1;
    reply.fillPauseMs = pauseMs;
    return reply;
}

QByteArray CaptureServer::Response(const QByteArray& statusLine, const QByteArray& body,
                                   const QList<QByteArray>& headers) {
    QByteArray raw = statusLine + "\r\n";
    for (const QByteArray& h : headers)
        raw += h + "\r\n";
    // The length is computed here, so callers leave it out of headers: a body of "abc" gives
    // "Content-Length: 3", an empty one 0.
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    return raw;
}

CaptureServer::~CaptureServer() {
    stop();
}

bool CaptureServer::start(QString* error) {
    // Takes the message from errno before stop(), whose own system calls may change it.
    auto fail = [&](const char* what) {
        *error =
            QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(strerror(errno)));
        stop();
        return false;
    };
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        return fail("pipe");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return fail("socket");
    // The port stays 0, which lets the kernel pick a free one; getsockname() below reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("bind");
    if (::listen(listenFd_, 64) != 0)
        return fail("listen");
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return fail("getsockname");
    port_ = ntohs(addr.sin_port);
    // Started last, so that the thread finds the pipe, the socket and the port already set.
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void CaptureServer::stop() {
    // Never reset, so an object that has been stopped does not serve again.
    stopping_ = true;
    if (stopPipe_[1] >= 0) {
        const char wake = 'x';
        // Never read, so it wakes every wait from now on.
        (void)!::write(stopPipe_[1], &wake, 1);
    }
    // The accepting thread goes first: after this join no new connection thread can be added to
    // the list taken below.
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::vector<std::thread> threads;
    {
        // The list is swapped out under the lock but joined without it, because serve() needs
        // mutex_ to finish a request and would otherwise deadlock with this join.
        std::lock_guard lock(mutex_);
        threads.swap(connectionThreads_);
    }
    for (std::thread& t : threads)
        t.join();
    // Closed only now, since the threads were polling these descriptors until they were joined.
    // The -1 makes a second stop(), such as the destructor's, harmless.
    for (int* fd : {&listenFd_, &stopPipe_[0], &stopPipe_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

QByteArray CaptureServer::authority() const {
    return "127.0.0.1:" + QByteArray::number(port_);
}

QString CaptureServer::url(const QString& path) const {
    return QStringLiteral("http://") + QString::fromLatin1(authority()) + path;
}

void CaptureServer::enqueue(const Reply& reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(reply);
}

QList<QByteArray> CaptureServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool CaptureServer::waitFor(int fd, short events, int ms) const {
    pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {fd, events, 0}};
    // With fd -1 only the pipe is polled, which makes this a pause that stop() can cut short.
    const int ready = ::poll(fds, fd >= 0 ? 2 : 1, ms);
    if (stopping_ || fds[0].revents)
        return false;
    // An error or hang-up on fd counts as ready too; the recv() or send() that follows then
    // reports it.
    return ready > 0;
}

void CaptureServer::acceptLoop() {
    while (!stopping_) {
        if (!waitFor(listenFd_, POLLIN, -1))
            break;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        connectionThreads_.emplace_back([this, fd] { serve(fd); });
    }
}

// Bytes beyond the request stay in buffer for the next call, so a client may send several requests
// without waiting. False means stopping, a closed connection or a read error.
bool CaptureServer::readRequest(int fd, QByteArray& buffer, QByteArray* request) const {
    qsizetype total = -1;
    for (;;) {
        if (total < 0) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            // A missing Content-Length converts to 0. With the blank line at 60 and a length of 5,
            // total is 60 + 4 + 5 = 69.
            if (end >= 0)
                total = end + 4 + headerValue(buffer.left(end), "Content-Length").toLongLong();
        }
        if (total >= 0 && buffer.size() >= total) {
            *request = buffer.left(total);
            buffer.remove(0, total);
            return true;
        }
        if (!waitFor(fd, POLLIN, -1))
            return false;
        char chunk[65536];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, got);
    }
}

bool CaptureServer::sendPart(int fd, const QByteArray& part, int pauseMs) const {
    if (pauseMs > 0)
        waitFor(-1, 0, pauseMs); // returns early when stopping
    // The pause returns false when its time runs out as well, so stopping is checked on its own.
    if (stopping_)
        return false;
    for (qsizetype sent = 0; sent < part.size();) {
        // A client that stops reading must not keep stop() waiting.
        if (!waitFor(fd, POLLOUT, -1))
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a
        // SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, part.constData() + sent, part.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

bool CaptureServer::send(int fd, const Reply& reply) const {
    const QByteArray bytes = reply.sendOnly < 0 ? reply.bytes : reply.bytes.left(reply.sendOnly);
    // Ten bytes with chunkBytes 4 go out as 4, 4 and 2. For an empty answer piece is 0, but the
    // loop does not run.
    const qsizetype piece = reply.chunkBytes > 0 ? reply.chunkBytes : bytes.size();
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        if (!sendPart(fd, bytes.mid(at, piece), reply.pauseMs))
            return false;
    }
    // Whole units only: a 3-byte unit with fillChunk 10 gives 9 bytes. The inner max avoids a
    // division by zero, the outer one keeps at least one unit.
    const QByteArray filler = reply.fillUnit.repeated(
        std::max<qsizetype>(1, reply.fillChunk / std::max<qsizetype>(1, reply.fillUnit.size())));
    // A fill of 100000 with the default chunk goes out as 65536 and 34464 bytes; -1 goes on until
    // a send fails or the server stops.
    for (qint64 left = reply.fill; left != 0;) {
        const qint64 n = left < 0 ? filler.size() : std::min<qint64>(left, filler.size());
        if (!sendPart(fd, filler.left(n), reply.fillPauseMs))
            return false;
        if (left > 0)
            left -= n;
    }
    return true;
}

void CaptureServer::serve(int fd) {
    QByteArray buffer;
    QByteArray request;
    while (readRequest(fd, buffer, &request)) {
        Reply reply;
        {
            // The request is recorded and its answer taken under one lock, so the two orders match
            // across connections. A client that has its answer will find its request in
            // requests().
            std::lock_guard lock(mutex_);
            requests_.append(request);
            if (replies_.empty()) {
                // This answer carries a Content-Length of 0, so the connection stays open.
                reply = Answer(Response("HTTP/1.1 500 No scripted reply"));
            } else {
                reply = replies_.front();
                replies_.pop_front();
            }
        }
        if (!send(fd, reply) || reply.then == Reply::Then::Close)
            break;
        if (reply.then == Reply::Then::Hold) {
            // Until stopped, or until the client gives up and closes.
            char sink[4096];
            // Whatever the client still sends is read and dropped, so that its closing is noticed.
            while (waitFor(fd, POLLIN, -1) && ::recv(fd, sink, sizeof sink, 0) > 0) {
            }
            break;
        }
    }
    ::close(fd);
}

} // namespace korvan::test
