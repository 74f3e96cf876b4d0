#include "kvt_PtpTimer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "kvt_Error.h"
#include "kvt_Format.h"
#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"
#include "kvt_OsTimer.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpShowOut.h"
#include "kvt_PtpTaskStats.h"
#include "kvt_Trace.h"

namespace {


constexpr uint64_t NS_PER_SEC = 1000000000u;

/* Tick queue messages: -1 ends the task, anything else is a tick. */
constexpr int32_t TICK_QUIT = -1;
constexpr int TICK_WAIT_TICKS = 250; /* one second */

std::atomic<OsTaskIdT> timerTask{nullptr};
std::atomic<OsMsgQIdT> tickQueue{nullptr};
timer_t hwTimer = nullptr; /* under lifeCycleLock */
std::atomic<uint32_t> overrunCount{0};
std::atomic<uint32_t> clockEnabled[KVT_PTP_MAX_CLOCKS];

/* One timer list per clock handle; under the clock's mutex. */
kvt_DListS timerLists[KVT_PTP_MAX_CLOCKS];

/* The 8 ms tick reaches the system only when a timer of clock 0 can be
 * due: the hardware timer is armed for one expiry at a time, on the first
 * tick from dueNs on (less a margin that covers the hand-over, so a timer
 * expires on the same tick as if every tick were processed). Ticks keep
 * their 8 ms grid from tickOriginNs, the arming of the hardware timer; a
 * tick with nothing due never fires, so neither the signal task nor the
 * timer task wakes for it. The timers are advanced by the time since
 * creditedNs, in one step for the ticks that did not fire; a timer
 * operation catches the list up to the last tick of the grid first, so a
 * timer started between two passes is credited from the tick before its
 * start, as with a pass on every tick. Times are monotonic nanoseconds;
 * creditedNs and the timers change under the clock mutex. */
std::atomic<uint64_t> tickOriginNs{0}; /* 0: no hardware tick */
std::atomic<uint64_t> creditedNs{0};
std::atomic<uint64_t> dueNs{0};
/* A catch-up found an expiry: the timer task posts TIMER_TICK at its next pass. */
std::atomic<bool> postPending{false};
constexpr uint64_t DUE_MARGIN_NS = 1000000;     /* 1 ms */
constexpr uint64_t LONGEST_REST_NS = 1000000000; /* the task still passes once a second */

/* The tick the hardware timer is armed for (0: none pending). The callout
 * clears it before it hands the tick over, so the pass that follows arms
 * the next one; a timer operation only ever brings it forward. */
std::mutex armLock;
uint64_t armedAtNs = 0; /* under armLock */

/* Task start and stop run one at a time. */
std::mutex lifeCycleLock;

kvt_PtpTimerS *timerOf(kvt_DListS *link)
{
    return kvt_DListEntry<kvt_PtpTimerS>(link, offsetof(kvt_PtpTimerS, link));
}

/* The timer's name as a terminated text for the trace lines. */
struct NameText {
    explicit NameText(const kvt_PtpTimerS *timer)
    {
        const size_t n = strnlen(timer->name, KVT_PTP_TIMER_NAME_LEN);
        memcpy(text, timer->name, n);
        text[n] = '\0';
    }
    char text[KVT_PTP_TIMER_NAME_LEN + 1];
};

/* Sign, seconds and nanoseconds of an interval as the trace lines show it. */
struct IntervalWords {
    explicit IntervalWords(const kvt_TimeStampS &t)
        : sign(kvt_W((t.nanosecondsField & KVT_PTP_TS_SIGN_BIT) != 0 ? '-' : '+')),
          seconds(kvt_W(t.secondsField.hi != 0 ? 0xFFFFFFFFu : t.secondsField.lo)),
          nanoseconds(kvt_W(t.nanosecondsField & KVT_PTP_TS_NS_MASK))
    {
    }
    kvt_WordT sign;
    kvt_WordT seconds;
    kvt_WordT nanoseconds;
};

void traceTimer(kvt_TraceModIdT modId, const char *format, const kvt_PtpTimerS *timer, const kvt_TimeStampS &interval)
{
    const NameText name(timer);
    const IntervalWords w(interval);
    kvt_TraceLog(modId, 3, format, kvt_W(name.text), w.sign, w.seconds, w.nanoseconds, kvt_W(timer));
}

bool listUsable(const kvt_DListS *head)
{
    return kvt_DListIsLinked(head) == KVT_TRUE && kvt_DListIsEmpty(head) != KVT_TRUE;
}

/* Every timer drops out of the list (its link cleared, so it reads as
 * stopped) and the head becomes an empty list. */
void listReset(kvt_DListS *head)
{
    if (kvt_DListIsLinked(head) == KVT_TRUE) {
        kvt_DListS *link = head->next;
        while (link != nullptr && link != head) {
            kvt_DListS *next = link->next;
            kvt_DListClear(link);
            link = next;
        }
    }
    kvt_DListInit(head);
}

/* listReset under the clock mutex when the clock exists, so that a tick
 * in progress never sees the list half reset. */
void clockListReset()
{
    kvt_PtpClockS *clock = nullptr;
    const bool locked = kvt_PtpClockLockIfAny(0, &clock) == KVT_OK;
    listReset(&timerLists[0]);
    if (locked)
        kvt_PtpClockMutexGive(clock, KVT_OK);
}

uint64_t toNs(uint32_t seconds, uint32_t nanoseconds)
{
    return static_cast<uint64_t>(seconds) * NS_PER_SEC + nanoseconds;
}

uint64_t monotonicNs()
{
    OsTimeS now{};
    osTimeGet(&now, nullptr);
    return toNs(now.seconds, now.nanoseconds);
}

/* Time left until the timer's next expiry (0 when it is due), at most
 * LONGEST_REST_NS; a timer without a period never expires. */
uint64_t timeToExpiry(const kvt_PtpTimerS &t)
{
    const uint64_t I = toNs(t.interval.secondsField.lo, t.interval.nanosecondsField);
    if (I == 0)
        return LONGEST_REST_NS;
    const uint64_t E = toNs(t.elapsed.secondsField.lo, t.elapsed.nanosecondsField);
    return E >= I ? 0 : std::min(I - E, LONGEST_REST_NS);
}

/* Brings the hand-over time forward to at (never later). */
void dueNoLaterThan(uint64_t at)
{
    uint64_t due = dueNs.load(std::memory_order_acquire);
    while (at < due && !dueNs.compare_exchange_weak(due, at, std::memory_order_acq_rel))
        ;
}

/* The last tick of the grid at or before now; 0 before the first. */
uint64_t lastTickAtOrBefore(uint64_t now)
{
    const uint64_t origin = tickOriginNs.load(std::memory_order_acquire);
    if (origin == 0 || now < origin + KVT_PTP_TIMER_TICK_NS)
        return 0;
    return origin + (now - origin) / KVT_PTP_TIMER_TICK_NS * KVT_PTP_TIMER_TICK_NS;
}

/* Arms the hardware timer for the first tick from due on (less the margin)
 * that is still ahead, unless a tick no later than that is armed already.
 * An armed tick a whole rest overdue is taken as lost (its signal never
 * came through) and replaced. */
void armNoLaterThan(uint64_t due, bool exact = false)
{
    const uint64_t origin = tickOriginNs.load(std::memory_order_acquire);
    if (origin == 0)
        return;
    const uint64_t now = monotonicNs();
    const uint64_t want = std::max(due > DUE_MARGIN_NS ? due - DUE_MARGIN_NS : 0, now + 1);
    const uint64_t at = want <= origin + KVT_PTP_TIMER_TICK_NS
                            ? origin + KVT_PTP_TIMER_TICK_NS
                            : origin + (want - origin + KVT_PTP_TIMER_TICK_NS - 1) / KVT_PTP_TIMER_TICK_NS *
                                           KVT_PTP_TIMER_TICK_NS;
    std::lock_guard<std::mutex> guard(armLock);
    /* exact (the timer task's pass, which knows every timer's due time):
     * a tick armed earlier by an operation from a due time the pass has
     * since brought up to date is moved to the tick the timers need. */
    if (armedAtNs != 0 && (exact ? armedAtNs == at : armedAtNs <= at) && armedAtNs + LONGEST_REST_NS > now)
        return;
    if (kvt_HWTimerNextExpirySet(KVT_PTP_TIMER_SIGNAL, at) == KVT_OK)
        armedAtNs = at;
}

/* Brings the hand-over time forward to at and the hardware tick with it. */
void dueAndTickNoLaterThan(uint64_t at)
{
    dueNoLaterThan(at);
    armNoLaterThan(dueNs.load(std::memory_order_acquire));
}

void creditedNoEarlierThan(uint64_t at)
{
    uint64_t credited = creditedNs.load(std::memory_order_acquire);
    while (at > credited && !creditedNs.compare_exchange_weak(credited, at, std::memory_order_acq_rel))
        ;
}

/* Adds a nanoseconds to one timer and counts its expiries; true when the
 * timer counts as expired in this pass. */
bool timerAdvance(kvt_PtpTimerS &t, uint32_t a)
{
    uint64_t ns = static_cast<uint64_t>(t.elapsed.nanosecondsField) + a;
    while (ns > NS_PER_SEC - 1) {
        ns -= NS_PER_SEC;
        ++t.elapsed.secondsField.lo;
    }
    t.elapsed.nanosecondsField = static_cast<uint32_t>(ns);

    const uint32_t L = t.interval.secondsField.lo;
    const uint32_t N = t.interval.nanosecondsField;
    uint64_t expiries = 0;
    bool expired = false;
    if (L == 0 && N == 0) {
        /* no period: never expires */
    } else if (L == 0) {
        const uint64_t n = toNs(t.elapsed.secondsField.lo, t.elapsed.nanosecondsField);
        expiries = n / N;
        t.elapsed.secondsField.lo = 0;
        t.elapsed.nanosecondsField = static_cast<uint32_t>(n % N);
        if (n >= N) {
            expired = true;
            if (t.dropRemainder == 1 && N > KVT_PTP_TIMER_DROP_REMAINDER_MIN_NS)
                t.elapsed.nanosecondsField = 0;
        }
    } else if (N == 0) {
        if (t.elapsed.secondsField.lo >= L) {
            expiries = t.elapsed.secondsField.lo / L;
            t.elapsed.secondsField.lo %= L;
            expired = true;
        }
    } else if (t.elapsed.secondsField.lo > L || (t.elapsed.secondsField.lo == L && t.elapsed.nanosecondsField >= N)) {
        const uint64_t E = toNs(t.elapsed.secondsField.lo, t.elapsed.nanosecondsField);
        const uint64_t I = toNs(L, N);
        expiries = E / I;
        const uint64_t rest = E % I;
        t.elapsed.secondsField.lo = static_cast<uint32_t>(rest / NS_PER_SEC);
        t.elapsed.nanosecondsField = static_cast<uint32_t>(rest % NS_PER_SEC);
        expired = static_cast<uint32_t>(expiries) != 0;
    }
    t.expiredCount = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{t.expiredCount} + expiries, UINT32_MAX));
    return expired;
}

