#include "kvt_OsTimer.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>

#include "kvt_Error.h"
#include "kvt_OsSignalTid.h"
#include "kvt_OsTask.h"
#include "kvt_Trace.h"

std::atomic<uint32_t> OrvDeleteSig62Timer{0};

namespace {

/* The clock-recovery engine's signal, whose deletion is flagged. */
constexpr int SIG_PKR_TIMER = 62;

/* The timer this module has armed on each signal (NULL: none). Set and
 * delete are start and stop code; the lock only keeps concurrent callers
 * from losing an entry. */
std::mutex timersLock;
std::array<timer_t, KVT_OS_SIGNAL_MAX + 1> armedTimers{};

/* The signal's expiries go to the signal task's thread while it runs (one
 * thread woken per expiry: the one that reads the pipe), else to the
 * process. A timer cannot change where it sends its signal, so when the
 * signal task starts or stops the armed timer is made again with the new
 * target and the same remaining time and period. The id the caller holds
 * stays that of its first timer, kept disarmed (so the system never hands
 * the same id to another timer) until the caller deletes it; handedOut
 * keeps it per signal. */
std::array<timer_t, KVT_OS_SIGNAL_MAX + 1> handedOut{};

/* Creates a timer raising sigNum at the target thread (0: the process). */
bool createTimer(int sigNum, pid_t target, timer_t *created)
{
    struct sigevent event{};
    event.sigev_notify = target != 0 ? SIGEV_THREAD_ID : SIGEV_SIGNAL;
    event.sigev_signo = sigNum;
    event.sigev_value.sival_int = 0;
    event._sigev_un._tid = target; /* sigev_notify_thread_id */
    *created = nullptr;
    bool ok = timer_create(CLOCK_MONOTONIC, &event, created) == 0;
    if (ok && *created == nullptr) {
        /* The system's first timer id reads as NULL, which callers take for
         * "no timer": keep that one unarmed for good and use the next. */
        ok = timer_create(CLOCK_MONOTONIC, &event, created) == 0;
    }
    return ok;
}

/* The signal task started (tid) or stopped (0): every armed timer is made
 * again towards the new target. A timer that cannot be made again keeps
 * its old target. */
void retargetTimers(pid_t tid)
{
    int oldState = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
    {
        std::lock_guard<std::mutex> guard(timersLock);
        for (int sig = 0; sig <= KVT_OS_SIGNAL_MAX; sig++) {
            timer_t old = armedTimers[static_cast<size_t>(sig)];
            if (old == nullptr)
                continue;
            struct itimerspec left{};
            timer_t fresh = nullptr;
            if (timer_gettime(old, &left) != 0 || !createTimer(sig, tid, &fresh))
                continue;
            if (left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0 &&
                (left.it_interval.tv_sec != 0 || left.it_interval.tv_nsec != 0))
                left.it_value = left.it_interval; /* periodic: the next expiry is due now */
            struct itimerspec stop{};
            timer_settime(old, 0, &stop, nullptr);
            if (timer_settime(fresh, 0, &left, nullptr) != 0) {
                timer_settime(old, 0, &left, nullptr);
                timer_delete(fresh);
                continue;
            }
            if (old != handedOut[static_cast<size_t>(sig)])
                timer_delete(old);
            armedTimers[static_cast<size_t>(sig)] = fresh;
        }
    }
    pthread_setcancelstate(oldState, nullptr);
}

bool inTable(int sigNum)
{
    return sigNum >= 0 && sigNum <= KVT_OS_SIGNAL_MAX;
}

void deleteTimerOrDie(timer_t timer)
{
    if (timer_delete(timer) != 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_DeleteHWTimer: timer_delete() FAILED");
}

/* Deletes the timer held in *timerId and the module's timer on sigNum, and
 * forgets both. A held id that is not one of the module's live timers (one
 * deleted already when its signal was set again) is not passed to the
 * system. Called with timersLock held. */
/* Deletes the timer armed on sig and the disarmed first timer kept for
 * its holder. */
void deleteSignalTimers(size_t sig)
{
    if (armedTimers[sig] != nullptr)
        deleteTimerOrDie(armedTimers[sig]);
    if (handedOut[sig] != nullptr && handedOut[sig] != armedTimers[sig])
        deleteTimerOrDie(handedOut[sig]);
    armedTimers[sig] = nullptr;
    handedOut[sig] = nullptr;
}

void deleteHeldTimers(const char *caller, int sigNum, timer_t *timerId)
{
    if (*timerId != nullptr) {
        bool live = false;
        for (size_t sig = 0; sig < handedOut.size(); sig++) {
            if (handedOut[sig] == *timerId) {
                deleteSignalTimers(sig);
                live = true;
            }
        }
        if (!live)
            kvt_TraceAlways("%s: timerId=%p rtSignal=%d is no live timer (deleted before); skipped", kvt_W(caller),
                            kvt_W(*timerId), kvt_W(sigNum));
    }
    if (inTable(sigNum))
        deleteSignalTimers(static_cast<size_t>(sigNum));
}

void printTimerFailure(int sigNum, const timer_t *timerId, const struct itimerspec &timerSpec)
{
    fprintf(stderr, "kvt_SetHWTimer: rtSignal=%d, in timerId=%p Seconds=%d, nsecs=%d\n", sigNum,
            static_cast<const void *>(timerId), static_cast<int>(timerSpec.it_value.tv_sec),
            static_cast<int>(timerSpec.it_value.tv_nsec));
}

} // namespace

kvt_StatusE kvt_SetHWTimer(int rtSignal, timer_t *timerId, uint32_t periodMs, osSignalCalloutFnT callout,
                           uint32_t periodic)
{
    kvt_TraceAlways("Entering %s(): --ORVDBG-- timerId=0x%x rtSignal=%d", kvt_W("kvt_SetHWTimer"), kvt_W(timerId),
                    kvt_W(rtSignal));
    if (rtSignal == 0)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_SetHWTimer: NO rtSignal");
    if (timerId == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_SetHWTimer: NULL timerId");
    if (callout == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_SetHWTimer: NULL callout");
    if (rtSignal == 0 || timerId == nullptr || callout == nullptr)
        return KVT_INVALID_POINTER; /* not reached: the reports above end the process */

    struct itimerspec timerSpec{};
    timerSpec.it_value.tv_sec = static_cast<time_t>(periodMs / 1000);
    timerSpec.it_value.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    if (periodic != 0)
        timerSpec.it_interval = timerSpec.it_value;

    if (rtSignal == SIG_PKR_TIMER)
        OrvDeleteSig62Timer.store(0);
    kvt_TraceAlways("%s(): Creating..HW Timer --ORVDBG-- timerId=0x%x rtSignal=%d OrvDeleteSig62Timer=%d",
                    kvt_W("kvt_SetHWTimer"), kvt_W(timerId), kvt_W(rtSignal), OrvDeleteSig62Timer.load());

    std::lock_guard<std::mutex> guard(timersLock);
    /* A timer still held by the caller or armed earlier on this signal would
     * run on unseen: delete it before its handle is overwritten. */
    if (*timerId != nullptr || (inTable(rtSignal) && armedTimers[rtSignal] != nullptr)) {
        kvt_TraceAlways("kvt_SetHWTimer: rtSignal=%d already has a timer (timerId=%p); deleting it first",
                        kvt_W(rtSignal), kvt_W(*timerId != nullptr ? *timerId : armedTimers[rtSignal]));
        deleteHeldTimers("kvt_SetHWTimer", rtSignal, timerId);
        *timerId = nullptr;
    }

    if (osSignalHandlerRegister(rtSignal, callout) != KVT_OK) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_SetHWTimer: osSignalHandlerRegister() failed");
        return KVT_ERROR;
    }

    osSignalTaskTidHookSet(retargetTimers);
    timer_t created = nullptr;
    bool ok = createTimer(rtSignal, osSignalTaskTidGet(), &created);
    if (!ok) {
        printTimerFailure(rtSignal, timerId, timerSpec);
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_SetHWTimer: timer_create() failed ");
        return KVT_ERROR;
    }
    *timerId = created;
    armedTimers[rtSignal] = created; /* registered above, so within the table */
    handedOut[rtSignal] = created;

    if (timer_settime(created, 0, &timerSpec, nullptr) != 0) {
        const int err = errno;
        printTimerFailure(rtSignal, timerId, timerSpec);
        kvt_TraceAlways("kvt_SetHWTimer: timer_settime() failed; errno=%d", kvt_W(err));
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "kvt_SetHWTimer: timer_settime() failed");
        return KVT_ERROR;
    }
    return KVT_OK;
}

kvt_StatusE kvt_HWTimerNextExpirySet(int rtSignal, uint64_t atNs)
{
    if (rtSignal < 1 || rtSignal > KVT_OS_SIGNAL_MAX)
        return KVT_PARAMETER_INVALID;
    struct itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(atNs / 1000000000u);
    at.it_value.tv_nsec = static_cast<long>(atNs % 1000000000u);
    if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0)
        at.it_value.tv_nsec = 1; /* zero would disarm the timer */
    std::lock_guard<std::mutex> guard(timersLock);
    const timer_t armed = armedTimers[static_cast<size_t>(rtSignal)];
    if (armed == nullptr)
        return KVT_NOT_RUNNING;
    return timer_settime(armed, TIMER_ABSTIME, &at, nullptr) == 0 ? KVT_OK : KVT_ERROR;
}

