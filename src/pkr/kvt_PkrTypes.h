/* Records, enumerations and callback types of the clock-recovery engine's
 * interface (kvt_Pkr.h). Callers clear a record, let its StructInit fill the
 * engine's defaults, change what they need and hand it over; the engine
 * copies what it keeps. */
#ifndef KVT_PKR_TYPES_H
#define KVT_PKR_TYPES_H

#include <cstdint>

#include "kvt_DpllDriverMsg.h"
#include "kvt_Status.h"
#include "kvt_Types.h"
#include "kvt_U64.h"

/* The server id that stands for no server. */
constexpr uint16_t KVT_PKR_NO_SERVER = 0xFFFF;

/* Capacities of the engine. */
constexpr uint32_t KVT_PKR_MAX_DEVICES = 8;
constexpr uint32_t KVT_PKR_MAX_SERVERS = 128;

typedef uint32_t kvt_PkrDevRefModeE;
enum : kvt_PkrDevRefModeE { KVT_PACKET_MODE = 0, KVT_HYBRID_MODE = 1, KVT_ELECTRIC_MODE = 2 };

typedef uint32_t kvt_PkrLockStateE;
enum : kvt_PkrLockStateE {
    KVT_FREQ_LOCK_ACQUIRING = 0,
    KVT_FREQ_LOCK_ACQUIRED = 1,
    KVT_PHASE_LOCK_ACQUIRED = 2,
    KVT_HOLDOVER = 3,
    KVT_REF_FAILED = 4,
    KVT_NO_ACTIVE_SERVER = 5,
    KVT_LOCK_STATE_UNKNOWN = 6,
    KVT_MANUAL_FREERUN = 7,
    KVT_MANUAL_HOLDOVER = 8,
    KVT_MANUAL_SERVO_HOLDOVER = 9,
};

/* ---- engine start ------------------------------------------------------------------ */

struct kvt_PkrInitS {
    uint32_t initSetting1;
    uint8_t initSetting2;
    uint32_t algGroup;           /* 0..15 */
    uint32_t taskBasePeriodMs;   /* rounded to a multiple of pslFclTaskPeriodMs */
    uint32_t pslFclTaskPeriodMs; /* 10..1000: the servo cycle and the period of the signal-62 timer */
    uint32_t initSetting3;
};

struct kvt_PkrDeleteS {
    uint32_t reserved;
};

/* ---- notifications ------------------------------------------------------------------- */

constexpr uint32_t KVT_PKR_CGU_NUM_FLAGS = 16;
constexpr uint32_t KVT_PKR_ELEC_NUM_TYPES = 6;
constexpr uint32_t KVT_PKR_SERVER_NUM_FLAGS = 33;

/* CGU notify types = word positions of kvt_PkrCGUStatusFlagsS. */
enum : uint32_t {
    KVT_PKR_CGU_HW_L = 0,
    KVT_PKR_CGU_HW_H = 1,
    KVT_PKR_CGU_HW_RF = 2,
    KVT_PKR_CGU_HW_SE = 3,
    KVT_PKR_CGU_HW_MH = 4,
    KVT_PKR_CGU_HW_MF = 5,
    KVT_PKR_CGU_SW_L = 6,
    KVT_PKR_CGU_SW_H = 7,
    KVT_PKR_CGU_SW_V = 8,
    KVT_PKR_CGU_SW_MH = 9,
    KVT_PKR_CGU_SW_HO_VALID = 10,
    KVT_PKR_CGU_TS = 11,
    KVT_PKR_CGU_WS = 12,
    KVT_PKR_CGU_STATE = 13,
    KVT_PKR_CGU_RSTATUS = 14,
    KVT_PKR_CGU_DROPPED = 15,
};
/* The notify type numbers of the CGU callback (they differ from the word
 * positions from 10 on). */
enum : uint32_t {
    KVT_PKR_CGU_NOTIFY_TS = 10,
    KVT_PKR_CGU_NOTIFY_WS = 11,
    KVT_PKR_CGU_NOTIFY_STATE = 12,
    KVT_PKR_CGU_NOTIFY_RSTATUS = 13,
    KVT_PKR_CGU_NOTIFY_HO_VALID = 14,
    KVT_PKR_CGU_NOTIFY_DROPPED = 15,
};