/* Advances clock 0's list; *soonest gets the time to the next expiry of
 * any of its timers (at most LONGEST_REST_NS). */
uint32_t listAdvance(uint32_t elapsedNs, uint64_t *soonest)
{
    *soonest = LONGEST_REST_NS;
    kvt_DListS *head = &timerLists[0];
    if (kvt_DListIsLinked(head) != KVT_TRUE)
        return 0;
    uint32_t expiredTimers = 0;
    for (kvt_DListS *link = head->next; link != head; link = link->next) {
        kvt_PtpTimerS &t = *timerOf(link);
        if (timerAdvance(t, elapsedNs))
            ++expiredTimers;
        *soonest = std::min(*soonest, timeToExpiry(t));
    }
    return expiredTimers;
}

/* Advances clock 0's timers to the time now (the timer task's time of the
 * pass, or the last tick for a catch-up) and sets the next hand-over; the
 * clock mutex is held. The number of timers that expired. */
uint32_t creditUpTo(uint64_t now)
{
    const uint64_t credited = creditedNs.load(std::memory_order_acquire);
    if (clockEnabled[0].load(std::memory_order_acquire) != 1 || !listUsable(&timerLists[0])) {
        creditedNoEarlierThan(now);
        dueNs.store(std::max(now, credited) + LONGEST_REST_NS, std::memory_order_release);
        return 0;
    }
    if (now <= credited)
        return 0;
    const uint32_t elapsed = static_cast<uint32_t>(std::min<uint64_t>(now - credited, UINT32_MAX));
    creditedNs.store(now, std::memory_order_release);
    uint64_t soonest = 0;
    const uint32_t expired = listAdvance(elapsed, &soonest);
    dueNs.store(now + soonest, std::memory_order_release);
    return expired;
}

