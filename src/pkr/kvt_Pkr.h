/* The clock-recovery engine: turns the time-stamp pairs of PTP timing
 * streams (servers) into frequency, phase and time corrections of one DPLL
 * per registered device.
 *
 * Life: kvt_PkrInit starts the engine task "tPkrEngine" and a periodic timer
 * on real-time signal 62 (one servo cycle per pslFclTaskPeriodMs, the state
 * machines every taskBasePeriodMs); kvt_PkrDelete stops both. Devices
 * (a kvt_ParamsS instance each, the device handle) are registered with
 * kvt_PkrAddDevice, servers (u16 ids) with kvt_PkrAddServer.
 *
 * Outputs: the DPLL is driven only through the driver message router bound
 * in the device record, time changes go only through its user message
 * router, and changes of the status flags are reported only through its
 * four notify callbacks. The routers and callbacks run on the engine task;
 * once a remove returns, none runs again for that server or device. A
 * router answering 2043 (unsupported message) is taken as a service the
 * device does not have.
 *
 * Threads: every entry point may be called from any thread, except
 * kvt_PkrGetServerSMData, the cycle's own support call (below).
 * kvt_PkrProcessTimestamp copies the pair into the server's queue in O(1)
 * and never waits for the engine task; a cycle blocked on the device does
 * not block it.
 *
 * Cycle source: the signal-62 timer by default; kvt_PkrCycleSourceSet
 * selects manual cycles (kvt_PkrCycleRun), with which tests and benches run
 * the engine in virtual time. */
#ifndef KVT_PKR_H
#define KVT_PKR_H

#include "kvt_ApiConfig.h"
#include "kvt_PkrTypes.h"

constexpr int KVT_PKR_TIMER_SIGNAL = 62;
constexpr const char *KVT_PKR_TASK_NAME = "tPkrEngine";
constexpr int KVT_PKR_TASK_PRIORITY = 75;

/* ---- lifecycle --------------------------------------------------------------------- */
kvt_StatusE kvt_PkrInitStructInit(kvt_PkrInitS *init);
kvt_StatusE kvt_PkrInit(kvt_PkrInitS *init);
kvt_StatusE kvt_PkrColdSwitchGroup(uint32_t *algGroup, uint32_t *taskBasePeriodMs);
kvt_StatusE kvt_PkrAddDeviceStructInit(void *device, kvt_PkrAddDeviceS *record);
kvt_StatusE kvt_PkrAddDevice(void *device, kvt_PkrAddDeviceS *record);
kvt_StatusE kvt_PkrAddServerStructInit(kvt_PkrAddServerS *record);
kvt_StatusE kvt_PkrGetServerCfgDefault(uint32_t index, uint32_t *value);
kvt_StatusE kvt_PkrAddServer(void *device, kvt_PkrAddServerS *record);
kvt_StatusE kvt_PkrRemoveServerStructInit(kvt_PkrRemoveServerS *record);
kvt_StatusE kvt_PkrRemoveServer(void *device, kvt_PkrRemoveServerS *record);
kvt_StatusE kvt_PkrRemoveDeviceStructInit(void *device, kvt_PkrRemoveDeviceS *record);
kvt_StatusE kvt_PkrRemoveDevice(void *device, kvt_PkrRemoveDeviceS *record);
kvt_StatusE kvt_PkrDeleteStructInit(kvt_PkrDeleteS *record);
kvt_StatusE kvt_PkrDelete(kvt_PkrDeleteS *record);

/* Cycle source, chosen before kvt_PkrInit: the signal-62 timer (default) or
 * manual cycles. */
typedef uint32_t kvt_PkrCycleSourceE;
enum : kvt_PkrCycleSourceE { KVT_PKR_CYCLE_TIMER = 0, KVT_PKR_CYCLE_MANUAL = 1 };
kvt_StatusE kvt_PkrCycleSourceSet(kvt_PkrCycleSourceE source);
/* One servo cycle on the caller's thread (the state machines every
 * taskBasePeriodMs / pslFclTaskPeriodMs cycles). 2004 when the engine does
 * not run; 2041 with the timer as the cycle source. */
kvt_StatusE kvt_PkrCycleRun(void);