/* Server flag indexes = word positions of kvt_PkrServerStatusFlagsS = server
 * notify types. */
enum : uint32_t {
    KVT_PKR_SRV_L1 = 0, KVT_PKR_SRV_L2 = 1, KVT_PKR_SRV_L3 = 2, KVT_PKR_SRV_L4 = 3, KVT_PKR_SRV_L = 4,
    KVT_PKR_SRV_GST_L = 5, KVT_PKR_SRV_V = 6, KVT_PKR_SRV_GST_V = 7, KVT_PKR_SRV_S = 8, KVT_PKR_SRV_U = 9,
    KVT_PKR_SRV_U1 = 10, KVT_PKR_SRV_PE = 11, KVT_PKR_SRV_PA = 12, KVT_PKR_SRV_GST_PA = 13,
    KVT_PKR_SRV_PA_HOLDOVER = 14, KVT_PKR_SRV_H = 15, KVT_PKR_SRV_GST_H = 16, KVT_PKR_SRV_OOR = 17,
    KVT_PKR_SRV_TTE = 18, KVT_PKR_SRV_OUT = 19, KVT_PKR_SRV_OL = 20, KVT_PKR_SRV_FWD_RR = 21,
    KVT_PKR_SRV_REV_RR = 22, KVT_PKR_SRV_STEP = 23, KVT_PKR_SRV_PLF = 24, KVT_PKR_SRV_PLR = 25,
    KVT_PKR_SRV_DIR = 26, KVT_PKR_SRV_AF = 27, KVT_PKR_SRV_AR = 28, KVT_PKR_SRV_STATE = 29,
    KVT_PKR_SRV_PSL = 30, KVT_PKR_SRV_SA = 31, KVT_PKR_SRV_DROPPED = 32,
};

/* Electrical-reference notify types. */
enum : uint32_t {
    KVT_PKR_ELEC_HW_L = 0, KVT_PKR_ELEC_HW_H = 1, KVT_PKR_ELEC_HW_RF = 2, KVT_PKR_ELEC_HW_SE = 3,
    KVT_PKR_ELEC_OOR = 4, KVT_PKR_ELEC_STATE = 5,
};

/* 1 Hz notify types. */
enum : uint32_t {
    KVT_PKR_1HZ_START_FLAG = 0,
    KVT_PKR_1HZ_COLLECTION_END_FLAG = 1,
    KVT_PKR_1HZ_END_FLAG = 2,
    KVT_PKR_1HZ_ADJUSTMENT_SIZE_FLAG = 3,
    KVT_PKR_1HZ_ADJUSTMENT_NETWORK_QUALITY_FLAG = 4,
    KVT_PKR_1HZ_SET_TIME_TIMEOUT_FLAG = 5,
    KVT_PKR_1HZ_STEP_TIME_TIMEOUT_FLAG = 6,
    KVT_PKR_1HZ_ADJUST_TIME_TIMEOUT_FLAG = 7,
    KVT_PKR_1HZ_ABORT_FLAG = 8,
    KVT_PKR_1HZ_MAX_FREQ_ADJ_TIME_EXCEEDED_FLAG = 9,
    KVT_PKR_1HZ_FLAG_LAST = 10,
};

struct kvt_PkrCguNotifyS {
    void *device;
    uint32_t type; /* 0..15 */
    uint32_t values[KVT_PKR_CGU_NUM_FLAGS];
};

struct kvt_PkrElecNotifyS {
    void *device;
    uint32_t type; /* 0..5 */
    uint32_t values[KVT_PKR_ELEC_NUM_TYPES];
};

struct kvt_PkrServerNotifyS {
    void *device;
    uint16_t serverId;
    uint32_t type; /* 0..32 */
    uint32_t values[KVT_PKR_SERVER_NUM_FLAGS];
};

struct kvt_PkrOneHzNotifyS {
    void *device;
    uint16_t serverId;
    uint32_t type; /* 0..10 */
    uint32_t adjSizeSeconds;
    uint32_t adjSizeNanoseconds;
    uint32_t limitedAdjSize[2];
    uint32_t networkQuality;
};

