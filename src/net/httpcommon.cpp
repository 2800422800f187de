// The trace hook, a setting of the run on the calling thread, and what the
// client's parts share.
#include "httpcommon.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <poll.h>

namespace httpimpl {

namespace {
constexpr int TRACE_LINE_SIZE = 256;
// A hook set on one thread is not called for lines traced on another.
thread_local HttpTraceHook traceHook;
} // namespace

__attribute__((format(printf, 1, 2))) void trace(const char *format, ...)
{
    if (traceHook.trace == nullptr)
        return;
    char line[TRACE_LINE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    traceHook.trace(traceHook.context, line);
}

__attribute__((format(printf, 2, 3))) void setReason(HttpReason &reason, const char *format, ...)
{
    // No argument may point into reason.text, which is overwritten while the arguments are read;
    // text beyond the buffer is cut.
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(reason.text, sizeof reason.text, format, arguments);
    va_end(arguments);
}

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

WaitResult waitFor(int sock, short events, Clock::time_point until, HttpCancelCheck cancelled)
{
    for (;;) {
        // Asked before the clock and the socket, so a cancel wins over both an expired time and a
        // ready socket.
        if (cancelled != nullptr && cancelled())
            return WAIT_CANCELLED;
        const Clock::duration left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return WAIT_EXPIRED;
        // Rounded up: 0.4 ms left gives a wait of 1 ms, where 0 would make poll return at once,
        // over and over, until the time came.
        int waitMs = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        if (cancelled != nullptr)
            waitMs = std::min(waitMs, HTTP_CANCEL_POLL_MS);
        pollfd ready = {sock, events, 0};
        const int result = poll(&ready, 1, waitMs);
        // A wait that ran out or was interrupted by a signal goes round again.
        if (result > 0 || (result < 0 && errno != EINTR))
            return WAIT_READY;
    }
}

} // namespace httpimpl

using namespace httpimpl;

HttpTraceHook httpSetTrace(HttpTraceHook hook)
{
    const HttpTraceHook previous = traceHook;
    traceHook = hook;
    return previous;
}
