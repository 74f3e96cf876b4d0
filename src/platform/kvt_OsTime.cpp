/*
 * Reads the POSIX clocks and converts between clock time and OS ticks of 4 ms. Tick counts and
 * deadlines both come from CLOCK_MONOTONIC, so they agree with each other and do not jump when the
 * wall clock is set; only osTimeGetRealtime follows the wall clock.
 */
#include "kvt_OsTime.h"

#include <cstdio>

#include "kvt_Error.h"

namespace {

constexpr long NSEC_PER_SEC = 1000000000L;

/* One reader per clock, so the two getters share their checks and texts. */
int readClock(clockid_t clock, OsTimeS *time, uint32_t *upperSeconds, const char *nullText)
{
    if (time == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pTime");
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, nullText);
        return OS_ERROR;
    }
    // Cleared before the clock is read, so it is 0 even when the read fails.
    if (upperSeconds != nullptr)
        *upperSeconds = 0;
    struct timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return OS_ERROR;
    time->seconds = static_cast<uint32_t>(ts.tv_sec);
    time->nanoseconds = static_cast<uint32_t>(ts.tv_nsec);
    return OS_OK;
}

} // namespace

int osTickRateGet(void)
{
    return KVT_OS_TICK_RATE;
}

uint32_t osTickGet(void)
{
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // At 10.5 s this gives 2500 + 125 = 2625. The cast below wraps the count after about 198 days.
    const uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * KVT_OS_TICK_RATE +
                           static_cast<uint64_t>(ts.tv_nsec) / KVT_OS_NSEC_PER_TICK;
    return static_cast<uint32_t>(ticks);
}

int osTimeGet(OsTimeS *time, uint32_t *upperSeconds)
{
    return readClock(CLOCK_MONOTONIC, time, upperSeconds, "osTimeGet: NULL pTime");
}

int osTimeGetRealtime(OsTimeS *time, uint32_t *upperSeconds)
{
    return readClock(CLOCK_REALTIME, time, upperSeconds, "osTimeGetRealtime: NULL pTime");
}

struct timespec osTickDeadlineGet(uint32_t ticks)
{
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(ticks / KVT_OS_TICK_RATE);
    ts.tv_nsec += static_cast<long>(ticks % KVT_OS_TICK_RATE) * static_cast<long>(KVT_OS_NSEC_PER_TICK);
    // Both parts are below one second, so one carry is enough: 300 ticks from 5.9 s give 6 s and
    // 1,100,000,000 ns, which becomes 7.1 s.
    if (ts.tv_nsec >= NSEC_PER_SEC) {
        ts.tv_sec += 1;
        ts.tv_nsec -= NSEC_PER_SEC;
    }
    return ts;
}

uint32_t osSysTimestampFreq(void)
{
    fputs("!!! Warning !!! This value is SPECIFIC TO YOUR BOARD - forced to 66 Mhz\n", stdout);
    return 66000000u;
}

uint32_t osSysTimestamp(void)
{
    fputs("!!! Warning !!! Insert YOUR syscall here to get system tick counter.\n"
          "\tMust be matched with osSysTimestampFreq() \n",
          stdout);
    return 0;
}
