/* The board's PHC time engine. */
#include "kvt_OrvTimeSyncEngine.h"

#include <pthread.h>

#include <mutex>
#include <shared_mutex>

#include "kvt_OrvTimeSyncPhc.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

constexpr uint32_t NS_PER_SEC = 1000000000u;
constexpr int32_t HALF_SEC_NS = 500000000;
// The engine wakes this long before the predicted edge, so its polling is already running when the
// PPS latch changes.
constexpr uint32_t WAKE_BEFORE_EDGE_MS = 12;
// Sleeping only above 12999999 ns means toEdge / 1000000 is at least 13, so subtracting the 12 ms
// lead leaves 1 ms or more and the unsigned result cannot wrap. With 600000000 ns to the edge the
// engine sleeps 588 ms.
constexpr uint32_t SLEEP_THRESHOLD_NS = 12999999;
constexpr uint32_t POLL_MS = 25;
// Compared with a difference of whole CPU seconds, so a pass gives up once that difference reaches
// 3. A pass started at 10.9 s times out from 13.0 s on, one started at 10.0 s also from 13.0 s on.
constexpr uint32_t EDGE_TIMEOUT_S = 2;
constexpr uint32_t PASS_PAUSE_MS = 100;
// The distance is taken on both sides of the second: 0..999 ns and 999999001..999999999 ns count
// as aligned.
constexpr uint32_t ALIGN_TOLERANCE_NS = 999;
constexpr uint32_t READY_STEP_MS = 250;
constexpr int PHC_MUTEX_WAIT_TICKS = 250;

// Shared by the engine task and the callers of the API. The latched sample and the PPS event count
// are accessed under timeSampleMutex, while the clock number, the running flag, the input phase
// and the queue handle are atomics.
kvt_OrvTimeEngineS E{};

/* Guards the lifetime of the engine's mutex handles: users of a handle hold
 * it shared, the task's set-up and the stop hold it alone while they create
 * or delete. Readers come first, so a nested shared hold never waits. */
std::shared_mutex handlesLock;

/* The task runs with cancellation off except in its sleeps, so that a stop
 * never ends it while it holds a mutex. (Plain calls, no guard objects: a
 * cancellation unwinds the task's frames, which hold nothing to destroy at
 * its sleeps.) */
void cancelOff()
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
}

void cancelOn()
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
}

/* Runs f with the time-sample mutex held. KVT_NOT_RUNNING without engine. */
template <class F>
kvt_StatusE withSample(F f)
{
    // Held until f has finished: a stop needs this lock alone before it deletes the mutex, so the
    // handle tested below stays valid through the take and the give.
    std::shared_lock<std::shared_mutex> g(handlesLock);
    // The engine task creates this mutex, so a null handle means that its set-up has not run yet
    // or that the engine was stopped.
    if (E.timeSampleMutex == nullptr)
        return KVT_NOT_RUNNING;
    if (osMutexTake(E.timeSampleMutex) != OS_OK)
        return KVT_MUTEX_TAKE_FAILED;
    f();
    osMutexGive(E.timeSampleMutex);
    return KVT_OK;
}

void invalidateSample()
{
    // Only the flag is cleared. The old seconds and nanoseconds stay in place, so a reader has to
    // go by latchedValid and not by the time values.
    withSample([] { E.latchedValid = 0; });
}

/* Whether a published sample is valid: not before the first one, nor after
 * a setting or step of the PHC took it back. */
bool sampleValid()
{
    uint32_t valid = 0;
    // A missing engine or a failed mutex take also counts as no valid sample.
    return withSample([&valid] { valid = E.latchedValid; }) == KVT_OK && valid != 0;
}

/* One second after (sec, ns): the next PPS edge after a latched one. */
kvt_U64S nextSecond(kvt_U64S sec)
{
    // The addition is done on the native 64-bit value, so a low word of 0xFFFFFFFF carries into
    // the high word. The nanoseconds of the edge are those of the latched sample, and the callers
    // pass them on unchanged.
    return kvt_U64FromNative(kvt_U64ToNative(sec) + 1);
}

char signChar(int32_t sign)
{
    // The question mark covers a sign that is still 0, as in traces written after a failed
    // difference calculation.
    return sign == 1 ? '+' : (sign == -1 ? '-' : '?');
}

/* The application's target DPLL instance is set (the engine then pauses
 * after each pass). */
std::atomic<bool (*)(void)> targetDpllPresent{nullptr};

// Declared ahead of its definition because the start function hands it to osTaskSpawn.
int timeEngineTask(int);

} // namespace

kvt_OrvTimeEngineS *kvt_OrvTimeEngineGet(void)
{
    // No lock is taken here. Whoever reads or changes the sample through this pointer must hold
    // timeSampleMutex as the functions below do.
    return &E;
}

bool kvt_OrvTimeEngineActive(void)
{
    std::shared_lock<std::shared_mutex> g(handlesLock);
    // Tells whether the task's set-up is done, which is later than the running flag: the start
    // sets that flag before the task exists, while this mutex is created by the task itself.
    return E.timeSampleMutex != nullptr;
}

kvt_StatusE kvt_PHC_clock_cmd(uint32_t cmd, int32_t *phcNo)
{
    // phcNo is input for the set command and output for the get command; an unknown command leaves
    // it untouched.
    if (phcNo == nullptr)
        return KVT_PARAMETER_INVALID;
    switch (cmd) {
    case KVT_PHC_CMD_SET_CLOCK_NO:
        E.phcClockNo.store(*phcNo);
        return KVT_OK;
    case KVT_PHC_CMD_GET_CLOCK_NO:
        *phcNo = E.phcClockNo.load();
        return KVT_OK;
    default:
        return KVT_PARAMETER_INVALID;
    }
}

