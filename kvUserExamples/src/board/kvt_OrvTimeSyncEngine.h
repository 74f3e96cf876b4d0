/* The board's PHC time engine: the task "tsu_time_engine" that wakes 12 ms
 * before each PPS edge, samples the PHC time latched at the edge, publishes
 * it with the CPU time of the sample, and derives the input phase (how far
 * the PHC's second boundary lies from the PPS edge); and the operations
 * built on the latched time: time to the next edge, set at the next edge,
 * step by a delta, input time, waiting away from the edge, alignment to
 * the external PPS, setting the PHC seconds ("PHY LTC") and setting the PHC
 * to the CPU time.
 *
 * Callers: the PTP hardware commands read the PHC with kvt_PHXQ_get_time and
 * set it with kvt_PHXQ_set_time_at_next_pps; the clock-recovery engine's
 * user message router steps it with kvt_PHXQ_set_time_delta and
 * kvt_PHXQ_step_time_ns after checking kvt_PHXQ_get_step_time_ready; the
 * ToD engine reads the latched time once per PPS.
 *
 * Lock order: the PHC step-time mutex and the PHC clock mutex before the
 * time-sample mutex. */
#ifndef KVT_ORV_TIME_SYNC_ENGINE_H
#define KVT_ORV_TIME_SYNC_ENGINE_H

#include <atomic>
#include <cstdint>

#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"
#include "kvt_Status.h"
#include "kvt_U64.h"

/* The engine, one per process. The handles are written only by the engine's
 * start, task and stop (and the PHC clock mutex by its create and delete);
 * the sample fields only under timeSampleMutex. */
struct kvt_OrvTimeEngineS {
    std::atomic<OsMsgQIdT> wakeMsgQ;    /* 1 slot of 1 byte; a wake-up may come from any thread */
    std::atomic<int32_t> phcClockNo;    /* PHC "/dev/ptp" N of get, set, step and sampling */
    OsSemaIdT timeSampleMutex;          /* exists while the engine runs */
    OsSemaIdT stepTimeMutex;            /* serialises PHC steps and input-time reads */
    std::atomic<int32_t> inputPhaseNs;  /* latched ns as -500,000,000 .. 499,999,999 */
    OsTaskIdT taskId;
    std::atomic<uint32_t> running;
    uint32_t latchedValid;              /* 1 after a sample, 0 after a step */
    uint32_t sampleCount;
    kvt_U64S latchedSec;
    uint32_t latchedNs;
    OsTimeS cpuTime;                    /* wall-clock time of the sample */
    uint32_t cpuTimeUpper;
    OsSemaIdT phcClockMutex;            /* PHC number change with the set that follows */
    uint32_t ppsEventCnt;               /* PPS events counted by the ToD engine */
    uint32_t lastCpuNs;
    std::atomic<uint32_t> ppsErrCnt;    /* "PPS edge missed" polls */
};

/* The engine record (for displays and tests: read the sample fields through
 * kvt_PHXQ_time_sample_get). */
kvt_OrvTimeEngineS *kvt_OrvTimeEngineGet(void);

/* A copy of the published sample, taken under the time-sample mutex. */
struct kvt_OrvTimeSampleS {
    uint32_t latchedValid;
    uint32_t sampleCount;
    kvt_U64S latchedSec;
    uint32_t latchedNs;
    OsTimeS cpuTime;
    uint32_t ppsEventCnt;
};
/* KVT_INVALID_POINTER for NULL, KVT_NOT_RUNNING while the engine does not run. */
kvt_StatusE kvt_PHXQ_time_sample_get(kvt_OrvTimeSampleS *sample);

/* Adds one PPS event to ppsEventCnt under the time-sample mutex (the ToD
 * engine's count); KVT_NOT_RUNNING while the engine does not run. */
kvt_StatusE kvt_PHXQ_pps_event_count_add(void);

/* The PHC clock mutex, made by the time-sync warm start and removed by its
 * stop: KVT_MULTIPLE_INIT_ATTEMPT when it exists, KVT_MUTEX_CREATE_FAILED;
 * the delete answers KVT_OK also when there is none, KVT_MUTEX_DELETE_FAILED. */