/* ---- data path ----------------------------------------------------------------------- */
kvt_StatusE kvt_PkrProcessTimestamp(void *device, kvt_PkrTimestampS *pair);
kvt_StatusE kvt_PkrNotifyServerPktRateChange(void *device, uint16_t serverId, uint32_t forward, int32_t rate);

/* ---- 1 Hz alignment -------------------------------------------------------------------- */
kvt_StatusE kvt_PkrGetServer1HzConfigData(void *device, uint16_t serverId, uint32_t forward, kvt_Pkr1HzConfigS *config);
kvt_StatusE kvt_PkrConfigServer1Hz(void *device, uint16_t serverId, uint32_t forward, kvt_Pkr1HzConfigS *config);
kvt_StatusE kvt_PkrSetDevice1HzEnabled(void *device, kvt_BooleanE enable);
kvt_StatusE kvt_PkrGetCurrent1HzConfigData(void *device, uint16_t *serverId, uint32_t *fwdDisabled, uint32_t *revDisabled);

/* ---- reference control --------------------------------------------------------------- */
kvt_StatusE kvt_PkrGetDeviceRefMode(void *device, kvt_PkrDevRefModeE *mode);
kvt_StatusE kvt_PkrGetDeviceCurrActiveRef(void *device, uint16_t *serverId);
kvt_StatusE kvt_PkrGetDeviceLockStatus(void *device, kvt_PkrLockStateE *state);
kvt_StatusE kvt_PkrGetCGUStatusFlags(void *device, kvt_PkrCGUStatusFlagsS *flags);
kvt_StatusE kvt_PkrSetActiveRef(void *device, uint16_t serverId);
kvt_StatusE kvt_PkrSetActiveElecRef(void *device, uint32_t reference);
kvt_StatusE kvt_PkrSetServerMode(void *device, uint16_t serverId, uint32_t mode);
kvt_StatusE kvt_PkrIsServerInHybridMode(void *device, uint16_t serverId, uint32_t *hybrid);
kvt_StatusE kvt_PkrSetHoldover(void *device, kvt_BooleanE on);
kvt_StatusE kvt_PkrIsServerClkStreamValid(void *device, uint16_t serverId, uint32_t *valid);
kvt_StatusE kvt_PkrGetServerStatusFlags(void *device, uint16_t serverId, kvt_PkrServerStatusFlagsS *flags);
kvt_StatusE kvt_PkrSetProxyTxDisabled(void *device);
kvt_StatusE kvt_PkrSetProxyTxEnabled(void *device);
kvt_StatusE kvt_PkrSetProxyRxDisabled(void *device);
kvt_StatusE kvt_PkrSetProxyRxEnabled(void *device);

/* ---- PTP hardware commands ------------------------------------------------------------ */
kvt_StatusE kvt_PkrGetServerClkStabilityIndicator(void *device, uint16_t serverId, uint32_t *ppt);
kvt_StatusE kvt_PkrGetDevicePhaseStabilityIndicator(void *device, uint32_t *ns);
kvt_StatusE kvt_PkrGetTimeSetStatus(void *device, uint32_t *status);
kvt_StatusE kvt_PkrGetCurrentHoldoverQualityParameters(void *device, kvt_HoldoverQualityS *params);

/* ---- support of the state machines and the holdover functions ---------------------------- */
/* The server's qualification record, in place, for the state machines that
 * the cycle runs: given only to the thread that runs the cycles (the engine
 * task within its cycle; under the manual source, the caller of
 * kvt_PkrCycleRun between cycles), and valid until that cycle ends. Any
 * other caller gets KVT_INVALID_OPERATION and NULL. */
kvt_StatusE kvt_PkrGetServerSMData(void *device, uint16_t serverId, kvt_PkrServerSMDataS **data);
kvt_StatusE kvt_PkrSetServerSMFlag(void *device, uint16_t serverId, uint32_t flag, const uint32_t *value);
kvt_StatusE kvt_PkrGetElecRefStatusFlags(void *device, kvt_PkrElecRefStatusFlagsS *flags);
kvt_StatusE kvt_PkrSetElecRefSMState(void *device, kvt_PkrLockStateE state);
kvt_StatusE kvt_PkrSetCGUSMState(void *device, kvt_PkrLockStateE state);
kvt_StatusE kvt_PkrGetLastCGUStatusFlags(void *device, kvt_PkrCGUStatusFlagsS *flags);
kvt_StatusE kvt_PkrSetCGUStatusFlags(void *device, const kvt_PkrCGUStatusFlagsS *flags);
kvt_StatusE kvt_PkrStoreHoldoverAccum(void *device, uint32_t quality, uint32_t tieNs, uint32_t incrementCount,
                                      uint32_t action);
