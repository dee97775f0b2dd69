#include "core/StartupTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace korvan {

namespace {

double BootTimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// When the process began, in CLOCK_BOOTTIME milliseconds: field 22 of
// /proc/self/stat counts clock ticks since boot; the middle of its tick is
// the best guess. Read with plain system calls: this runs before anything
// else is set up. Negative when it cannot be read.
double ProcessStartMs() {
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    // The command name in parentheses may hold blanks: count from its end.
    const char* p = std::strrchr(buf, ')');
    if (!p)
        return -1;
    ++p; // the blank before field 3
    for (int field = 3; field < 22 && p; ++field)
        p = std::strchr(p + 1, ' ');
    if (!p)
        return -1;
    const double ticks = std::strtod(p + 1, nullptr);
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0)
        return -1;
    return (ticks + 0.5) * 1e3 / double(hz);
}

struct Trace {
    bool on = false;
    double originMs = 0;
    Trace() {
        const char* v = std::getenv("KORVAN_TRACE_STARTUP");
        on = v && std::strcmp(v, "1") == 0;
        if (!on)
            return;
        // A launcher that knows when it started the program may say so
        // (CLOCK_BOOTTIME ms): finer than the kernel's 10 ms ticks.
        const char* origin = std::getenv("KORVAN_TRACE_ORIGIN_MS");
        originMs = origin ? std::strtod(origin, nullptr) : 0;
        if (originMs <= 0)
            originMs = ProcessStartMs();
        if (originMs < 0)
            originMs = BootTimeMs(); // the first line then reads 0
    }
};

const Trace& TheTrace() {
    static const Trace trace;
    return trace;
}

} // namespace

bool StartupTraceOn() {
    return TheTrace().on;
}

void TraceStartup(const char* step) {
    const Trace& t = TheTrace();
    if (!t.on)
        return;
    std::fprintf(stderr, "korvan-startup: %7.1f ms  %s\n", BootTimeMs() - t.originMs, step);
}

} // namespace korvan
