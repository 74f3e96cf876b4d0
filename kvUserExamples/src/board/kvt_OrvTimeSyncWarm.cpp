/* Warm start and stop of the board's time services, LTC offset update. */
#include "kvt_OrvTimeSyncWarm.h"

#include <cstdio>
#include <mutex>

#include "kvt_OrvTimeSyncAlarm.h"
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_OrvTodEngine.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

constexpr const char *START = "OrvTimeSyncPhxqWarmStart";
constexpr const char *STOP = "OrvTimeSyncPhxqWarmStop";
constexpr const char *LTC = "OrvUpdateLTCOffset";
constexpr int ENGINE_SETTLE_MS = 2000;
constexpr uint32_t FIRST_SAMPLE_WAIT_MS = 5000;
constexpr int LTC_READS = 5;
constexpr int LTC_READ_PAUSE_MS = 500;

/* The host calls start and stop one at a time; two callers that do not
 * still see one whole start or stop each. */
std::mutex warmLock;

kvt_StatusE exiting(kvt_StatusE status)
{
    printf("%s():  Exiting status=%d\n", START, static_cast<int>(status));
    fflush(stdout);
    return status;
}

} // namespace

kvt_StatusE OrvTimeSyncPhxqWarmStart(void)
{
    std::lock_guard<std::mutex> g(warmLock);
    /* A second start would replace the running services' PHC clock mutex
     * and then fail at the engine start: refused before anything changes. */
    if (kvt_PHXQ_get_step_time_ready() != 0 || kvt_OrvTodEngineRunning()) {
        kvt_TraceAlways("%s(): Error time sync engines already started", kvt_W(START));
        return exiting(KVT_MULTIPLE_INIT_ATTEMPT);
    }
    kvt_StatusE status = kvt_PHXQ_phc_clock_mutex_create();
    if (status == KVT_MULTIPLE_INIT_ATTEMPT) {
        kvt_TraceAlways("%s(): Error time sync engines already started", kvt_W(START));
        return exiting(status);
    }
    if (status != KVT_OK) {
        kvt_TraceAlways("%s(): Error creating PHC clock mutex", kvt_W(START));
        return exiting(KVT_MUTEX_CREATE_FAILED);
    }
    status = kvt_PHXQ_time_engine_start();
    if (status != KVT_OK) {
        kvt_TraceAlways("%s(): Error starting time engine", kvt_W(START));
        return exiting(status);
    }
    /* The time engine makes its mutexes, sets the PHC to the CPU time and
     * starts sampling before the ToD engine needs them. Its first sample
     * comes at the first edge it sees, about a second after the start; on a
     * busy host that can be later than the settling time, and the seconds
     * below can only be set on a sample: wait for it, bounded. */
    osTaskDelay(ENGINE_SETTLE_MS);
    uint32_t waited = 0;
    if (kvt_PHXQ_wait_time_engine_ready(FIRST_SAMPLE_WAIT_MS, &waited) != KVT_OK)
        kvt_TraceAlways("%s(): Time engine has no sample after %u msec more", kvt_W(START), kvt_W(waited));
    status = kvt_PHXQ_tod_engine_start();
    if (status != KVT_OK) {
        kvt_TraceAlways("%s(): Error starting tod engine", kvt_W(START));
        return exiting(status);
    }
    OsTimeS cpu{};
    osTimeGetRealtime(&cpu, nullptr);
    status = kvt_PHXQ_set_phy_ltc(0, cpu.seconds);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s(): Error setting PPS time", kvt_W(START));
        return exiting(status);
    }
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 1, "%s(): ToD setting in master %u:%u.%09u      ", kvt_W(START), kvt_W(0),
                 kvt_W(cpu.seconds), kvt_W(cpu.nanoseconds));
    return exiting(KVT_OK);
}

kvt_StatusE OrvTimeSyncPhxqWarmStop(void)
{
    std::lock_guard<std::mutex> g(warmLock);
    if (kvt_PHXQ_time_engine_stop() != KVT_OK)
        kvt_TraceAlways("%s(): Error stopping time engine", kvt_W(STOP));
    else
        osTaskDelay(ENGINE_SETTLE_MS);
    if (kvt_PHXQ_tod_engine_stop() != KVT_OK)
        kvt_TraceAlways("%s(): Error stopping TOD engine", kvt_W(STOP));
    kvt_StatusE result = kvt_alarm_monitor_task_stop();
    if (result != KVT_OK)
        kvt_TraceAlways("%s(): Error stopping alarm monitor", kvt_W(STOP));
    /* Without a PHC clock mutex the delete touches nothing. */
    if (kvt_PHXQ_phc_clock_mutex_delete() != KVT_OK) {
        kvt_TraceAlways("%s(): Error deleting PCH clock mutex", kvt_W(STOP));
        result = KVT_MUTEX_DELETE_FAILED;
    }
    return result;
}

void OrvUpdateLTCOffset(int32_t offset, uint32_t inct)
{
    kvt_TraceAlways("%s(): Entry offset=%d inct=%d", kvt_W(LTC), kvt_W(offset), kvt_W(inct));
    uint32_t ns = 0;
    uint32_t negative = 0;
    if (offset == 1) {
        ns = 1;
        negative = inct != 0 ? 0 : 1;
    } else if (offset < 0) {
        ns = 0u - static_cast<uint32_t>(offset); /* INT32_MIN included */
        negative = 1;
    } else {
        ns = static_cast<uint32_t>(offset);
    }
    if (kvt_PHXQ_set_time_delta(kvt_U64S{0, 0}, ns, negative) != KVT_OK)
        kvt_TraceAlways("%s(): Error setting step time", kvt_W(LTC));
    for (int i = 0; i < LTC_READS; ++i) {
        osTaskDelay(LTC_READ_PAUSE_MS);
        kvt_U64S sec{};
        uint32_t latchedNs = 0;
        if (kvt_PHXQ_get_latched_time(&sec, &latchedNs) == KVT_OK)
            kvt_TraceAlways("%s(): PPS time %u:%u.%09u", kvt_W(LTC), kvt_W(sec.hi), kvt_W(sec.lo), kvt_W(latchedNs));
        else
            kvt_TraceAlways("%s(): Error reading latched time", kvt_W(LTC));
    }
}