kvt_StatusE kvt_PHXQ_phc_clock_mutex_create(void);
kvt_StatusE kvt_PHXQ_phc_clock_mutex_delete(void);

/* True while the time-sample mutex exists (the engine runs). */
bool kvt_OrvTimeEngineActive(void);

/* The query that tells the engine whether the application's target DPLL
 * instance (kvt_Params0) is set; the engine then pauses 100 ms after each
 * pass. The application registers it at its environment start and removes
 * it (NULL) at the close; without a query the engine does not pause. */
void kvt_OrvTimeEngineTargetDpllQuerySet(bool (*query)(void));
/* The registered query's answer (false without one): whether the engine
 * pauses after a pass. */
bool kvt_OrvTimeEngineTargetDpllPresent(void);

/* 17: stores *phcNo as the PHC number of the time engine; 34: fetches it. */
constexpr uint32_t KVT_PHC_CMD_SET_CLOCK_NO = 17;
constexpr uint32_t KVT_PHC_CMD_GET_CLOCK_NO = 34;
kvt_StatusE kvt_PHC_clock_cmd(uint32_t cmd, int32_t *phcNo);

/* Current time of PHC phcClockNo. KVT_PARAMETER_INVALID for NULL (outputs
 * untouched), KVT_NOT_RUNNING while the time engine does not run,
 * KVT_IO_ERROR on a device failure. */
kvt_StatusE kvt_PHXQ_get_time(kvt_U64S *sec, uint32_t *ns);
/* Sets PHC phcClockNo. KVT_PARAMETER_INVALID for NULL or ns above
 * 999,999,999, KVT_IO_ERROR on a device failure. */
kvt_StatusE kvt_PHXQ_set_time(const kvt_U64S *sec, uint32_t ns);

/* ---- the engine ------------------------------------------------------------------------------ */

constexpr int KVT_ORV_TIME_ENGINE_PRIORITY = 84;
constexpr int KVT_ORV_TIME_ENGINE_STACK = 2048;
constexpr uint8_t KVT_ORV_TIME_ENGINE_WAKE_BYTE = 0xAA;

kvt_StatusE kvt_PHXQ_time_engine_start(void);
kvt_StatusE kvt_PHXQ_time_engine_stop(void);
uint32_t kvt_PHXQ_get_step_time_ready(void);
kvt_StatusE kvt_PHXQ_time_engine_wakeup(void);
kvt_StatusE kvt_PHXQ_time_engine_msgq_wait(uint32_t ms);
kvt_StatusE kvt_PHXQ_time_engine_sleep(uint32_t ms);

/* The published sample. KVT_PARAMETER_INVALID for NULL, and also (outputs
 * zero) while the running engine holds no valid sample: before its first
 * sample and after each PHC step until the next one. KVT_NOT_RUNNING while
 * the engine does not run. */
kvt_StatusE kvt_PHXQ_get_latched_time(kvt_U64S *sec, uint32_t *ns);

kvt_StatusE kvt_PHY_time_to_pps_tran(uint32_t *ns);
kvt_StatusE kvt_PHXQ_wait_time_engine_ready(uint32_t timeoutMs, uint32_t *waitedMs);
kvt_StatusE kvt_PHXQ_set_time_at_next_pps(kvt_U64S sec, uint32_t ns);
kvt_StatusE kvt_PHXQ_set_time_delta(kvt_U64S sec, uint32_t ns, uint32_t negative);
kvt_StatusE kvt_PHXQ_step_time_ns(int32_t ns);
kvt_StatusE kvt_PHXQ_get_time_offset(kvt_U64S *sec, uint32_t *ns, int32_t offsetNs);
kvt_StatusE kvt_PHXQ_get_input_time(kvt_U64S *sec, uint32_t *ns);
kvt_StatusE kvt_PHXQ_wait_pps_window(int32_t windowMs, int32_t timeoutMs);
kvt_StatusE kvt_PHXQ_align_to_ext_pps(int32_t timeoutMs);
kvt_StatusE kvt_PHXQ_set_phy_ltc(int32_t phcNo, uint32_t seconds);
kvt_StatusE kvt_PHXQ_set_fake_master_clock(int32_t phcNo);

#endif
