/*
 * Runs a task that sleeps for the period, traces the wall clock beside the PHC time and then sends
 * the ToD change event. Create and delete share the task handle under a mutex; the period and the
 * running flag are atomics, because the task reads them without that mutex. Cancellation is
 * enabled only during the sleep, which is where a delete takes effect.
 */
#include "kvt_OrvRtcCalibration.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <pthread.h>

#include "kvt_OrvRemoteCall.h"
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"
#include "kvt_Trace.h"

namespace {

std::atomic<uint32_t> periodS{KVT_ORV_RTC_CAL_PERIOD_DEFAULT_S};
std::atomic<uint32_t> running{0};
std::mutex taskLock; /* create and delete against each other */
OsTaskIdT task = nullptr;

constexpr const char *TASK_FN = "OrvDorvanRtcCalibrationTask";

/* Longest single task delay: the period in ms may pass 2^31. */
constexpr uint64_t SLEEP_SLICE_MS = 1000000000;

/* The task is cancelled by the delete: it runs with cancellation off except
 * in its sleep, so a delete never ends it inside the PHC read (which holds
 * the PHC mutex), a trace or the remote call. */
void sleepPeriod()
{
    // The product needs 64 bits: 3,000,000 s are 3,000,000,000 ms, slept as three slices of
    // 1,000,000,000. The period is read once, so a change during the sleep waits for the next
    // round.
    uint64_t ms = static_cast<uint64_t>(periodS.load()) * 1000;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    while (ms > 0) {
        const uint64_t slice = ms > SLEEP_SLICE_MS ? SLEEP_SLICE_MS : ms;
        osTaskDelay(static_cast<int>(slice));
        ms -= slice;
    }
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
}

} // namespace

kvt_StatusE OrvDorvanRtcCalibrationPeriodSet(uint32_t seconds)
{
    if (seconds == 0)
        return KVT_PARAMETER_INVALID;
    periodS.store(seconds);
    return KVT_OK;
}

uint32_t OrvDorvanRtcCalibrationPeriodGet(void)
{
    return periodS.load();
}

int OrvDorvanRtcCalibrationTask(int)
{
    // A cancel that arrives while the task is working stays pending until the next sleep enables
    // it.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    kvt_TraceAlways("%s(): Dorvan RTC Calibration: RTC Calibration task started", kvt_W(TASK_FN));
    while (running.load() != 0) {
        // Sleeping comes first, so the first event goes out one full period after the start.
        sleepPeriod();
        OsTimeS wall{};
        osTimeGetRealtime(&wall, nullptr);
        kvt_U64S sec{};
        uint32_t ns = 0;
        kvt_PHXQ_get_time(&sec, &ns);
        char when[32] = "";
        const time_t t = static_cast<time_t>(wall.seconds);
        // The text of ctime_r ends with its own newline and needs 26 bytes; on failure an empty
        // string is traced.
        if (ctime_r(&t, when) == nullptr)
            when[0] = '\0';
        kvt_TraceAlways("%s(): Starting Dorvan RTC calibration:%u.%u cpu_time=%s", kvt_W(TASK_FN), kvt_W(sec.lo),
                        kvt_W(ns), kvt_W(when));
        OrvTodChangeEventNotify(1);
        // The notification prints its outcome with printf; without the flush a buffered line could
        // sit there for the whole next period.
        fflush(stdout);
    }
    kvt_TraceAlways("%s(): Dorvan RTC Calibration: RTC Calibration task stopped", kvt_W(TASK_FN));
    return 0;
}

kvt_StatusE OrvDorvanRtcCalibrationTaskCreate(void)
{
    static constexpr const char *fn = "OrvDorvanRtcCalibrationTaskCreate";
    std::lock_guard<std::mutex> g(taskLock);
    if (task != nullptr)
        return KVT_MULTIPLE_INIT_ATTEMPT;
    // Must be set before the spawn: the new task tests the flag at once and would end if it still
    // read 0.
    running.store(1);
    task = osTaskSpawn("orv_dorvan_rtc_calibration", KVT_ORV_RTC_CAL_PRIORITY, 0, KVT_ORV_RTC_CAL_STACK,
                       OrvDorvanRtcCalibrationTask, 0);
    if (task == nullptr) {
        kvt_TraceAlways("%s(): Creating dorvan rtc calibration task failed", kvt_W(fn));
        running.store(0);
        return KVT_TASK_CREATE_FAILED;
    }
    return KVT_OK;
}

int OrvDorvanRtcCalibrationTaskDelete(void)
{
    static constexpr const char *fn = "OrvDorvanRtcCalibrationTaskDelete";
    std::lock_guard<std::mutex> g(taskLock);
    int result = 0;
    if (task == nullptr) {
        kvt_TraceAlways("%s(): Dorvan rtc calibration task is not running!!!", kvt_W(fn));
    } else if (osTaskDelete(task) == OS_OK) {
        kvt_TraceAlways("%s():Dorvan rtc calibration task stopped!!!", kvt_W(fn));
    } else {
        kvt_TraceAlways("%s(): Dorvan rtc calibration task deletion failed!!!", kvt_W(fn));
        result = 1;
    }
    task = nullptr;
    return result;
}