kvt_StatusE kvt_DeleteHWTimer(int rtSignal, timer_t *timerId)
{
    kvt_TraceAlways("%s(): Entering --ORVDBG-- timerId=0x%x rtSignal=%d", kvt_W("kvt_DeleteHWTimer"), kvt_W(timerId),
                    kvt_W(rtSignal));
    KVT_CHECK_POINTER(timerId);

    {
        std::lock_guard<std::mutex> guard(timersLock);
        deleteHeldTimers("kvt_DeleteHWTimer", rtSignal, timerId);
    }
    if (rtSignal == SIG_PKR_TIMER)
        OrvDeleteSig62Timer.store(1);
    kvt_TraceAlways("%s(): After deletion --ORVDBG-- timerId=0x%x rtSignal=%d OrvDeleteSig62Timer=%d",
                    kvt_W("kvt_DeleteHWTimer"), kvt_W(timerId), kvt_W(rtSignal), OrvDeleteSig62Timer.load());
    *timerId = nullptr;

    struct sigaction sa{};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (sigaction(rtSignal, &sa, nullptr) != 0)
        kvt_TraceAlways("kvt_DeleteHWTimer: sigaction() FAILED. errno=%d", kvt_W(errno));

    osTaskDelay(10);
    kvt_TraceAlways("kvt_DeleteHWTimer: signal=%d handler unregistered.", kvt_W(rtSignal));
    osSignalHandlerUnregister(rtSignal);
    return KVT_OK;
}