kvt_StatusE kvt_PHXQ_get_time(kvt_U64S *sec, uint32_t *ns)
{
    if (sec == nullptr || ns == nullptr) {
        kvt_TraceAlways("kvt_PHXQ_get_time: Error wrong input parameters, sec=%p,nsec=%p", kvt_W(sec), kvt_W(ns));
        return KVT_PARAMETER_INVALID;
    }
    *sec = kvt_U64S{0, 0};
    *ns = 0;
    // Reading the PHC uses none of the engine's handles, so the check can release its lock before
    // the read. The outputs are already zero here, so a refused call leaves no old time behind.
    if (!kvt_OrvTimeEngineActive()) {
        kvt_TraceAlways("kvt_PHXQ_get_time: Get time error, time engine not running yet...");
        return KVT_NOT_RUNNING;
    }
    return kvt_OrvPhcTimeGet(E.phcClockNo.load(), sec, ns);
}

kvt_StatusE kvt_PHXQ_set_time(const kvt_U64S *sec, uint32_t ns)
{
    // ns must be 0..999999999. Unlike the getter this does not ask for an active engine.
    if (sec == nullptr || ns >= NS_PER_SEC)
        return KVT_PARAMETER_INVALID;
    return kvt_OrvPhcTimeSet(E.phcClockNo.load(), sec, ns);
}

void kvt_OrvTimeEngineTargetDpllQuerySet(bool (*query)(void))
{
    targetDpllPresent.store(query);
}

bool kvt_OrvTimeEngineTargetDpllPresent(void)
{
    // Loaded once into a local, so that a query removed by another thread between the test and the
    // call cannot turn into a call through null. Without a query the answer is false.
    bool (*query)(void) = targetDpllPresent.load();
    return query != nullptr && query();
}

kvt_StatusE kvt_PHXQ_time_sample_get(kvt_OrvTimeSampleS *sample)
{
    if (sample == nullptr)
        return KVT_INVALID_POINTER;
    // All fields are copied in one hold of the mutex, so they belong to the same sample. KVT_OK
    // says only that the copy was made; the caller must still look at latchedValid.
    return withSample([sample] {
        sample->latchedValid = E.latchedValid;
        sample->sampleCount = E.sampleCount;
        sample->latchedSec = E.latchedSec;
        sample->latchedNs = E.latchedNs;
        sample->cpuTime = E.cpuTime;
        sample->ppsEventCnt = E.ppsEventCnt;
    });
}

kvt_StatusE kvt_PHXQ_pps_event_count_add(void)
{
    // Events that arrive while there is no engine are not counted and answer KVT_NOT_RUNNING.
    return withSample([] { E.ppsEventCnt++; });
}

kvt_StatusE kvt_PHXQ_phc_clock_mutex_create(void)
{
    // This mutex has its own lifetime: the engine's start and stop leave it alone, and the
    // functions that go through withPhcClockMutex fail until it has been created here. A second
    // create keeps the existing one.
    std::unique_lock<std::shared_mutex> g(handlesLock);
    if (E.phcClockMutex != nullptr)
        return KVT_MULTIPLE_INIT_ATTEMPT;
    E.phcClockMutex = osMutexCreate();
    return E.phcClockMutex != nullptr ? KVT_OK : KVT_MUTEX_CREATE_FAILED;
}

kvt_StatusE kvt_PHXQ_phc_clock_mutex_delete(void)
{
    // Waits until every withPhcClockMutex call has ended, since each holds handlesLock shared for
    // its whole run.
    std::unique_lock<std::shared_mutex> g(handlesLock);
    if (E.phcClockMutex == nullptr)
        return KVT_OK;
    const int rc = osMutexDelete(E.phcClockMutex);
    // The handle is forgotten even when the delete failed, so a later create makes a new mutex and
    // a repeated delete answers KVT_OK.
    E.phcClockMutex = nullptr;
    return rc == OS_OK ? KVT_OK : KVT_MUTEX_DELETE_FAILED;
}

/* ---- start, stop, wake-up -------------------------------------------------------------------- */