/* Before a timer operation, with the clock mutex held: the ticks not
 * handed over yet are credited to every timer, as their passes would have
 * done. An expiry found here is posted by the timer task's next pass,
 * which the tick of that expiry has already been handed to. */
void catchUp()
{
    const uint64_t tick = lastTickAtOrBefore(monotonicNs());
    if (tick == 0 || tick <= creditedNs.load(std::memory_order_acquire))
        return;
    if (creditUpTo(tick) != 0) {
        postPending.store(true, std::memory_order_release);
        dueNs.store(0, std::memory_order_release);
        armNoLaterThan(0);
    } else {
        armNoLaterThan(dueNs.load(std::memory_order_acquire));
    }
}

/* A timer (re)started with elapsed 0 at the credited time. */
void dueForStart(const kvt_PtpTimerS &t)
{
    dueAndTickNoLaterThan(creditedNs.load(std::memory_order_acquire) + timeToExpiry(t));
}

/* One pass of the timer task at the monotonic time now: clock 0's timers
 * are advanced to now under the clock mutex and TIMER_TICK is posted when
 * one of them expired (or a catch-up found one since the last pass). A
 * clock without timer processing drops the time; a mutex that cannot be
 * taken skips the pass (the time goes to the next one). */
void tickPass(uint64_t now)
{
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE status = clockEnabled[0].load(std::memory_order_acquire) == 1
                                   ? kvt_PtpClockLockIfAny(0, &clock)
                                   : KVT_PARAMETER_INVALID;
    if (status == KVT_PARAMETER_INVALID) {
        creditedNoEarlierThan(now);
        dueNs.store(now + LONGEST_REST_NS, std::memory_order_release);
        armNoLaterThan(now + LONGEST_REST_NS);
        return;
    }
    if (status != KVT_OK) {
        dueNs.store(0, std::memory_order_release);
        armNoLaterThan(0);
        return;
    }
    /* Checked again under the mutex by creditUpTo: once processing is
     * switched off and the mutex has been taken and given, no pass that
     * was under way advances the timers any more. */
    const uint32_t expired = creditUpTo(now);
    if (expired != 0 || postPending.exchange(false, std::memory_order_acq_rel))
        kvt_PtpTimerTickPost(clock, 0);
    armNoLaterThan(dueNs.load(std::memory_order_acquire), true);
    kvt_PtpClockMutexGive(clock, KVT_OK);
}

