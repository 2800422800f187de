/*
 * Splits milliseconds into the seconds and nanoseconds nanosleep takes: 1500 becomes 1 and
 * 500000000.
 */
#include "sleepms.h"

#include <ctime>

namespace {
constexpr int MS_PER_SECOND = 1000;
constexpr long NS_PER_MS = 1000000;
} // namespace

void sleep_ms(int ms)
{
    const timespec duration{ms / MS_PER_SECOND, (ms % MS_PER_SECOND) * NS_PER_MS};
    nanosleep(&duration, nullptr);
}