kvt_StatusE kvt_PHXQ_time_engine_start(void)
{
    // The id is cleared by the stop alone, so a task that has ended by itself still blocks a new
    // start until the stop has been called.
    if (E.taskId != nullptr)
        return KVT_MULTIPLE_INIT_ATTEMPT;
    // Room for a single one-byte message. A queue left from a failed start is used again, and if
    // none can be made the engine's sleeps fall back to plain delays.
    if (E.wakeMsgQ.load() == nullptr)
        E.wakeMsgQ.store(osMsgQCreate(1, 1));
    // Set before the spawn because the task's loops run only while the flag is 1; set afterwards,
    // the new task could find 0 and leave.
    E.running.store(1);
    E.taskId = osTaskSpawn("tsu_time_engine", KVT_ORV_TIME_ENGINE_PRIORITY, 0, KVT_ORV_TIME_ENGINE_STACK,
                           timeEngineTask, 0);
    if (E.taskId == nullptr) {
        kvt_TraceAlways("Creating TSU time engine task failed");
        // Takes back the flag set above, so that nobody sees a running engine without a task. The
        // queue stays for the next start.
        E.running.store(0);
        return KVT_TASK_CREATE_FAILED;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PHXQ_time_engine_stop(void)
{
    kvt_StatusE status = KVT_OK;
    // The order matters: first the flag, so the task can leave its loops, then the task itself,
    // then the mutexes it uses, and last the wake-up queue.
    E.running.store(0);
    osTaskDelay(100);
    if (E.taskId != nullptr) {
        // With cancellation off outside its sleeps, the task is ended at a point where it holds
        // none of the mutexes deleted below.
        if (osTaskDelete(E.taskId) != OS_OK)
            status = KVT_TASK_DELETE_FAILED;
        E.taskId = nullptr;
        kvt_TraceAlways("TSU: Time engine stopped");
    }
    {
        /* Takes and deletes a mutex of the engine and forgets it. */
        auto remove = [&status](OsSemaIdT &mutex, const char *failure) {
            if (mutex == nullptr)
                return;
            osMutexTake(mutex);
            if (osMutexDelete(mutex) != OS_OK) {
                kvt_TraceAlways(failure);
                status = KVT_MUTEX_DELETE_FAILED;
            }
            // Cleared whether or not the delete worked: null is what marks the engine as inactive,
            // and the set-up of a new task refuses to run while either handle is still set.
            mutex = nullptr;
        };
        // Waits for the callers that are inside one of the mutexes and keeps new ones out; they
        // then find null handles.
        std::unique_lock<std::shared_mutex> g(handlesLock);
        remove(E.stepTimeMutex, "TSU: Error deleting step time mutex");
        remove(E.timeSampleMutex, "TSU: Error deleting time sample mutex");
        // Written without the sample mutex, which is gone by now; the exclusive lock keeps readers
        // away. A restarted engine thus begins with no valid sample.
        E.latchedValid = 0;
    }
    /* Taken away before the delete: a wake-up that loaded it just before
     * fails cleanly on the deleted handle. */
    if (OsMsgQIdT q = E.wakeMsgQ.exchange(nullptr); q != nullptr && osMsgQDelete(q) != OS_OK)
        kvt_TraceAlways("TSU: Error deleting time engine msgq");
    // Holds the last failure of the task and mutex deletes. A queue that could not be deleted is
    // only traced.
    return status;
}

uint32_t kvt_PHXQ_get_step_time_ready(void)
{
    // This is the running flag, which is 1 as soon as the start is under way. It does not tell
    // that a sample has been latched; kvt_PHXQ_wait_time_engine_ready waits for that.
    return E.running.load();
}

kvt_StatusE kvt_PHXQ_time_engine_wakeup(void)
{
    const OsMsgQIdT q = E.wakeMsgQ.load();
    if (q == nullptr)
        return KVT_NOT_INITIALISED;
    const uint8_t byte = KVT_ORV_TIME_ENGINE_WAKE_BYTE;
    // Never blocks the caller. The queue holds one message, so a second wake-up sent before the
    // engine has taken the first fails with KVT_ERROR, while the pending one still ends the sleep.
    const kvt_StatusE status = osMsgQSend(q, &byte, 1, OS_CANT_WAIT) == OS_OK ? KVT_OK : KVT_ERROR;
    kvt_TraceLog(KVT_TRACE_MOD_TSU, 2, "TSU: Wakeup time engine, status %d", kvt_W(status));
    return status;
}

kvt_StatusE kvt_PHXQ_time_engine_msgq_wait(uint32_t ms)
{
    // The product is formed in 64 bits so that a long wait cannot overflow, and the division
    // rounds down: at 100 ticks per second, 25 ms become 2 ticks.
    const uint32_t ticks = static_cast<uint32_t>(static_cast<uint64_t>(ms) * osTickRateGet() / 1000);
    kvt_TraceLog(KVT_TRACE_MOD_TSU, 4, "TSU: Sleeping in msgQ receive for %u ticks %u msec", kvt_W(ticks), kvt_W(ms));
    uint8_t byte = 0;
    const OsMsgQIdT q = E.wakeMsgQ.load();
    // Reached when there is no queue, also when a stop has just taken it away. The time is still
    // spent, so the caller's loop does not spin.
    if (q == nullptr) {
        osTaskDelay(static_cast<int>(ms));
        return KVT_OK;
    }
    // A wake-up, a timeout and a failed receive all end in KVT_OK; only the trace tells a message
    // from the rest.
    const int n = osMsgQReceive(q, &byte, 1, static_cast<int>(ticks));
    if (n > 0)
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 2, "TSU: Sleeping in msgQ receive for %u ticks %u msec ... wakeup msg 0x%02x",
                     kvt_W(ticks), kvt_W(ms), kvt_W(byte));
    else
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 4, "TSU: Sleeping in msgQ receive for %u ticks %u msec ... timeout",
                     kvt_W(ticks), kvt_W(ms));
    return KVT_OK;
}

kvt_StatusE kvt_PHXQ_time_engine_sleep(uint32_t ms)
{
    if (E.wakeMsgQ.load() != nullptr)
        return kvt_PHXQ_time_engine_msgq_wait(ms);
    kvt_TraceAlways("TSU: Error no msgQ created. Using task delay %u ms", kvt_W(ms));
    osTaskDelay(static_cast<int>(ms));
    return KVT_OK;
}

/* ---- the latched time and the operations on it -------------------------------------------------- */

kvt_StatusE kvt_PHXQ_get_latched_time(kvt_U64S *sec, uint32_t *ns)
{
    if (sec == nullptr || ns == nullptr) {
        kvt_TraceAlways("kvt_PHXQ_get_latched_time: Error wrong input parameters, sec=%p,nsec=%p", kvt_W(sec),
                        kvt_W(ns));
        return KVT_PARAMETER_INVALID;
    }
    *sec = kvt_U64S{0, 0};
    *ns = 0;
    uint32_t valid = 0;
    // The flag and the time are read in one hold, so a sample withdrawn or replaced meanwhile
    // cannot give a flag that does not fit the time.
    const kvt_StatusE status = withSample([&] {
        valid = E.latchedValid;
        if (valid != 0) {
            *sec = E.latchedSec;
            *ns = E.latchedNs;
        }
    });
    if (status == KVT_NOT_RUNNING) {
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 2, "kvt_PHXQ_get_latched_time: Time engine not running yet...");
        return status;
    }
    if (status != KVT_OK)
        return status;
    // KVT_PARAMETER_INVALID stands for a missing valid sample here as well as for null pointers.
    // kvt_PHXQ_align_to_ext_pps relies on it to keep waiting after a step.
    return valid != 0 ? KVT_OK : KVT_PARAMETER_INVALID;
}