/* Runs fn(line) for every timer line of the clock under its mutex; the
 * status of the lookup and the mutex. */
template <class Fn>
kvt_StatusE forEachTimerLine(kvt_PtpClockHandleT clockHandle, const char *format, Fn fn)
{
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = kvt_PtpClockLockIfAny(clockHandle, &clock);
    if (status != KVT_OK)
        return status;
    if (clockHandle == 0)
        catchUp();
    kvt_DListS *head = &timerLists[clockHandle];
    if (kvt_DListIsLinked(head) == KVT_TRUE) {
        for (kvt_DListS *link = head->next; link != head; link = link->next) {
            const kvt_PtpTimerS *t = timerOf(link);
            const NameText name(t);
            const IntervalWords w(t->interval);
            const kvt_WordT words[6] = {kvt_W(t), kvt_W(name.text), w.sign, w.seconds, w.nanoseconds,
                                        kvt_W(t->expiredCount)};
            fn(format, words);
        }
    }
    return kvt_PtpClockMutexGive(clock, KVT_OK);
}

} // namespace

/* ---- Task ------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpTimerTaskStart(void)
{
    std::lock_guard<std::mutex> lifeCycle(lifeCycleLock);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpTimerTaskStart:");
    if (timerTask.load(std::memory_order_acquire) != nullptr) {
        kvt_TraceAlways("kvt_PtpTimerTaskStart: KVT_MULTIPLE_INIT_ATTEMPT");
        return KVT_MULTIPLE_INIT_ATTEMPT;
    }

    OsMsgQIdT queue = osMsgQCreate(KVT_PTP_TIMER_QUEUE_SLOTS, sizeof(int32_t));
    if (queue == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Error creating MsgQ for the Timer task");
        return KVT_MSGQ_CREATE_FAILED;
    }
    tickQueue.store(queue, std::memory_order_release);
    clockListReset();

    OsTaskIdT task = osTaskSpawn(KVT_PTP_TIMER_TASK_NAME, KVT_PTP_TIMER_TASK_PRIORITY, 0, KVT_PTP_TIMER_TASK_STACK,
                                 kvt_PtpTimerTask, 0);
    if (task == nullptr) {
        kvt_TraceAlways("   (ERROR) Timer task create failed.\r\n");
        tickQueue.store(nullptr, std::memory_order_release);
        osMsgQDelete(queue);
        return KVT_TASK_CREATE_FAILED;
    }
    timerTask.store(task, std::memory_order_release);

    osTaskDelay(500);
    /* Timers are credited from the arming of the hardware timer on: the
     * start-up wait is not time of theirs. */
    const uint64_t origin = monotonicNs();
    dueNs.store(0, std::memory_order_release);
    creditedNs.store(origin, std::memory_order_release);
    {
        std::lock_guard<std::mutex> guard(armLock);
        armedAtNs = origin + KVT_PTP_TIMER_TICK_NS;
    }
    tickOriginNs.store(origin, std::memory_order_release);
    /* The first tick 8 ms on; every pass then arms the next tick that can
     * find a timer due. */
    if (kvt_SetHWTimer(KVT_PTP_TIMER_SIGNAL, &hwTimer, KVT_PTP_TIMER_TICK_MS, kvt_PtpTimerHwCallback, 0) != KVT_OK) {
        tickOriginNs.store(0, std::memory_order_release);
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "kvt_PtpTimerTaskStart: kvt_SetHWTimer() FAILED");
        return KVT_ERROR;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpTimerTaskStop(void)
{
    std::lock_guard<std::mutex> lifeCycle(lifeCycleLock);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpTimerTaskStop:");
    OsTaskIdT task = timerTask.load(std::memory_order_acquire);
    if (task == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "   Timer task does not exist.");
        return KVT_OK;
    }

    tickOriginNs.store(0, std::memory_order_release);
    if (kvt_DeleteHWTimer(KVT_PTP_TIMER_SIGNAL, &hwTimer) != KVT_OK)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "kvt_DeleteHWTimer() FAILED");
    {
        std::lock_guard<std::mutex> guard(armLock);
        armedAtNs = 0;
    }
    osTaskDelay(static_cast<int>(KVT_PTP_TIMER_TICK_MS));
    clockListReset();

    OsMsgQIdT queue = tickQueue.load(std::memory_order_acquire);
    const int32_t quit = TICK_QUIT;
    if (queue != nullptr)
        osMsgQSend(queue, &quit, sizeof quit, OS_WAIT_FOREVER);
    osTaskDelay(250);

    if (osTaskDelete(task) != OS_OK) {
        kvt_TraceAlways("   (ERROR) Timer task delete failed.\r\n");
        return KVT_TASK_DELETE_FAILED;
    }
    timerTask.store(nullptr, std::memory_order_release);

    tickQueue.store(nullptr, std::memory_order_release);
    if (queue != nullptr && osMsgQDelete(queue) != OS_OK) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Error deleting MsgQ for the Timer task");
        return KVT_MSGQ_DELETE_FAILED;
    }
    return KVT_OK;
}

