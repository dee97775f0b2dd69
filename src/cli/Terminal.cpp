#include "cli/Terminal.h"

#include "core/SecretWipe.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace korvan::cli {

namespace {

volatile std::sig_atomic_t g_stop = 0;
int g_pair[2] = {-1, -1};

void onSignal(int) {
    g_stop = 1;
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pair[0], &b, 1);
}

QSocketNotifier* g_notifier = nullptr;

// Reads bytes up to a line end from fd; false when the input ended first.
// With a stop signal, a stop arriving while it waits raises StopRequested.
// The line may be a password: room for any sensible one is made at once, so
// that growing never leaves a copy of its start in a freed block.
bool readLine(int fd, QByteArray* line, const StopSignal* stop) {
    line->clear();
    line->reserve(1024);
    for (;;) {
        if (stop) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop->Fd(), POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (stop->Requested())
                throw StopRequested();
        }
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return !line->isEmpty();
        if (c == '\n')
            break;
        line->append(c);
    }
    if (line->endsWith('\r'))
        line->chop(1);
    return true;
}

} // namespace

StopSignal::StopSignal() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pair) != 0)
        return;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

StopSignal::~StopSignal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    delete g_notifier;
    g_notifier = nullptr;
}

bool StopSignal::Requested() const {
    return g_stop != 0;
}

void StopSignal::Clear() {
    char buffer[16];
    while (::read(g_pair[1], buffer, sizeof buffer) > 0) {
    }
    g_stop = 0;
}

int StopSignal::Fd() const {
    return g_pair[1];
}

void StopSignal::OnSignal(std::function<void()> handler) {
    delete g_notifier;
    g_notifier = new QSocketNotifier(g_pair[1], QSocketNotifier::Read);
    QObject::connect(g_notifier, &QSocketNotifier::activated, g_notifier,
                     [handler = std::move(handler)] { handler(); });
}

std::optional<QString> ReadStdinLine() {
    QByteArray line;
    const auto wipe = qScopeGuard([&] { WipeSecret(line); });
    if (!readLine(STDIN_FILENO, &line, nullptr))
        return std::nullopt;
    return QString::fromUtf8(line);
}

std::optional<QString> PromptPassword(const QString& prompt, const StopSignal& stop) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    termios saved{};
    if (::tcgetattr(tty, &saved) != 0) {
        ::close(tty);
        return std::nullopt;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // Echo goes off before the prompt shows, so nothing typed after it is
    // ever echoed.
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    const QByteArray text = prompt.toUtf8();
    [[maybe_unused]] const ssize_t w = ::write(tty, text.constData(), text.size());
    QByteArray line;
    const auto wipe = qScopeGuard([&] { WipeSecret(line); });
    bool got = false;
    try {
        got = readLine(tty, &line, &stop);
    } catch (...) {
        ::tcsetattr(tty, TCSAFLUSH, &saved);
        [[maybe_unused]] const ssize_t nl = ::write(tty, "\n", 1);
        ::close(tty);
        throw;
    }
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    if (!got)
        throw KorvanError(QStringLiteral("no password typed"));
    return QString::fromUtf8(line);
}

} // namespace korvan::cli