kvt_StatusE kvt_PHY_time_to_pps_tran(uint32_t *ns)
{
    if (ns == nullptr) {
        kvt_TraceAlways("kvt_PHY_time_to_pps_tran: Error wrong parameters, nsec=%p", kvt_W(ns));
        return KVT_PARAMETER_INVALID;
    }
    *ns = 0;
    kvt_U64S latched{};
    uint32_t latchedNs = 0;
    kvt_StatusE status = kvt_PHXQ_get_latched_time(&latched, &latchedNs);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PHY_time_to_pps_tran: Error reading latched PPS time");
        return status;
    }
    // The prediction assumes that the next edge comes one PHC second after the latched one, at the
    // same nanoseconds.
    const kvt_U64S edge = nextSecond(latched);
    kvt_U64S now{};
    uint32_t nowNs = 0;
    status = kvt_PHXQ_get_time(&now, &nowNs);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PHY_time_to_pps_tran: Error reading current PHY timestamp");
        return status;
    }
    kvt_U64S diff{};
    uint32_t diffNs = 0;
    int32_t sign = 0;
    status = kvt_diff_time(&now, &nowNs, &edge, &latchedNs, &diff, &diffNs, &sign);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PHY_time_to_pps_tran: Error calculating diff, cur_time=%u:%u.%09u ns,tran_time=%u.%u.%09u ns",
                        kvt_W(now.hi), kvt_W(now.lo), kvt_W(nowNs), kvt_W(edge.hi), kvt_W(edge.lo), kvt_W(latchedNs));
        return status;
    }
    // The predicted edge must lie less than a second away in either direction. Otherwise the clock
    // reads no later than the latched edge, or the sample is too old to predict from.
    if (diff.hi != 0 || diff.lo != 0) {
        kvt_TraceAlways("kvt_PHY_time_to_pps_tran: Error diff >1s, diff=%c%u:%u.%09u ns", kvt_W(signChar(sign)),
                        kvt_W(diff.hi), kvt_W(diff.lo), kvt_W(diffNs));
        kvt_TraceAlways("kvt_PHY_time_to_pps_tran: Error diff >1s, cur_time=%u:%u.%09u ns,tran_time=%u.%u.%09u ns",
                        kvt_W(now.hi), kvt_W(now.lo), kvt_W(nowNs), kvt_W(edge.hi), kvt_W(edge.lo), kvt_W(latchedNs));
        return KVT_IO_ERROR;
    }
    *ns = sign == 1 ? diffNs : NS_PER_SEC - diffNs;
    // For a latched 100.000000200 the edge is 101.000000200. At 100.400000200 it is ahead and the
    // answer is 600000000 ns; at 101.100000200 it has passed by 100000000 ns, so the answer is the
    // 900000000 ns to the edge after it.
    return KVT_OK;
}

kvt_StatusE kvt_PHXQ_wait_time_engine_ready(uint32_t timeoutMs, uint32_t *waitedMs)
{
    uint32_t waited = 0;
    for (;;) {
        kvt_U64S sec{};
        uint32_t ns = 0;
        // The status can be ignored because the outputs are zeroed on each failure: a time other
        // than zero means a valid sample.
        kvt_PHXQ_get_latched_time(&sec, &ns);
        if (sec.hi != 0 || sec.lo != 0 || ns != 0)
            break;
        // Tested after the sample check, so even a timeout of 0 looks once. The time grows in
        // steps of 250 ms and may pass the limit: with 600 ms the checks come at 0, 250, 500 and
        // 750, and 750 is reported.
        if (waited >= timeoutMs) {
            if (waitedMs != nullptr)
                *waitedMs = waited;
            return KVT_TIMEOUT;
        }
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 2, "TSU: Time engine not ready yet waited %u/%u msec", kvt_W(waited),
                     kvt_W(timeoutMs));
        waited += READY_STEP_MS;
        osTaskDelay(static_cast<int>(READY_STEP_MS));
    }
    if (waitedMs != nullptr)
        *waitedMs = waited;
    return KVT_OK;
}

kvt_StatusE kvt_PHXQ_set_time_at_next_pps(kvt_U64S sec, uint32_t ns)
{
    kvt_U64S latched{};
    uint32_t latchedNs = 0;
    kvt_StatusE status = kvt_PHXQ_get_latched_time(&latched, &latchedNs);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PHXQ_set_time: Error reading current PPS time");
        return status;
    }
    // The new time is meant for the moment of the next edge, so the step is the requested time
    // minus what the PHC would show at that edge. With a latched 100.000000500 and a request of
    // 200.000000000 the step is +98.999999500 s.
    const kvt_U64S edge = nextSecond(latched);
    kvt_U64S diff{};
    uint32_t diffNs = 0;
    int32_t sign = 0;
    status = kvt_diff_time(&edge, &latchedNs, &sec, &ns, &diff, &diffNs, &sign);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PHXQ_set_time: Error calc diff between next and new PPS, next PPS=%u:%u.%09u ns, new PPS=%u:%u.%09u ns",
                        kvt_W(edge.hi), kvt_W(edge.lo), kvt_W(latchedNs), kvt_W(sec.hi), kvt_W(sec.lo), kvt_W(ns));
        kvt_TraceAlways("kvt_PHXQ_set_time: Error calc diff between next and new PPS, diff=%c%u:%u.%09u ns",
                        kvt_W(signChar(sign)), kvt_W(diff.hi), kvt_W(diff.lo), kvt_W(diffNs));
        return status;
    }
    const int32_t clkNo = E.phcClockNo.load();
    status = kvt_PHY_adjust_time(clkNo, sign, &diff, &diffNs);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PHXQ_set_time: Error adjust timestamp, clk_no=%d,diff=%c%u:%u.%09u ns", kvt_W(clkNo),
                        kvt_W(signChar(sign)), kvt_W(diff.hi), kvt_W(diff.lo), kvt_W(diffNs));
        return status;
    }
    // The latched time was read before the step and no longer fits the clock. With the flag
    // cleared the engine skips its prediction and samples at once. A failed step leaves the sample
    // valid.
    invalidateSample();
    return KVT_OK;
}