int kvt_PtpTimerTask(int)
{
    kvt_PtpTaskStatsS stats{};
    kvt_PtpTaskStatsInit(&stats, "PtpTimerTask");
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 2, "kvt_PtpTimerTask started using HWTIMER");

    for (;;) {
        int32_t msg = 0;
        OsMsgQIdT queue = tickQueue.load(std::memory_order_acquire);
        const int received = queue != nullptr ? osMsgQReceive(queue, &msg, sizeof msg, TICK_WAIT_TICKS) : 0;
        if (received == 0) {
            fputs("Error reading MsgQ in kvt_PtpTimerTask loop\n", stderr);
            osTaskDelay(100);
            continue;
        }
        if (received < 0) {
            osTaskDelay(100);
            continue;
        }
        if (msg == TICK_QUIT) {
            osTaskDelay(2000);
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 2, "kvt_PtpTimerTask ending");
            return 0;
        }

        osTaskActiveHook(OS_TASK_TID_NONE, "kvt_PtpTimerTask");
        kvt_PtpTaskStatsEventStart(&stats, nullptr);
        tickPass(monotonicNs());
        kvt_PtpTaskStatsEventEnd(&stats, nullptr);
        kvt_PtpTaskStatsReport(&stats, KVT_PTP_TASK_STATS_PERIOD_US);
        osTaskIdleHook(OS_TASK_TID_NONE, "kvt_PtpTimerTask");
    }
}