kvt_StatusE kvt_PkrClearHoldoverAccum(void *device);

/* ---- time and configuration ----------------------------------------------------------- */
kvt_StatusE kvt_PkrGetCGUOffset(void *device, kvt_PkrCGUOffsetS *offset);
kvt_StatusE kvt_PkrSetCGUOffset(void *device, kvt_U64S seconds, uint32_t nanoseconds);
kvt_StatusE kvt_PkrGetUserStepTimeResolution(void *device, uint32_t *ns);
kvt_StatusE kvt_PkrSetStepTimeResolution(void *device, uint32_t ns);
kvt_StatusE kvt_PkrGetPhaseStepResolutionsFreq(void *device, uint32_t *freqHz);
kvt_StatusE kvt_PkrGetOutputClocksFreq(void *device, uint32_t *freqHz);
kvt_StatusE kvt_PkrGetOutputOffset(void *device, int32_t *offsetNs);
kvt_StatusE kvt_PkrSetHybridTransient(void *device, uint32_t operation);
kvt_StatusE kvt_PkrGetHybridTransientStatus(void *device, uint32_t *type);
kvt_StatusE kvt_PkrSetHybridTransientStatus(void *device, uint32_t type);
kvt_StatusE kvt_PkrReconfigureServerPullInRange(void *device, uint16_t serverId, uint32_t rangePpb);
kvt_StatusE kvt_PkrReconfigurePSLFCLStructInit(kvt_PkrReconfigurePSLFCLS *record);
kvt_StatusE kvt_PkrReconfigurePSLFCL(void *device, kvt_PkrReconfigurePSLFCLS *record);
kvt_StatusE kvt_PkrGetPSLFCLLockData(void *device, uint32_t *lock, uint32_t *lockCount, int32_t *staticOffset);
kvt_StatusE kvt_PkrGetPFConfigData(void *device, kvt_PkrPFConfigS *record);
kvt_StatusE kvt_PkrTsLoggingStructInit(void *device, kvt_PkrTsLoggingS *record);
kvt_StatusE kvt_PkrTsLoggingSet(void *device, uint16_t serverId, kvt_PkrTsLoggingS *record);
kvt_StatusE kvt_PkrGetServerHoldoverValue(void *device, uint16_t serverId, int32_t *ppt);
kvt_StatusE kvt_PkrGetCurrentHoldoverValue(void *device, int32_t *ppt);
kvt_StatusE kvt_PkrGetServerDF(void *device, uint16_t serverId, int32_t *ppt);
kvt_StatusE kvt_PkrWarmStartServer(void *device, uint16_t serverId, int32_t holdoverPpt);
/* Non-zero while a server needs a warm start to go on. */
uint32_t kvt_PkrIsWarmStartRequired(void);