kvt_StatusE kvt_PHXQ_set_time_delta(kvt_U64S sec, uint32_t ns, uint32_t negative)
{
    // Only the value 1 means backwards; any other value steps forwards.
    const char signC = negative == 1 ? '-' : '+';
    kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, "TSU: Set time delta %c%u:%u.%09u (old requested %d)", kvt_W(signC),
                 kvt_W(sec.hi), kvt_W(sec.lo), kvt_W(ns), kvt_W(0));
    std::shared_lock<std::shared_mutex> g(handlesLock);
    // A missing engine gives the same answer as a failed take. The step mutex is taken before the
    // sample mutex, which invalidateSample takes inside it.
    if (E.stepTimeMutex == nullptr || osMutexTake(E.stepTimeMutex) != OS_OK)
        return KVT_MUTEX_TAKE_FAILED;
    const int32_t clkNo = E.phcClockNo.load();
    const kvt_StatusE status = kvt_PHY_adjust_time(clkNo, negative == 1 ? -1 : 1, &sec, &ns);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PHXQ_set_time_delta: Error adjust time, clk_no=%d,delta=%c%u:%u.%09u", kvt_W(clkNo),
                        kvt_W(signC), kvt_W(sec.hi), kvt_W(sec.lo), kvt_W(ns));
        osMutexGive(E.stepTimeMutex);
        return status;
    }
    // Done before the step mutex is given back, so that whoever waited for the step does not find
    // the sample from before it still marked valid.
    invalidateSample();
    osMutexGive(E.stepTimeMutex);
    return KVT_OK;
}

kvt_StatusE kvt_PHXQ_step_time_ns(int32_t ns)
{
    // Negating in unsigned arithmetic also works for the smallest int32_t, whose magnitude
    // 2147483648 has no signed counterpart. For -5 the magnitude is 5 and the negative flag is 1.
    const uint32_t magnitude = ns < 0 ? 0u - static_cast<uint32_t>(ns) : static_cast<uint32_t>(ns);
    return kvt_PHXQ_set_time_delta(kvt_U64S{0, 0}, magnitude, ns < 0 ? 1u : 0u);
}

kvt_StatusE kvt_PHXQ_get_time_offset(kvt_U64S *sec, uint32_t *ns, int32_t offsetNs)
{
    const kvt_StatusE status = kvt_PHXQ_get_time(sec, ns);
    if (status != KVT_OK || offsetNs == 0)
        return status;
    if (offsetNs > 0) {
        uint64_t total = static_cast<uint64_t>(*ns) + static_cast<uint32_t>(offsetNs);
        // An offset can be above two seconds, so more than one carry may be needed: 900000000 +
        // 1200000000 gives 2100000000, which becomes two seconds and 100000000 ns.
        while (total > NS_PER_SEC - 1) {
            sec->lo += 1;
            total -= NS_PER_SEC;
        }
        *ns = static_cast<uint32_t>(total);
    } else {
        const uint32_t back = 0u - static_cast<uint32_t>(offsetNs);
        // Borrows a second when the offset reaches back past the start of the current one: 200 ns
        // with an offset of -500 becomes 999999700 ns of the second before.
        if (back > *ns) {
            *ns = *ns + NS_PER_SEC - back;
            sec->lo -= 1;
        } else {
            *ns -= back;
        }
    }
    return KVT_OK;
}

kvt_StatusE kvt_PHXQ_get_input_time(kvt_U64S *sec, uint32_t *ns)
{
    {
        std::shared_lock<std::shared_mutex> g(handlesLock);
        // Taking the mutex and giving it straight back lets a time step in progress finish first.
        // It is not held while the clock is read, so a later step can still come in between.
        if (E.stepTimeMutex == nullptr || osMutexTake(E.stepTimeMutex) != OS_OK) {
            kvt_TraceAlways("TSU: Get input time error, Mutex take error");
            return KVT_MUTEX_TAKE_FAILED;
        }
        osMutexGive(E.stepTimeMutex);
    }
    // The phase is what the PHC showed at the last edge relative to a full second, so subtracting
    // it gives a time whose seconds begin at the input edge. With a phase of -200, a PHC time of
    // 5.999999800 becomes 6.000000000.
    const int32_t phase = E.inputPhaseNs.load();
    const kvt_StatusE status = kvt_PHXQ_get_time_offset(sec, ns, -phase);
    if (status == KVT_OK)
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 2, "TSU:\t%u:%u.%09u\t\t\t\t(input time using step_time_ns %+d or input_phase_ns %+d)",
                     kvt_W(sec->hi), kvt_W(sec->lo), kvt_W(*ns), kvt_W(0), kvt_W(-phase));
    return status;
}

kvt_StatusE kvt_PHXQ_wait_pps_window(int32_t windowMs, int32_t timeoutMs)
{
    // A window of up to 999 ms leaves at least the first millisecond of each second acceptable,
    // and a timeout of a second or more lets the wait see a whole second.
    if (windowMs < 0 || windowMs > 999 || timeoutMs < 1000)
        return KVT_PARAMETER_INVALID;
    OsTimeS start{};
    osTimeGet(&start, nullptr);
    for (;;) {
        kvt_U64S sec{};
        uint32_t ns = 0;
        const kvt_StatusE status = kvt_PHXQ_get_input_time(&sec, &ns);
        // Succeeds when more than windowMs remain until the next input second: for 100 ms the
        // nanoseconds must be below 900000000. A failed time read is simply tried again until the
        // timeout.
        if (status == KVT_OK && ns < NS_PER_SEC - static_cast<uint32_t>(windowMs) * 1000000u)
            return KVT_OK;
        OsTimeS now{};
        osTimeGet(&now, nullptr);
        // Signed 64-bit arithmetic lets the milliseconds part go negative across a second: from
        // 10.9 s to 11.1 s it is 1000 + 100 - 900 = 200.
        const int64_t elapsed = (static_cast<int64_t>(now.seconds) - start.seconds) * 1000 +
                                now.nanoseconds / 1000000 - start.nanoseconds / 1000000;
        if (elapsed >= timeoutMs)
            return KVT_TIMEOUT;
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 2, "TSU: Waiting %d msec for window %d msec, elapsed %d / %d msec, status %d",
                     kvt_W(50), kvt_W(windowMs), kvt_W(elapsed), kvt_W(timeoutMs), kvt_W(status));
        osTaskDelay(50);
    }
}