void kvt_PtpTimerHwCallback(int, int param)
{
    /* Only the task stop may send the end message. */
    const int32_t tick = param == TICK_QUIT ? 0 : param;
    /* The armed tick has come: the pass it starts arms the next one. */
    {
        std::lock_guard<std::mutex> guard(armLock);
        armedAtNs = 0;
    }
    OsMsgQIdT queue = tickQueue.load(std::memory_order_acquire);
    if (queue != nullptr && osMsgQSend(queue, &tick, sizeof tick, OS_CANT_WAIT) == OS_OK)
        return;
    overrunCount.fetch_add(1, std::memory_order_relaxed);
    osTaskDelay(1);
    queue = tickQueue.load(std::memory_order_acquire);
    if (queue != nullptr && osMsgQSend(queue, &tick, sizeof tick, OS_CANT_WAIT) == OS_OK)
        return;
    overrunCount.fetch_add(1, std::memory_order_relaxed);
}

uint32_t kvt_PtpTimerOverrunCountGet(void)
{
    return overrunCount.load(std::memory_order_relaxed);
}


uint32_t kvt_PtpTimerTickProcess(uint32_t elapsedNs)
{
    if (clockEnabled[0].load(std::memory_order_acquire) != 1)
        return 0;
    kvt_PtpClockS *clock = nullptr;
    if (kvt_PtpClockLockIfAny(0, &clock) != KVT_OK)
        return 0; /* the tick is skipped */
    uint32_t expired = 0;
    /* Checked again under the mutex: once processing is switched off and the
     * mutex has been taken and given, no tick that was under way advances
     * the timers any more. */
    if (clockEnabled[0].load(std::memory_order_acquire) == 1 && listUsable(&timerLists[0])) {
        expired = kvt_PtpTimerListAdvance(elapsedNs);
        if (expired != 0)
            kvt_PtpTimerTickPost(clock, 0);
    }
    kvt_PtpClockMutexGive(clock, KVT_OK);
    return expired;
}

/* ---- Timer processing of a clock ------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpTimerClockEnable(kvt_PtpClockHandleT clockHandle, uint32_t enable)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 1, "kvt_PtpTimerClockEnable: Clock %u enable %u", kvt_W(clockHandle),
                 kvt_W(enable));
    if (clockHandle >= KVT_PTP_MAX_CLOCKS)
        return KVT_PARAMETER_INVALID;
    KVT_CHECK_BOOLEAN(enable);
    const uint32_t was = clockEnabled[clockHandle].exchange(enable, std::memory_order_acq_rel);
    if (clockHandle == 0 && was != 1 && enable == 1) {
        /* Ticks while processing was off are not the timers' time. */
        creditedNoEarlierThan(lastTickAtOrBefore(monotonicNs()));
        dueNs.store(0, std::memory_order_release);
        armNoLaterThan(0);
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpTimerClockEnableGet(kvt_PtpClockHandleT clockHandle, uint32_t *pEnabled)
{
    KVT_CHECK_POINTER(pEnabled);
    if (clockHandle >= KVT_PTP_MAX_CLOCKS)
        return KVT_PARAMETER_INVALID;
    *pEnabled = clockEnabled[clockHandle].load(std::memory_order_acquire);
    return KVT_OK;
}

