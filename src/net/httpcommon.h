#pragma once
// What the HTTP client's parts share: the trace, the reason of a failure and
// the wait for a socket; inside the layer only.

#include "http.h"

#include <chrono>

namespace httpimpl {

constexpr long long MS_PER_S = 1000;

using Clock = std::chrono::steady_clock;

__attribute__((format(printf, 1, 2))) void trace(const char *format, ...);
__attribute__((format(printf, 2, 3))) void setReason(HttpReason &reason, const char *format, ...);
long long msSince(Clock::time_point start);

enum WaitResult
{
    WAIT_READY, // ready, or poll failed: the call that follows reports it
    WAIT_EXPIRED,
    WAIT_CANCELLED,
};

// Waits for events on sock until `until`, asking cancelled between waits.
WaitResult waitFor(int sock, short events, Clock::time_point until, HttpCancelCheck cancelled);

} // namespace httpimpl