kvt_StatusE kvt_PHXQ_align_to_ext_pps(int32_t timeoutMs)
{
    kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, "TSU: Aligning TSU to external 1 PPS signal (timeout %d msec)", kvt_W(timeoutMs));
    if (timeoutMs < 1000)
        return KVT_PARAMETER_INVALID;
    const uint32_t timeout = static_cast<uint32_t>(timeoutMs);
    // Filled by the wait for the engine and counted on in the loop below, so both share the
    // caller's timeout.
    uint32_t waited = 0;
    kvt_StatusE status = kvt_PHXQ_wait_time_engine_ready(timeout, &waited);
    if (status != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 2, "TSU: Aligning TSU to external 1 PPS signal ERROR time engine not ready status %d",
                     kvt_W(status));
        return status;
    }
    auto finish = [](kvt_StatusE s) {
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, "TSU: Aligning TSU to external 1 PPS signal finished, status %d", kvt_W(s));
        return s;
    };
    // The step has to be computed and applied before the next edge, so it is not begun within the
    // last 100 ms of a second. 1100 ms are enough to get past such a stretch.
    status = kvt_PHXQ_wait_pps_window(100, 1100);
    if (status != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, "TSU: Aligning TSU to external 1 PPS signal, ERROR status %d", kvt_W(status));
        return finish(status);
    }
    kvt_U64S now{};
    uint32_t nowNs = 0;
    status = kvt_PHXQ_get_time(&now, &nowNs);
    if (status != KVT_OK)
        return finish(status);
    // Keeps the PHC's own seconds and moves only its phase: the next edge is to read as the
    // following full second.
    status = kvt_PHXQ_set_time_at_next_pps(kvt_U64S{now.hi, now.lo + 1}, 0);
    if (status != KVT_OK)
        return finish(status);
    // When the wait for the engine has already used up the timeout, this loop is skipped and the
    // answer is KVT_TIMEOUT, although the time has been stepped.
    while (waited < timeout) {
        kvt_U64S sec{};
        uint32_t ns = 0;
        status = kvt_PHXQ_get_latched_time(&sec, &ns);
        // The step above withdrew the sample, so KVT_PARAMETER_INVALID is expected until the
        // engine has latched a new edge; any other failure ends the alignment.
        if (status != KVT_OK && status != KVT_PARAMETER_INVALID) {
            kvt_TraceLog(KVT_TRACE_MOD_TSU, 2,
                         "TSU: Aligning TSU to external 1 PPS signal ... %u.%09u bAligned %d, waited %u/%u msec, status %c",
                         kvt_W(sec.lo), kvt_W(ns), kvt_W(0), kvt_W(waited), kvt_W(timeout), kvt_W('E'));
            osTaskDelay(1000);
            waited += 1000;
            return finish(status);
        }
        // Both sides of the second count: 500 ns is 500 late and 999999500 ns is 500 early, and
        // both pass.
        const bool aligned = status == KVT_OK && (ns <= ALIGN_TOLERANCE_NS || NS_PER_SEC - ns <= ALIGN_TOLERANCE_NS);
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 2,
                     "TSU: Aligning TSU to external 1 PPS signal ... %u.%09u bAligned %d, waited %u/%u msec, status %c",
                     kvt_W(sec.lo), kvt_W(ns), kvt_W(aligned ? 1 : 0), kvt_W(waited), kvt_W(timeout),
                     kvt_W(status == KVT_OK ? 'O' : 'P'));
        if (aligned)
            return finish(KVT_OK);
        osTaskDelay(1000);
        waited += 1000;
    }
    return finish(KVT_TIMEOUT);
}

/* Runs f with the PHC clock mutex held (250 ticks to get it). */
template <class F>
kvt_StatusE withPhcClockMutex(const char *who, F f)
{
    // Held across f too, so the clock mutex cannot be deleted before it is given back. An f that
    // reaches the sample takes the same lock shared a second time.
    std::shared_lock<std::shared_mutex> g(handlesLock);
    // A mutex that was never created is handled like a failed take, so f does not run unprotected.
    const int taken = E.phcClockMutex != nullptr ? osMutexTakeT(E.phcClockMutex, PHC_MUTEX_WAIT_TICKS) : OS_ERROR;
    if (taken != OS_OK) {
        kvt_TraceAlways("%s: Error take PHC clock mutex, ret=%d", kvt_W(who), kvt_W(taken));
        return KVT_MUTEX_TAKE_FAILED;
    }
    kvt_StatusE status = f();
    const int given = osMutexGive(E.phcClockMutex);
    if (given != OS_OK) {
        kvt_TraceAlways("%s: Error return PHC clock mutex, ret=%d", kvt_W(who), kvt_W(given));
        // An error of f takes precedence over a failed give, so the caller sees the first cause.
        if (status == KVT_OK)
            status = KVT_MUTEX_GIVE_FAILED;
    }
    return status;
}

kvt_StatusE kvt_PHXQ_set_phy_ltc(int32_t phcNo, uint32_t seconds)
{
    const kvt_StatusE status = withPhcClockMutex("kvt_PHXQ_set_phy_ltc", [&] {
        // Chosen under the mutex, so that another caller cannot change the clock between the
        // choice and the setting. The engine keeps using this clock afterwards, even when the
        // setting fails.
        E.phcClockNo.store(phcNo);
        return kvt_PHXQ_set_time_at_next_pps(kvt_U64S{0, seconds}, 0);
    });
    // A failed take has already been traced by withPhcClockMutex.
    if (status != KVT_OK && status != KVT_MUTEX_TAKE_FAILED)
        kvt_TraceAlways("kvt_PHC_set_pps_time: Error setting PCH time, port=%d,time=%u:%u.%09u", kvt_W(phcNo), kvt_W(0),
                        kvt_W(seconds), kvt_W(0));
    return status;
}

kvt_StatusE kvt_PHXQ_set_fake_master_clock(int32_t phcNo)
{
    OsTimeS cpu{};
    osTimeGetRealtime(&cpu, nullptr);
    const kvt_StatusE status = withPhcClockMutex("kvt_PHXQ_set_fake_master_clock", [&] {
        E.phcClockNo.store(phcNo);
        const kvt_U64S sec{0, cpu.seconds};
        // Writes the CPU's real time at once instead of at the next PPS edge, so unlike
        // kvt_PHXQ_set_phy_ltc it needs no latched sample.
        return kvt_PHXQ_set_time(&sec, cpu.nanoseconds);
    });
    if (status != KVT_OK)
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, "kvt_PHXQ_set_fake_master_clock: Could not set time port %u,error %u",
                     kvt_W(phcNo), kvt_W(status));
    return status;
}