/* ---- Timers ------------------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpTimerStart(kvt_PtpClockHandleT clockHandle, kvt_PtpTimerS *pTimer, const kvt_TimeStampS *pInterval,
                              uint32_t countNow)
{
    KVT_CHECK_POINTER(pTimer);
    KVT_CHECK_POINTER(pInterval);
    const kvt_TimeStampS interval = *pInterval;
    traceTimer(KVT_TRACE_MOD_PTP_TIMER, "kvt_PtpTimerStart: %s; set interval: %c%u.%09u using pTimer=%p", pTimer, interval);
    if (clockHandle >= KVT_PTP_MAX_CLOCKS) {
        kvt_TraceAlways("   (ERROR) Timer clockHandle=%u out of range (%s).\r\n", kvt_W(clockHandle),
                        kvt_W(NameText(pTimer).text));
        return KVT_PARAMETER_INVALID;
    }
    if (interval.secondsField.hi == 0 && interval.secondsField.lo == 0 && interval.nanosecondsField == 0) {
        kvt_TraceAlways("   (ERROR) Timer interval value must be non-zero (%s).\r\n", kvt_W(NameText(pTimer).text));
        return KVT_PARAMETER_INVALID;
    }
    const bool running = kvt_DListIsLinked(&pTimer->link) == KVT_TRUE;
    if (running && pTimer->interval.secondsField == interval.secondsField &&
        pTimer->interval.nanosecondsField == interval.nanosecondsField)
        return KVT_OK;

    if (clockHandle == 0)
        catchUp();
    pTimer->interval = interval;
    pTimer->elapsed = kvt_TimeStampS{};
    pTimer->expiredCount = countNow == 1 ? 1 : 0;
    if (!running)
        kvt_DListInsertAfter(&timerLists[clockHandle], &pTimer->link);
    if (clockHandle == 0)
        dueForStart(*pTimer);
    traceTimer(KVT_TRACE_MOD_PTP, "kvt_PtpTimerStart: %s; set interval: %c%u.%09u using pTimer=%p", pTimer, interval);
    traceTimer(KVT_TRACE_MOD_PTP_TIMER, "kvt_PtpTimerStart: %s; set interval: %c%u.%09u using pTimer=%p", pTimer, interval);
    return KVT_OK;
}

kvt_StatusE kvt_PtpTimerRestart(kvt_PtpTimerS *pTimer)
{
    KVT_CHECK_POINTER(pTimer);
    if (kvt_DListIsLinked(&pTimer->link) != KVT_TRUE) {
        kvt_TraceAlways("   (ERROR) Re-Start of INACTIVE timer.\r\n");
        return KVT_NOT_RUNNING;
    }
    catchUp();
    pTimer->elapsed = kvt_TimeStampS{};
    pTimer->expiredCount = 0;
    dueForStart(*pTimer);
    traceTimer(KVT_TRACE_MOD_PTP_TIMER, "kvt_PtpTimerRestart: %s; set interval: %c%u.%09u using pTimer=%p", pTimer,
               pTimer->interval);
    return KVT_OK;
}

kvt_StatusE kvt_PtpTimerExpireNow(kvt_PtpTimerS *pTimer)
{
    KVT_CHECK_POINTER(pTimer);
    catchUp();
    pTimer->elapsed = kvt_TimeStampS{};
    pTimer->expiredCount = 1;
    if (kvt_DListIsLinked(&pTimer->link) == KVT_TRUE)
        dueForStart(*pTimer);
    traceTimer(KVT_TRACE_MOD_PTP_TIMER, "kvt_PtpTimerExpireNow: %s; expired reset interval: %c%u.%09u pTimer=%p", pTimer,
               pTimer->interval);
    return KVT_OK;
}

void kvt_PtpTimerStop(kvt_PtpTimerS *pTimer)
{
    if (pTimer == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pTimer");
        return;
    }
    traceTimer(KVT_TRACE_MOD_PTP_TIMER, "kvt_PtpTimerStop: %s; set interval: %c%u.%09u for pTimer=%p", pTimer,
               pTimer->interval);
    if (kvt_DListIsLinked(&pTimer->link) == KVT_TRUE)
        catchUp();
    kvt_DListUnlink(&pTimer->link);
    pTimer->expiredCount = 0;
}

kvt_BooleanE kvt_PtpTimerActive(const kvt_PtpTimerS *pTimer)
{
    return pTimer != nullptr ? kvt_DListIsLinked(&pTimer->link) : KVT_FALSE;
}

uint32_t kvt_PtpTimerExpiredTake(kvt_PtpTimerS *pTimer)
{
    if (pTimer == nullptr || kvt_DListIsLinked(&pTimer->link) != KVT_TRUE)
        return 0;
    catchUp();
    const uint32_t count = pTimer->expiredCount;
    pTimer->expiredCount = 0;
    return count;
}

kvt_StatusE kvt_PtpTimerHalfElapsed(const kvt_PtpTimerS *pTimer, uint32_t *pResult)
{
    KVT_CHECK_POINTER(pTimer);
    KVT_CHECK_POINTER(pResult);
    *pResult = 0;
    if (kvt_DListIsLinked(&pTimer->link) == KVT_TRUE)
        catchUp();
    if (pTimer->interval.secondsField.hi != 0 || pTimer->elapsed.secondsField.hi != 0)
        return KVT_DATA_ERROR;
    const uint64_t elapsed = toNs(pTimer->elapsed.secondsField.lo, pTimer->elapsed.nanosecondsField);
    const uint64_t interval = toNs(pTimer->interval.secondsField.lo, pTimer->interval.nanosecondsField);
    *pResult = elapsed >= (interval >> 1) ? 1 : 0;
    return KVT_OK;
}


uint32_t kvt_PtpTimerListAdvance(uint32_t elapsedNs)
{
    uint64_t soonest = 0;
    return listAdvance(elapsedNs, &soonest);
}

namespace {
/* The timer whose callback the list walk runs now, with the count it served. */
struct Serving {
    const kvt_PtpTimerS *timer = nullptr;
    uint32_t count = 0;
};
thread_local Serving serving;
} // namespace