/* ---- diagnostics ---------------------------------------------------------------------- */
kvt_StatusE kvt_PkrGetServerAlgTypeMode(void *device, uint16_t serverId, int32_t *mode);
kvt_StatusE kvt_PkrGetServerOscillatorFilterType(void *device, uint16_t serverId, uint32_t *type);
kvt_StatusE kvt_PkrGetServerFilterType(void *device, uint16_t serverId, uint32_t *type);
kvt_StatusE kvt_PkrGetServerTimestampFormat(void *device, uint16_t serverId, uint32_t *format);
kvt_StatusE kvt_PkrGetServerPktRate(void *device, uint16_t serverId, int32_t *fwdRate, int32_t *revRate);
kvt_StatusE kvt_PkrIsServerInUMode(void *device, uint16_t serverId, uint32_t *uMode);
kvt_StatusE kvt_PkrIsServerUseSinglePath(void *device, uint16_t serverId, uint32_t *single);
kvt_StatusE kvt_PkrGetServerPullInRange(void *device, uint16_t serverId, uint32_t *rangePpb);
kvt_StatusE kvt_PkrGetDevicePhaseAlignmentAccuracy(void *device, kvt_U64S *ns);
kvt_StatusE kvt_PkrGetDeviceRegisterServerNum(void *device, uint32_t *count);
kvt_StatusE kvt_PkrGetDeviceFreqOffset(void *device, int32_t *ppt);
kvt_StatusE kvt_PkrGet1HzMetricsDataNext(void *device, int32_t *index, kvt_Pkr1HzMetricsDataS *data);
kvt_StatusE kvt_PkrGet1HzMetric(void *device, uint16_t serverId, kvt_Pkr1HzMetricS *metric);
kvt_StatusE kvt_PkrGetDevice1HzMostRecentAlignmentDifference(void *device, kvt_Pkr1HzAlignmentS *data);
kvt_StatusE kvt_PkrGetServer1HzMostRecentAlignmentDifference(void *device, uint16_t serverId, kvt_Pkr1HzAlignmentS *data);
kvt_StatusE kvt_PkrGet1HzConfigData(void *device, uint16_t serverId, uint32_t forward, kvt_Pkr1HzConfigS *config);
kvt_StatusE kvt_PkrGetDeviceMostRecentPathInfo(void *device, kvt_PkrPathInfoS *info);
kvt_StatusE kvt_PkrGetServerMostRecentPathInfo(void *device, uint16_t serverId, kvt_PkrPathInfoS *info);
kvt_StatusE kvt_PkrStatisticsStructInit(kvt_PkrStatisticsS *stats);
kvt_StatusE kvt_PkrClearStatistics(void *device, uint16_t serverId);
kvt_StatusE kvt_PkrStartStatistics(void *device, uint16_t serverId, kvt_PkrStatisticsS *stats);
kvt_StatusE kvt_PkrStopStatistics(void *device, uint16_t serverId);
kvt_StatusE kvt_PkrGetStatistics(void *device, uint16_t serverId, kvt_PkrStatisticsS *stats);
kvt_StatusE kvt_PkrGetPerformanceStatistics(void *device, kvt_PkrPerformanceStatisticsS *stats);
kvt_StatusE kvt_PkrParamsPrintCtxInit(kvt_PkrParamsPrintCtxS *ctx);
kvt_StatusE kvt_PkrInitParamsPrint(const kvt_PkrInitS *init, const kvt_PkrParamsPrintCtxS *ctx);
kvt_StatusE kvt_PkrAddDeviceParamsPrint(const kvt_PkrAddDeviceS *record, const kvt_PkrParamsPrintCtxS *ctx);
kvt_StatusE kvt_PkrAddServerParamsPrint(const kvt_PkrAddServerS *record, const kvt_PkrParamsPrintCtxS *ctx);
kvt_StatusE kvt_PkrDebugDeviceCall(void *device, uint32_t value);
kvt_StatusE kvt_PkrDebugServerCall(void *device, uint32_t value1, uint32_t value2);

/* ---- application message entries --------------------------------------------------------- */
/* Application messages: words 0 kind, 2 sub-kind, 7 value; 16 words. */
constexpr uint32_t KVT_PKR_APP_MSG_WORDS = 16;
struct kvt_PkrAppMsgS {
    uint32_t words[KVT_PKR_APP_MSG_WORDS];
};
kvt_StatusE kvt_PkrMsgHandlingEnabledGet(void *device, uint32_t *enabled);
kvt_StatusE kvt_PkrHandleMsgKind0(void *device, uint16_t serverId, const kvt_PkrAppMsgS *msg);
kvt_StatusE kvt_PkrHandleMsgKind0Sub2(void *device, uint16_t serverId, const kvt_PkrAppMsgS *msg);
kvt_StatusE kvt_PkrHandleMsgKind1(void *device, uint16_t serverId, const kvt_PkrAppMsgS *msg);
kvt_StatusE kvt_PkrHandleMsgKind3(void *device, uint16_t serverId, const kvt_PkrAppMsgS *msg);
kvt_StatusE kvt_PkrHandleMsgKind4(void *device, uint16_t serverId, const kvt_PkrAppMsgS *msg);
kvt_StatusE kvt_PkrMsgKind0Sub2Prepare(void *device, uint32_t value);
kvt_StatusE kvt_PkrHandleMsgKind0Sub3(void *device);

#endif