/* ---- the engine task ------------------------------------------------------------------------------ */

namespace {

// One reading of the PPS latch. Zeros mean nothing read yet, which the engine's test for a new
// edge depends on.
struct LatchRead {
    kvt_U64S sec{};
    uint32_t ns = 0;
};

void engineSleep(uint32_t ms)
{
    // Cancellation is allowed for just this sleep, which is one of the points where a stop can end
    // the task. A wake-up message can cut it short.
    cancelOn();
    kvt_PHXQ_time_engine_sleep(ms);
    cancelOff();
}

void engineDelay(int ms)
{
    // Open to cancellation like engineSleep, but a wake-up message does not shorten it.
    cancelOn();
    osTaskDelay(ms);
    cancelOff();
}

/* Publishes a new sample taken at CPU time t. */
void publish(const LatchRead &latched, const OsTimeS &t, uint32_t tUpper, uint32_t samples)
{
    // Copied out under the mutex so that the traces below can be written after both locks are
    // released.
    uint32_t events = 0;
    bool published = false;
    {
        std::shared_lock<std::shared_mutex> g(handlesLock);
        // All fields change in one hold, so a reader gets either the old sample or the new one. If
        // the take fails the sample stays as it was, but the phase below is still updated.
        if (E.stepTimeMutex != nullptr && E.timeSampleMutex != nullptr && osMutexTake(E.timeSampleMutex) == OS_OK) {
            E.latchedValid = 1;
            E.sampleCount++;
            E.latchedSec = latched.sec;
            E.latchedNs = latched.ns;
            E.cpuTime = t;
            E.cpuTimeUpper = tUpper;
            events = E.ppsEventCnt;
            osMutexGive(E.timeSampleMutex);
            published = true;
        }
    }
    if (published) {
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 3, "%s(): 2-step_time_requested 000:%u.%09u CPU:%u.%09u ",
                     kvt_W("kvt_PHXQ_time_engine_task"), kvt_W(latched.sec.lo), kvt_W(latched.ns), kvt_W(t.seconds),
                     kvt_W(t.nanoseconds));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1, "%s(): 2-step ToD engine TSU:%u.%09u  CPU:%u.%09u 1PPS_event_cnt=%u",
                     kvt_W("kvt_PHXQ_time_engine_task"), kvt_W(latched.sec.lo), kvt_W(latched.ns), kvt_W(t.seconds),
                     kvt_W(t.nanoseconds), kvt_W(events));
    }
    int32_t dr = 0;
    // Change of the CPU time's nanoseconds part since the previous edge, in milliseconds: from
    // 250000000 to 253000000 gives 3. It only goes into the trace.
    if (E.lastCpuNs != 0)
        dr = (static_cast<int32_t>(t.nanoseconds) - static_cast<int32_t>(E.lastCpuNs)) / 1000000;
    E.lastCpuNs = t.nanoseconds;
    kvt_TraceLog(KVT_TRACE_MOD_TSU, 2, "TSU:\t%u.%09u\tCPU:\t%u.%09u\t(n: %u, dr: %d)", kvt_W(latched.sec.lo),
                 kvt_W(latched.ns), kvt_W(t.seconds), kvt_W(t.nanoseconds), kvt_W(samples), kvt_W(dr));
    int32_t phase = static_cast<int32_t>(latched.ns);
    // Turns the nanoseconds into a signed distance from the nearest second: 300 stays 300,
    // 999999800 becomes -200 and 500000000 becomes -500000000.
    if (latched.ns > static_cast<uint32_t>(HALF_SEC_NS) - 1)
        phase -= static_cast<int32_t>(NS_PER_SEC);
    E.inputPhaseNs.store(phase);
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 3, "%s(): 3-step_time_requested requested nanosecs=%09u ",
                 kvt_W("kvt_PHXQ_time_engine_task"), kvt_W(latched.ns));
}

