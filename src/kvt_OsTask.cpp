/*
 * Sleeps the calling thread for some milliseconds, continuing with the remaining time after a
 * signal.
 */
#include "kvt_OsTask.h"

#include <cerrno>
#include <ctime>

#include "kvt_OsTime.h"

int osTaskDelay(int ms)
{
    if (ms < 0)
        return -1;
    struct timespec req{};
    if (ms >= 1000) {
        req.tv_sec = ms / 1000;
        ms %= 1000;
    }
    // A delay of 0 becomes one tick: at 100 ticks per second, 10 ms.
    if (req.tv_sec == 0 && ms == 0)
        ms = 1000 / osTickRateGet();
    req.tv_nsec = static_cast<long>(ms) * 1000000L;

    struct timespec rem{};
    int rc;
    while ((rc = nanosleep(&req, &rem)) != 0 && errno == EINTR) {
        pthread_testcancel();
        req = rem;
    }
    pthread_testcancel();
    return rc == 0 ? 0 : -1;
}

const char *osTaskNameGet(pthread_t)
{
    return nullptr;
}