/* One notification; the callback it is given to says which form it has. */
struct kvt_PkrNotifyS {
    union {
        kvt_PkrCguNotifyS cgu;
        kvt_PkrElecNotifyS elec;
        kvt_PkrServerNotifyS server;
        kvt_PkrOneHzNotifyS oneHz;
    };
};

typedef void (*kvt_PkrNotifyFnT)(const kvt_PkrNotifyS *notify);

/* ---- user message router (time of the board) -------------------------------------------- */

typedef uint32_t kvt_PkrUserMsgTypeE;
enum : kvt_PkrUserMsgTypeE {
    KVT_PKR_USER_MSG_SET_TIME = 0,
    KVT_PKR_USER_MSG_STEP_TIME = 1,
    KVT_PKR_USER_MSG_ADJUST_TIME = 2,
    KVT_PKR_USER_MSG_ADJ_MODIFIER = 6,
};

struct kvt_PkrUserMsgInS {
    kvt_PkrUserMsgTypeE msgType;
    kvt_U64S seconds;   /* step: the first word carries the signed ns delta */
    uint32_t nanoseconds;
    uint32_t flag;      /* 1: backward adjustment */
};

struct kvt_PkrAdjModifierS {
    uint32_t type; /* 0 none, 1 reject the 1 Hz adjustment, 2 modify */
    uint32_t values[5];
};

struct kvt_PkrUserMsgOutS {
    uint32_t word;
    kvt_PkrAdjModifierS adjModifier;
};

typedef kvt_StatusE (*kvt_PkrUserMsgRouterFnT)(void *device, const kvt_PkrUserMsgInS *inData,
                                               kvt_PkrUserMsgOutS *outData);

/* ---- device registration ---------------------------------------------------------------- */

constexpr uint32_t KVT_PKR_1HZ_TABLE_SIZE = 5;
constexpr uint32_t KVT_PKR_SEQUENCE_SIZE = 20;