uint32_t kvt_PtpTimerServedCountGet(const kvt_PtpTimerS *pTimer)
{
    if (pTimer != nullptr && pTimer == serving.timer)
        return serving.count;
    return pTimer != nullptr ? pTimer->expiredCount : 0;
}

void kvt_PtpTimerListExpire(kvt_PtpClockHandleT clockHandle)
{
    if (clockHandle >= KVT_PTP_MAX_CLOCKS) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 1, "kvt_PtpTimerListExpire: clockHandle=%u out of range", kvt_W(clockHandle));
        return;
    }
    kvt_DListS *head = &timerLists[clockHandle];
    if (kvt_DListIsLinked(head) != KVT_TRUE)
        return;

    /* A place holder linked right after the timer whose callback runs: the
     * walk goes on from it whatever the callback starts or stops, the next
     * timer and its own included. It has no interval and no callback, so
     * any other walk passes over it. */
    kvt_PtpTimerS cursor{};
    kvt_DListS *link = head->next;
    while (link != nullptr && link != head) {
        kvt_PtpTimerS *t = timerOf(link);
        if (t->expiredCount == 0 || t->callback == nullptr) {
            link = link->next;
            continue;
        }
        traceTimer(KVT_TRACE_MOD_PTP_TIMER, "Timer expired: %s; interval: %c%u.%09u using pTimer=%p", t, t->interval);
        /* Cleared before the call, so that a callback that re-arms its own
         * timer (count now, expire now) keeps that count; the count served
         * stays readable through kvt_PtpTimerServedCountGet. */
        serving = {t, t->expiredCount};
        t->expiredCount = 0;
        kvt_DListInsertAfter(link, &cursor.link);
        t->callback(t);
        serving = {};
        if (kvt_DListIsLinked(&cursor.link) != KVT_TRUE)
            break; /* the whole list was dropped by the callback */
        link = cursor.link.next;
        kvt_DListUnlink(&cursor.link);
    }
}

uint32_t kvt_PtpTimerHwTickAdvance(kvt_PtpClockHandleT clockHandle, uint32_t elapsedNs, uint32_t *pOverrunCount)
{
    if (clockHandle != 0)
        return 0;
    if (pOverrunCount != nullptr)
        *pOverrunCount = overrunCount.load(std::memory_order_relaxed);
    if (clockEnabled[0].load(std::memory_order_acquire) == 1 && listUsable(&timerLists[0]))
        return kvt_PtpTimerListAdvance(elapsedNs);
    return 0;
}

kvt_StatusE kvt_PtpTimerListShow(kvt_PtpClockHandleT clockHandle)
{
    const kvt_StatusE status =
        forEachTimerLine(clockHandle, "Timer (%p)(%s): interval: %c%u.%09u Count %u",
                         [](const char *format, const kvt_WordT (&w)[6]) {
                             kvt_PtpShowLine(format, w[0], w[1], w[2], w[3], w[4], w[5]);
                         });
    if (status != KVT_OK)
        kvt_PtpShowLine("kvt_PtpTimerListShow() failed with status %u", kvt_W(status));
    return status;
}

kvt_StatusE kvt_PtpTimerListToString(kvt_PtpClockHandleT clockHandle, char *text, size_t textSize)
{
    if (text == nullptr || textSize == 0) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 1, "kvt_PtpTimerListToString() failed with status %u",
                     kvt_W(KVT_INVALID_POINTER));
        return KVT_INVALID_POINTER;
    }
    size_t used = strnlen(text, textSize);
    if (used == textSize) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 1, "kvt_PtpTimerListToString() failed with status %u",
                     kvt_W(KVT_PARAMETER_INVALID));
        return KVT_PARAMETER_INVALID;
    }
    bool full = false;
    kvt_StatusE status = forEachTimerLine(clockHandle, "Timer (%p)(%s): interval: %c%u.%09u Count %u\n",
                                          [&](const char *format, const kvt_WordT (&w)[6]) {
                                              if (full)
                                                  return;
                                              char line[160];
                                              kvt_FormatWords(line, sizeof line, format, w);
                                              const size_t n = strlen(line);
                                              if (used + n >= textSize) {
                                                  full = true;
                                                  return;
                                              }
                                              memcpy(text + used, line, n + 1);
                                              used += n;
                                          });
    if (status == KVT_OK && full)
        status = KVT_TABLE_FULL;
    if (status != KVT_OK)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TIMER, 1, "kvt_PtpTimerListToString() failed with status %u", kvt_W(status));
    return status;
}
