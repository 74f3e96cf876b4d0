/* Services the application's PTP side takes from its neighbours through
 * tables: the clock-recovery engine and its glue, and the board (alarm
 * engine start and transport hooks). Reference selection, the PHC time
 * engine, the PTP engine's unicast services and the board's lookups are
 * called directly.
 *
 * The clock-recovery table starts with defaults that answer as the
 * application expects while the engine is not up (measurements are
 * refused); the application's environment start installs the engine's
 * table (examplePtpPkrOpsEngine, kvt_ExamplePtpPkrBind.h) and its close
 * returns to the defaults. The board table's defaults are the board's own
 * hooks. A test installs its own tables with the Set calls: NULL entries
 * (and NULL) get the defaults.
 *
 * The records below carry the members of the engine's records that the
 * PTP glue reads and writes. */
#ifndef KVT_EXAMPLE_PTP_OPS_H
#define KVT_EXAMPLE_PTP_OPS_H

#include <cstdint>

#include "kvt_ExampleMain.h"
#include "kvt_Params.h"
#include "kvt_PkrTypes.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"
#include "kvt_Types.h"

/* ---- Clock-recovery engine records ----------------------------------------------------- */

/* Device reference modes and lock states: the engine's own (kvt_PkrTypes.h). */

/* One time-stamp pair handed to the engine (kvt_PkrTimestampS). */
struct examplePkrTimestampS {
    uint16_t serverId;
    kvt_TimeStampS rxTs;
    kvt_TimeStampS txTs;
    kvt_TimeIntervalT correctionField;
    uint32_t peerDelayValid;
    kvt_TimeIntervalT peerMeanPathDelay;
    uint32_t bForward;
    uint32_t offsetFromMasterSecondsLo;
    uint32_t offsetFromMasterNanoseconds;
    uint32_t offsetFromMasterValid;
    uint32_t reserved[4];
};

/* 1 Hz configuration of one server direction. */
constexpr uint32_t EXAMPLE_PKR_1HZ_PARAMS = 40;
struct examplePkr1HzConfigS {
    uint32_t disabled;
    uint32_t realignmentType;
    uint32_t realignmentInterval;
    uint32_t param[EXAMPLE_PKR_1HZ_PARAMS];
};

/* The members of the engine's holdover quality record the PTP glue reads. */
struct exampleHoldoverQualityS {
    uint32_t pkrState;                /* kvt_PkrLockStateE */
    int32_t currentHoldoverCategory;  /* -1 unknown, 1..3 */
    uint32_t holdoverQuality;         /* 0 UNKNOWN, 1 IN, 2 SYNCE, 3 OUT */
    uint32_t syncEStatus;             /* 1 SyncE traceable */
};

/* ---- Clock-recovery engine and its glue ------------------------------------------------
 * Filled by the clock-recovery engine's interface and the application's
 * clock-recovery side. Defaults: every engine call answers KVT_NOT_RUNNING
 * (2004); the settings read 0. */
struct examplePtpPkrOpsS {
    kvt_StatusE (*processTimestamp)(kvt_ParamsS *device, const examplePkrTimestampS *pair);
    kvt_StatusE (*notifyServerPktRateChange)(kvt_ParamsS *device, uint16_t serverId, uint32_t forward, int32_t pps);
    kvt_StatusE (*server1HzConfigGet)(kvt_ParamsS *device, uint16_t serverId, uint32_t forward,
                                      examplePkr1HzConfigS *config);
    kvt_StatusE (*configure1Hz)(kvt_ParamsS *device, uint32_t enable, uint16_t serverId, uint32_t realignmentType,
                                uint32_t realignmentInterval, uint32_t forward, int32_t pps, uint32_t last);
    kvt_StatusE (*deviceRefModeGet)(kvt_ParamsS *device, uint32_t *mode);
    kvt_StatusE (*activeRefSet)(kvt_ParamsS *device, uint16_t serverId);
    kvt_StatusE (*deviceLockStatusGet)(kvt_ParamsS *device, uint32_t *state);
    kvt_StatusE (*current1HzConfigGet)(kvt_ParamsS *device, uint16_t *serverId, uint32_t *fwdDisabled,
                                       uint32_t *revDisabled);
    kvt_StatusE (*deviceCurrActiveRefGet)(kvt_ParamsS *device, uint16_t *serverId);
    kvt_StatusE (*serverClkStabilityGet)(kvt_ParamsS *device, uint16_t serverId, int32_t *ppt);
    kvt_StatusE (*devicePhaseStabilityGet)(kvt_ParamsS *device, uint32_t *ns);
    kvt_StatusE (*timeSetStatusGet)(kvt_ParamsS *device, uint32_t *status);
    kvt_StatusE (*holdoverQualityGet)(kvt_ParamsS *device, exampleHoldoverQualityS *quality);
    /* Application clock-recovery side: server record defaults and the
     * server's creation (on the stream record's cguId and pkr). */
    kvt_StatusE (*streamCreateStructInit)(exampleAppStreamS *stream);
    kvt_StatusE (*streamCreate)(exampleAppStreamS *stream);
    /* Engine configuration: packet rate (pps) of a direction (1 forward),
     * the reverse-path setting, the server setting that selects the
     * boundary-clock algorithms, and the settling time override. */
    int32_t (*pktRateGet)(uint32_t forward);
    uint32_t (*reversePathGet)(void);
    uint32_t (*bcAlgorithmGet)(void);
    uint32_t (*settlingTimeOverrideGet)(uint32_t clockHandle);
};

/* Copies the table (it need not outlive the call); its NULL entries, and
 * all for NULL, get the defaults. Call while no other thread uses the
 * table (at start and stop). */
void examplePtpPkrOpsSet(const examplePtpPkrOpsS *ops);
/* The table in use (never NULL, entries never NULL). */
const examplePtpPkrOpsS *examplePtpPkrOps(void);

/* ---- Board layer ---------------------------------------------------------------------------- */
constexpr uint32_t EXAMPLE_LAG_MEMBER_COUNT = 4;
constexpr uint32_t EXAMPLE_LAG_MEMBER_NAME_SIZE = 16;

/* The board's services that the PTP side calls through a table, so that a
 * test can put its own in; the product keeps the defaults. */
struct examplePtpBoardOpsS {
    /* Alarm engine start at the PTP environment start. Default: the board's
     * kvt_alarm_tasks_start (the environment close stops its tasks). */
    kvt_StatusE (*alarmTasksStart)(void);
    /* Transport hooks; a non-zero result stops the message. Default: the
     * board's hooks (kvt_OrvPtpHooks.h), which answer 0. */
    int (*txHook)(const uint8_t *buffer, uint16_t length);
    int (*rxHook)(const uint8_t *buffer, uint16_t length, const void *rxData);
    int (*portRxHook)(const uint8_t *buffer, uint16_t length, const void *rxData);
};

/* As examplePtpPkrOpsSet: copied, NULL entries defaulted. */
void examplePtpBoardOpsSet(const examplePtpBoardOpsS *ops);
const examplePtpBoardOpsS *examplePtpBoardOps(void);

/* The default tables, for a caller that installs its own table and keeps
 * some of the defaults. */
const examplePtpPkrOpsS *examplePtpPkrOpsAbsent(void);
const examplePtpBoardOpsS *examplePtpBoardOpsAbsent(void);

#endif