struct kvt_PkrAddDeviceS {
    kvt_PkrDevRefModeE devMode;
    uint32_t devHybridAdjMode;
    uint32_t pllId;
    uint32_t enterPhaseLockStatusThreshold; /* ns */
    uint32_t exitPhaseLockStatusThreshold;  /* ns */
    uint32_t hwDcoResolutionInPpt;
    uint32_t bWarmStart;
    int32_t warmStartInitialFreqOffset; /* ppt */
    uint32_t packetTreatmentDetectTimeoutSec;
    uint32_t stepTimeAdjustTimeThreshold; /* ns */
    uint32_t stepTimeAdjustFreqThreshold; /* ns */
    uint32_t stepTimeResolution;          /* ns */
    uint32_t stepTimeMaxTimePerAdjustment; /* ns */
    uint32_t setTimeExecutionTime;        /* ms */
    uint32_t stepTimeExecutionTime;       /* ms */
    uint32_t adjustTimeExecutionTime;     /* ms */
    uint32_t adjustTimeMinThreshold;      /* ns */
    uint32_t bUseAdjustTimeHybrid;
    uint32_t bUseAdjustTimePacket;
    uint32_t hybridLockTimeTarget; /* s */
    uint32_t PKRFrequencyLockedPhaseSlopeLimit;    /* ns/s */
    uint32_t PKRFrequencyNotLockedPhaseSlopeLimit; /* ns/s */
    uint32_t PKRFrequencyFastPhaseSlopeLimit;      /* ns/s */
    uint32_t PKRPSLLimitedTimeoutPeriodSec;
    uint32_t PKRFrequencyLockedFrequencyChangeLimit;    /* ppt/s */
    uint32_t PKRFrequencyNotLockedFrequencyChangeLimit; /* ppt/s */
    uint32_t PKRFrequencyFastFrequencyChangeLimit;      /* ppt/s */
    uint32_t adjSize1HzPSL[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t PSL_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjSize1HzFCL[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t FCL_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjSize1HzAdjScaling[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjScaling_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t lockInThreshold;  /* ns */
    uint32_t lockOutThreshold; /* ns */
    uint32_t lockInCount;
    uint32_t lockedPhaseOutlierThreshold; /* ns */
    int32_t initialFrequencyOffset;      /* ppt */
    uint32_t adjustFreqMinPhase;          /* ns */
    uint32_t stepTimeDetectableThr;       /* ns */
    int32_t jumpTimeSequence[KVT_PKR_SEQUENCE_SIZE];
    int32_t adjTimeSequence[KVT_PKR_SEQUENCE_SIZE];
    uint32_t jumpTimeDelay_A, jumpTimeDelay_B, jumpTimeDelay_C, jumpTimeDelay_D, jumpTimeDelay_E, jumpTimeDelay_F;
    uint32_t maxAdjFreqTime; /* s */
    uint32_t PkrDynamicPhaseCorrectionEnabled;
    uint32_t PkrDynamicPhaseCorrectionThr;
    uint32_t fastLock1HzEnable;
    uint32_t fastLock1HzInterval;
    uint32_t fastLock1HzTotalPeriod;
    uint32_t fastLock1HzDelay;
    uint32_t adjFreqDynamicAdjustmentEnable;
    uint32_t onlyAllowSteps;
    uint32_t stepTimePollingIntervalMs;
    uint32_t devSetting1, devSetting2, devSetting3, devSetting4;
    uint32_t clkStabDelayLimit;
    kvt_PkrNotifyFnT cguNotify;
    kvt_PkrNotifyFnT elecNotify;
    kvt_PkrNotifyFnT serverNotify;
    kvt_PkrNotifyFnT oneHzNotify;
    uint32_t devSetting5, devSetting6, devSetting7;
    kvt_DpllDriverMsgRouterFnT driverMsgRouter;
    kvt_BooleanE useDriverMsgRouter;
    kvt_PkrUserMsgRouterFnT userMsgRouter;
    kvt_BooleanE useUserMsgRouter;
    uint32_t jumpLoggingThresholdNs;
    uint32_t pkrCguStateMachineReportingPeriodMs;
    uint32_t pkrPkrStateMachinePeriodMs;
};

struct kvt_PkrRemoveDeviceS {
    uint32_t reserved;
};

/* ---- server registration ---------------------------------------------------------------- */

constexpr uint32_t KVT_PKR_OVERRIDE_ENTRIES = 40;

struct kvt_PkrOverrideTableS {
    uint32_t active[KVT_PKR_OVERRIDE_ENTRIES];
    uint32_t param[KVT_PKR_OVERRIDE_ENTRIES];
    uint32_t value[KVT_PKR_OVERRIDE_ENTRIES];
};

/* Override parameters the engine understands (param numbers of
 * overrideAlgorithmData; the forward table's entries apply). */
enum : uint32_t {
    KVT_PKR_OVR_PHASE_WINDOW_SEC = 1,   /* 8..120: window of the packet selection */
    KVT_PKR_OVR_PHASE_TAU_SEC = 2,      /* 8..2000: time constant of the phase loop when aligned */
    KVT_PKR_OVR_OUTAGE_MS = 3,          /* 250..60000: silence that is an outage */
};

struct kvt_PkrAddServerS {
    uint16_t serverId;
    uint32_t srvSetting1, srvSetting2;
    int32_t algTypeMode;
    uint32_t srvSetting3, srvSetting4, srvSetting5, srvSetting6, srvSetting7;
    int32_t fwdPacketRateType; /* packets per second; -n: one packet every n s */
    int32_t revPacketRateType;
    kvt_BooleanE bUseRevPath;
    kvt_PkrDevRefModeE srvDevMode;
    uint32_t srvSetting8, srvSetting9, srvSetting10;
    uint8_t srvSetting11;
    uint32_t srvSetting12, srvSetting13, srvSetting14, srvSetting15, srvSetting16, srvSetting17, srvSetting18,
        srvSetting19, srvSetting20, srvSetting21;
    kvt_PkrOverrideTableS overrideAlgorithmData[2]; /* forward, reverse */
    uint32_t srvSetting22;
    uint32_t fastLockBW; /* 0..7 */
    /* Of the settings below the engine reads: srvSetting29 (gstV limit),
     * srvSetting30 (gstL limit), srvSetting32 (gstPA limit), srvSetting40
     * (gstH limit): cycles of the state machines, 0..23 (more is refused). */
    uint32_t srvSetting23, srvSetting24, srvSetting25, srvSetting26, srvSetting27, srvSetting28, srvSetting29,
        srvSetting30, srvSetting31, srvSetting32, srvSetting33, srvSetting34, srvSetting35, srvSetting36,
        srvSetting37, srvSetting38, srvSetting39, srvSetting40, srvSetting41, srvSetting42, srvSetting43,
        srvSetting44, srvSetting45, srvSetting46, srvSetting47;
    uint32_t srvCfgDefault;
    uint32_t srvSetting48, srvSetting49, srvSetting50;
    kvt_U64S srvSetting51;
    uint32_t srvSetting52;
};

struct kvt_PkrRemoveServerS {
    uint16_t serverId;
};

/* ---- time-stamp pairs ------------------------------------------------------------------ */

struct kvt_PkrTimestampS {
    uint16_t serverId;
    kvt_TimeStampS rxTs;
    kvt_TimeStampS txTs;
    kvt_TimeIntervalT correctionField;
    uint32_t peerDelayValid;
    kvt_TimeIntervalT peerMeanPathDelay;
    uint32_t bForward;
    uint32_t offsetFromMasterSeconds;
    uint32_t offsetFromMasterNanoseconds;
    uint32_t offsetFromMasterValid;
    uint32_t reserved[4];
};

/* ---- status records -------------------------------------------------------------------- */

struct kvt_PkrCGUStatusFlagsS {
    uint32_t hwL, hwH, RF, SE, hwMH, hwMF, swL, swH, V, swMH, swHoValid, TS, WS, state, RStatus, DroppedPackets;
};

struct kvt_PkrServerStatusFlagsS {
    uint32_t L1, L2, L3, L4, L, gstL, V, gstV, S, U, U1, PE, PA, gstPA, PA_holdover, H, gstH, OOR, TTE, OUT, OL,
        FWD_RR, REV_RR, STEP, PLF, PLR, DIR, AF, AR, STATE, PSL, SA, DroppedPackets;
};

struct kvt_PkrElecRefStatusFlagsS {
    uint32_t L, H, RF, SE;
};

/* Qualification data of a server's state machine. */
struct kvt_PkrServerSMDataS {
    uint8_t ignoreMask; /* bit 0 ignores L2, bit 1 L3, bit 2 L4 */
    uint32_t gstHLimit, gstHCount, gstVLimit, gstVCount, gstLLimit, gstLCount, gstPALimit, gstPACount;
};

/* The qualification counters stop here: a limit above it would keep its flag from ever changing. */
constexpr uint32_t KVT_PKR_SM_LIMIT_MAX = 23;

/* 1 Hz configuration of one server direction. */
constexpr uint32_t KVT_PKR_1HZ_PARAMS = 40;
struct kvt_Pkr1HzConfigS {
    uint32_t disabled;
    uint32_t realignmentType;
    uint32_t realignmentInterval;
    uint32_t params[KVT_PKR_1HZ_PARAMS];
};

/* Holdover quality parameters (kvt_HoldoverUtils.h). */
typedef uint32_t kvt_HoldoverQualityE;
enum : kvt_HoldoverQualityE { KVT_HO_QUALITY_UNKNOWN = 0, KVT_HO_QUALITY_IN = 1, KVT_HO_QUALITY_SYNCE = 2, KVT_HO_QUALITY_OUT = 3 };
typedef uint32_t kvt_HoldoverActionE;
enum : kvt_HoldoverActionE { KVT_HO_ACTION_CLEAR = 0, KVT_HO_ACTION_INCREMENT = 1, KVT_HO_ACTION_FREEZE = 2 };

struct kvt_HoldoverQualityS {
    uint32_t word0;
    uint32_t word1;
    uint16_t serverId;
    int32_t currentAlgHoldover; /* ppt */
    int32_t lastAlgHoldover;    /* ppt */
    int32_t currentHWDF;        /* ppt */
    uint32_t holdSecs;
    uint32_t devMode;
    uint32_t oscFilter;
    uint32_t pkrState;
    uint32_t localOscillatorFreqCategory;
    uint32_t currentHoldoverCategory;
    uint32_t currentHoldoverAccuracyPpt;
    uint32_t holdoverAction;
    uint32_t holdoverQuality;
    uint32_t syncEStatus;
    uint32_t currentSyncEAccuracyPpt;
    uint32_t inSpecHoldoverLimit;
    uint32_t holdoverTIEns;
    uint32_t baseTIEns;
    uint32_t holdoverIncrementCount;
    uint32_t holdoverSecsPerIncrement;
};

/* Time-stamper CGU offset. */
struct kvt_PkrCGUOffsetS {
    kvt_U64S seconds;
    uint32_t nanoseconds;
};

/* New phase-slope and frequency-change limits. */
struct kvt_PkrReconfigurePSLFCLS {
    int32_t staticOffset; /* ns */
    uint32_t PKRFrequencyLockedPhaseSlopeLimit;
    uint32_t PKRFrequencyNotLockedPhaseSlopeLimit;
    uint32_t PKRFrequencyFastPhaseSlopeLimit;
    uint32_t PKRFrequencyLockedFrequencyChangeLimit;
    uint32_t PKRFrequencyNotLockedFrequencyChangeLimit;
    uint32_t PKRFrequencyFastFrequencyChangeLimit;
    uint32_t PKRPSLLimitedTimeoutPeriodSec; /* keeps its default unless set */
    uint32_t maxAdjFreqTime;                /* keeps its default unless set */
    uint32_t adjSize1HzPSL[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t PSL_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjSize1HzFCL[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t FCL_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjSize1HzAdjScaling[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjScaling_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
};

/* The phase and frequency configuration in force. */
struct kvt_PkrPFConfigS {
    uint32_t PFMode; /* 0 packet, 1 hybrid */
    uint32_t setTimeStepTimeThreshold;
    uint32_t stepTimeAdjustTimeThreshold;
    uint32_t stepTimeAdjustFreqThreshold;
    uint32_t bUseAdjustTimeHybrid;
    uint32_t bUseAdjustTimePacket;
    uint32_t setTimeResolution;
    uint32_t stepTimeResolution;
    uint32_t stepTimeMaxTimePerAdjustment;
    uint32_t setTimeExecutionTime;
    uint32_t stepTimeExecutionTime;
    uint32_t adjustTimeExecutionTime;
    uint32_t adjustTimeMinThreshold;
    uint32_t PKRFrequencyLockedPhaseSlopeLimit;
    uint32_t PKRFrequencyNotLockedPhaseSlopeLimit;
    uint32_t PKRFrequencyFastPhaseSlopeLimit;
    uint32_t PKRFrequencyLockedFrequencyChangeLimit;
    uint32_t PKRFrequencyNotLockedFrequencyChangeLimit;
    uint32_t PKRFrequencyFastFrequencyChangeLimit;
    uint32_t PKRPSLLimitedTimeoutPeriodSec;
    uint32_t adjSize1HzPSL[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t PSL_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjSize1HzFCL[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t FCL_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjSize1HzAdjScaling[KVT_PKR_1HZ_TABLE_SIZE];
    uint32_t adjScaling_1Hz[KVT_PKR_1HZ_TABLE_SIZE];
    int32_t jumpTimeSequence[KVT_PKR_SEQUENCE_SIZE];
    int32_t staticOffset;
};

/* Time-stamp logging: one line per pair while it runs. */
struct kvt_PkrTsLogRecordS {
    uint32_t flowId; /* the server id */
    uint32_t bForward;
    uint32_t sequenceId;
    uint32_t txSecondsHi, txSecondsLo, txNanoseconds;
    uint32_t rxSecondsHi, rxSecondsLo, rxNanoseconds;
    uint32_t correctionHi, correctionLo;
};
typedef kvt_StatusE (*kvt_PkrTsLogFnT)(const kvt_PkrTsLogRecordS *record);

struct kvt_PkrTsLoggingS {
    int32_t durationSec; /* 0 stops the logging */
    kvt_PkrTsLogFnT callback;
};

/* Most recent path information of a server (or of the device's active one). */
struct kvt_PkrPathInfoS {
    kvt_U64S offsetFromMaster; /* engine's estimate, signed ns */
    uint32_t meanPathDelay;    /* ns */
    uint32_t usedInPhase;      /* 1 when used in the phase calculation */
};

/* Path statistics of one direction. */
struct kvt_PkrDirStatsS {
    uint32_t unavailable;       /* 1: no data in this direction */
    kvt_U64S transitTime;       /* transit time at the percentile, ns */
    kvt_U64S pathDelay[2];      /* smallest and largest selected delay, ns */
    uint32_t percentSelected;   /* share of the packets used, % */
};

/* Statistics collection set-up and results. */
struct kvt_PkrStatisticsS {
    uint32_t enable[3];          /* set to 1 by the caller */
    uint32_t periodSec;          /* collection period */
    uint32_t percentile;         /* hundredths of a percent */
    uint16_t serverId;           /* filled by the engine */
    kvt_PkrDirStatsS dir[2];     /* forward, reverse */
};

/* The current phase offset of a performance record before its first phase
 * measurement (no phase is measured yet). */
constexpr int32_t KVT_PKR_PERF_PHASE_NOT_AVAILABLE = 0x30B8A000;

/* Performance of the recovered clock, one update per cycle of the active
 * server's servo: the device's frequency offset (the frequency its NCO runs
 * at, ppt, as kvt_PkrGetDeviceFreqOffset gives it) and the phase offset (the
 * time error the servo estimates, local - master, ns, while it measures
 * phase: two-way or with a known delay), each with its change from one
 * update to the next (the stability). An update that follows no previous
 * one (the first, after a gap, after the active server changed) brings no
 * change. Averages are rounded to the nearest unit; for the changes the
 * average is the mean size of a change, the minimum and maximum the most
 * negative and the most positive one. */
struct kvt_PkrPerfRecordS {
    uint32_t valid;               /* 1 once an update has been taken in */
    int32_t currentPhaseOffsetNs; /* KVT_PKR_PERF_PHASE_NOT_AVAILABLE before the first phase update */
    uint32_t phaseRmsNs;          /* rms and largest size of the time error, */
    uint32_t phaseMaxNs;          /* ... one sample a state-machine period */
    int32_t currentFreqOffsetPpt;
    uint32_t freqRmsPpt;          /* standard error of the active server's frequency estimate */
    uint32_t seconds;             /* covered by those samples */
    int32_t freqOffsetAvgPpt, freqOffsetMinPpt, freqOffsetMaxPpt;
    int32_t phaseOffsetAvgNs, phaseOffsetMinNs, phaseOffsetMaxNs;
    int32_t freqDeltaAvgPpt, freqDeltaCurrentPpt, freqDeltaMinPpt, freqDeltaMaxPpt;
    int32_t phaseDeltaAvgNs, phaseDeltaCurrentNs, phaseDeltaMinNs, phaseDeltaMaxNs;
    int32_t l4TargetPpt; /* frequency lock: the standard error of the estimate below this */
    int32_t l1TargetPpt; /* phase lock: the frequency error the phase loop holds inside its lock threshold */
    uint32_t freqUpdates, phaseUpdates;
};
/* afterFreqLock takes the updates while the active server's servo is
 * frequency locked, anyState every update. */
struct kvt_PkrPerformanceStatisticsS {
    kvt_PkrPerfRecordS afterFreqLock;
    kvt_PkrPerfRecordS anyState;
};

/* 1 Hz metrics and alignment data. */
struct kvt_Pkr1HzMetricS {
    int32_t mean;
    int32_t stdDev;
};
struct kvt_Pkr1HzAlignmentS {
    kvt_U64S calculatedOffset; /* signed ns */
    uint32_t estimatedNetworkQuality;
    uint32_t assigned;
};
struct kvt_Pkr1HzMetricsDataS {
    kvt_U64S adjustment; /* signed ns */
    uint32_t usedSeconds;
};

/* Print context of the record printers. */
struct kvt_PkrParamsPrintCtxS {
    const char *prefix;
    void *device;
    uint16_t serverId;
    int (*print)(const char *format, ...); /* NULL: printf */
};

/* Hybrid transient operations. */
enum : uint32_t { KVT_PKR_HYBRID_TRANSIENT_END = 0, KVT_PKR_HYBRID_TRANSIENT_START = 1, KVT_PKR_HYBRID_TRANSIENT_OTHER = 2 };

#endif