int timeEngineTask(int)
{
    // Comes before any lock is taken, so that a stop cannot end the task during its set-up.
    cancelOff();
    {
        std::unique_lock<std::shared_mutex> g(handlesLock);
        // Handles that are still set belong to an engine that has not been stopped; overwriting
        // them would lose its mutexes.
        if (E.timeSampleMutex != nullptr || E.stepTimeMutex != nullptr) {
            // Released before the trace, so that other users of the handles do not wait for the
            // output.
            g.unlock();
            kvt_TraceAlways("TSU: ERROR Time engine could not start, status %d", kvt_W(KVT_MULTIPLE_INIT_ATTEMPT));
            return static_cast<int>(KVT_MULTIPLE_INIT_ATTEMPT);
        }
        E.stepTimeMutex = osMutexCreate();
        if (E.stepTimeMutex == nullptr) {
            g.unlock();
            kvt_TraceAlways("TSU: Error creating step time mutex");
            kvt_TraceAlways("TSU: ERROR Time engine could not start, status %d", kvt_W(KVT_MUTEX_CREATE_FAILED));
            return static_cast<int>(KVT_MUTEX_CREATE_FAILED);
        }
        E.timeSampleMutex = osMutexCreate();
        if (E.timeSampleMutex == nullptr) {
            // Undone so that either both mutexes exist or neither does; a leftover one would make
            // the next start's set-up refuse to run.
            osMutexDelete(E.stepTimeMutex);
            E.stepTimeMutex = nullptr;
            g.unlock();
            kvt_TraceAlways("TSU: Error creating time sample mutex");
            kvt_TraceAlways("TSU: ERROR Time engine could not start, status %d", kvt_W(KVT_MUTEX_CREATE_FAILED));
            return static_cast<int>(KVT_MUTEX_CREATE_FAILED);
        }
    }
    kvt_TraceAlways("OS MUTEX Created Successfully:0x%x", kvt_W(E.stepTimeMutex));
    kvt_TraceAlways("TSU: Time engine started");
    kvt_StatusE taskStatus = KVT_OK;
    engineDelay(100);
    OsTimeS cpu{};
    osTimeGetRealtime(&cpu, nullptr);
    const kvt_U64S cpuSec{0, cpu.seconds};
    // Gives the PHC the CPU's real time as a starting point. A failure is not fatal: the loop
    // still runs, and the error only becomes the task's return value.
    const kvt_StatusE setStatus = kvt_PHXQ_set_time(&cpuSec, cpu.nanoseconds);
    if (setStatus != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, "kvt_PHXQ_time_engine_task: Could not set time %u:%u.%09uns,error=%d",
                     kvt_W(0), kvt_W(cpu.seconds), kvt_W(cpu.nanoseconds), kvt_W(setStatus));
        taskStatus = KVT_ERROR;
    }

    uint32_t samples = 0;
    uint32_t timeouts = 0;
    // Kept across passes, so that the first read of a pass can be compared with the last one of
    // the pass before.
    LatchRead prev;
    LatchRead latched;
    while (E.running.load() == 1) {
        osTaskActiveHook(OS_TASK_TID_NONE, nullptr);
        OsTimeS passStart{};
        osTimeGetRealtime(&passStart, nullptr);
        uint32_t toEdge = 0;
        /* Before the first sample, and after a setting or step of the PHC
         * took the sample back, there is no edge to predict from: the engine
         * samples at once, and says nothing of a latch it has not read yet. */
        if (!sampleValid()) {
        } else if (kvt_PHY_time_to_pps_tran(&toEdge) != KVT_OK)
            kvt_TraceAlways("kvt_PHXQ_time_engine_task: Error calculating time to PPS transition");
        else if (toEdge > SLEEP_THRESHOLD_NS)
            engineSleep(toEdge / 1000000 - WAKE_BEFORE_EDGE_MS);
        // Polls the latch until a new edge is published, the pass times out or the engine is
        // stopped.
        while (E.running.load() == 1) {
            OsTimeS t{};
            uint32_t tUpper = 0;
            // Read right before the latch and for each poll, so the sample carries the CPU time of
            // the very read that found the edge, at most about one poll interval late.
            osTimeGetRealtime(&t, &tUpper);
            LatchRead read;
            const kvt_StatusE rs = kvt_PHY_read_PPS_time(E.phcClockNo.load(), &read.sec, &read.ns);
            if (rs != KVT_OK) {
                kvt_TraceAlways("kvt_PHXQ_time_engine_task: Could not get time, error %d", kvt_W(rs));
                // Repeats the previous reading, so a failed read compares as equal and is never
                // taken for an edge.
                latched = prev;
            } else {
                latched = read;
                samples++;
            }
            /* A read that differs from the previous one is a new edge, the
             * first read of a pass included: prev is then the sample of the
             * previous pass, so an engine that wakes after the edge (late
             * by more than its 12 ms) publishes at once instead of a second
             * later. Only the reads before any sample (prev zero) never count. */
            const bool isNew = (prev.sec.lo != 0 && prev.sec.lo != latched.sec.lo) ||
                               (prev.ns != 0 && prev.ns != latched.ns);
            if (isNew) {
                publish(latched, t, tUpper, samples);
                timeouts = 0;
                samples = 0;
                prev = latched;
                break;
            }
            // Still within the time limit: the latch is read again after 25 ms. The error count
            // grows with each poll that finds no new edge, so it is no count of lost pulses.
            if (t.seconds - passStart.seconds <= EDGE_TIMEOUT_S) {
                E.ppsErrCnt.fetch_add(1);
                kvt_TraceLog(KVT_TRACE_MOD_TSU, 3, "TSU:\t1 PPS edge missed (%u samples, %u timeouts)", kvt_W(samples),
                             kvt_W(timeouts));
                engineSleep(POLL_MS);
                // Also how the first reading after the start gets into prev, against which the
                // next edge is recognised.
                prev = latched;
                continue;
            }
            // Grows over successive passes without an edge and goes back to 0 only when one is
            // published. The last sample stays valid meanwhile.
            timeouts++;
            uint32_t events = 0;
            withSample([&] { events = E.ppsEventCnt; });
            kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, "TSU:\t1 PPS edge timeout (%u samples, %u timeouts) ", kvt_W(samples),
                         kvt_W(timeouts));
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1,
                         "TSU:\t1 PPS edge timeout (%u samples, %u timeouts) [1PPS_errcnt = %u] currTime=%u cpuStart=%u PHXQ_trans_cnt=%u",
                         kvt_W(samples), kvt_W(timeouts), kvt_W(E.ppsErrCnt.load()), kvt_W(t.seconds),
                         kvt_W(passStart.seconds), kvt_W(events));
            kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2,
                         "TSU:\t1 PPS edge timeout (%u samples, %u timeouts) [1PPS_errcnt = %u] currTime=%u cpuStart=%u PHXQ_trans_cnt=%u",
                         kvt_W(samples), kvt_W(timeouts), kvt_W(E.ppsErrCnt.load()), kvt_W(t.seconds),
                         kvt_W(passStart.seconds), kvt_W(events));
            kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 3, "%s(): 4-step_time_requested PPS edge (%u samples,%u timeouts) ",
                         kvt_W("kvt_PHXQ_time_engine_task"), kvt_W(samples), kvt_W(timeouts));
            samples = 0;
            prev = latched;
            break;
        }
        if (kvt_OrvTimeEngineTargetDpllPresent())
            engineSleep(PASS_PAUSE_MS);
        // Warns from 1000 ns away from a full second on either side, just outside the tolerance of
        // the alignment. A latch that was never read is zero and gives no warning.
        if (latched.ns >= 1000 && NS_PER_SEC - latched.ns >= 1000)
            kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, "TSU: WARNING not aligned with input 1 PPS %u:%u.%09u bAligned=%d",
                         kvt_W(latched.sec.hi), kvt_W(latched.sec.lo), kvt_W(latched.ns), kvt_W(0));
        osTaskIdleHook(OS_TASK_TID_NONE, nullptr);
    }
    // After leaving its loops the task stays in a cancellable sleep for 2 s, so a stop that
    // deletes it after its own short delay still finds it there, holding no mutex.
    engineDelay(2000);
    return static_cast<int>(taskStatus);
}

} // namespace
