/* Configuration of the clock-recovery engine kept by the application: one
 * process-wide word per setting with a setter kvt_PkrSet<Name> and a
 * getter kvt_PkrGet<Name>, in three groups (device, server, init) that are
 * reset as a whole, the three 1 Hz tables of the device group, the packet
 * rates of the server group, four custom tables (algorithm-parameter
 * overrides and 1 Hz parameter words, forward and reverse), and the
 * configuration ids that choose a whole set of settings at once.
 *
 * The bring-up copies the settings into the engine's init, device and
 * server records when it fills them, so a change takes effect at the next
 * creation. Every setting is 0 at process start and takes its default only
 * through a reset: each engine environment start and each configuration id
 * resets all three groups.
 *
 * Each setting is one atomic word: the host's thread, the bring-up and the
 * PTP clock task read and write them without a lock of their own. */
#ifndef KVT_EXAMPLE_PKR_CFG_H
#define KVT_EXAMPLE_PKR_CFG_H

#include <cstdint>

#include "kvt_PkrTypes.h"
#include "kvt_Status.h"
#include "kvt_U64.h"

/* ---- The settings --------------------------------------------------------------------
 * X(name, type, default[, check]). Setter: kvt_StatusE kvt_PkrSet<name>(type), which
 * stores the value and returns 0 (a setting with a check refuses what the
 * check refuses); getter: type kvt_PkrGet<name>(void). */

/* Device group, in declaration order; most feed kvt_PkrAddDeviceS. */
#define EXAMPLE_PKR_DEVICE_SETTINGS(X)                       \
    X(OneHzRealignmentType, int32_t, 1)                      \
    X(DevExtra1, int32_t, 3)                                 \
    X(OneHzRealignmentInterval, int32_t, 120)                \
    X(PslFclStaticOffset, int32_t, 0)                        \
    X(DevExtra2, int32_t, 100000)                            \
    X(DevExtra3, int32_t, 125)                               \
    X(DevMode, int32_t, 0)                                   \
    X(DevHybridAdjMode, int32_t, 4)                          \
    X(DevExtra4, int32_t, 0)                                 \
    X(HwDcoResolutionInPpt, int32_t, 1)                      \
    X(EnterPhaseLockStatusThreshold, int32_t, 1000)          \
    X(ExitPhaseLockStatusThreshold, int32_t, 1500)           \
    X(BWarmStart, int32_t, 0)                                \
    X(WarmStartInitialFreqOffset, int32_t, 0)                \
    X(PKRFrequencyLockedPhaseSlopeLimit, int32_t, 885)       \
    X(PKRFrequencyNotLockedPhaseSlopeLimit, int32_t, 885)    \
    X(PKRPSLLimitedTimeoutPeriodSec, int32_t, 100)           \
    X(PKRFrequencyFastPhaseSlopeLimit, int32_t, 885)         \
    X(PKRFrequencyLockedFrequencyChangeLimit, int32_t, 7000000)    \
    X(PKRFrequencyNotLockedFrequencyChangeLimit, int32_t, 7000000) \
    X(PKRFrequencyFastFrequencyChangeLimit, int32_t, 7000000)      \
    X(LockInThreshold, int32_t, 1000)                        \
    X(LockInCount, int32_t, 2)                               \
    X(LockOutThreshold, int32_t, 2000)                       \
    X(DevExtra5, int32_t, 490000000)                         \
    X(MaxAdjFreqTime, int32_t, 1200)                         \
    X(AdjustFreqMinPhase, int32_t, 20)                       \
    X(SrvSetting16, int32_t, -1)                             \
    X(DevSetting1, int32_t, 1)                               \
    X(DevSetting2, int32_t, 1)                               \
    X(DevSetting3, int32_t, 1)                               \
    X(SetTimeExecutionTime, int32_t, 4000)                   \
    X(StepTimeExecutionTime, int32_t, 4000)                  \
    X(AdjustTimeExecutionTime, int32_t, 300000)              \
    X(DevSetting4, int32_t, 1)                               \
    X(DevSetting6, int32_t, 1)                               \
    X(DevSetting5, int32_t, 0)                               \
    X(StepTimeResolution, int32_t, 125000)                   \
    X(LockedPhaseOutlierThreshold, int32_t, 600)             \
    X(InitialFrequencyOffset, int32_t, 0)                    \
    X(OnlyAllowSteps, int32_t, 0)                            \
    X(DevExtra6, int32_t, 0)                                 \
    X(StepTimePollingIntervalMs, int32_t, 1)                 \
    X(FastLock1HzEnable, int32_t, 0)                         \
    X(FastLock1HzInterval, int32_t, 0)                       \
    X(FastLock1HzTotalPeriod, int32_t, 0)                    \
    X(FastLock1HzDelay, int32_t, 0)                          \
    X(StepTimeAdjustTimeThreshold, int32_t, 500000)          \
    X(StepTimeAdjustFreqThreshold, int32_t, 500000)          \
    X(DevSetting7, int32_t, 0)                               \
    X(AdjustTimeMinThreshold, int32_t, 20)                   \
    X(BUseAdjustTimeHybrid, int32_t, 0)                      \
    X(BUseAdjustTimePacket, int32_t, 0)                      \
    X(StepTimeDetectableThr, int32_t, 10000)                 \
    X(PkrDynamicPhaseCorrectionEnabled, int32_t, 0)          \
    X(AdjFreqDynamicAdjustmentEnable, int32_t, 1)            \
    X(PkrDynamicPhaseCorrectionThr, int32_t, 1000)           \
    X(HybridLockTimeTarget, int32_t, 120)                    \
    X(JumpLoggingThresholdNs, int32_t, 1000000)              \
    X(ClkStabDelayLimit, int32_t, 10)                        \
    X(1HzEnabled, int32_t, 0)                                \
    X(OneHzSM, int32_t, 1)                                   \
    X(JumpTimeProfile, int32_t, 0)                           \
    X(PkrCguStateMachineReportingPeriodMs, int32_t, 10000)   \
    X(PkrPkrStateMachinePeriodMs, int32_t, 10000)

/* Server group (the packet rates belong to it too); most feed
 * kvt_PkrAddServerS. */
#define EXAMPLE_PKR_SERVER_SETTINGS(X)              \
    X(SrvSetting3, int32_t, 0)                      \
    X(SrvSetting6, int32_t, 0)                      \
    X(SrvSetting7, int32_t, 0)                      \
    X(SrvSetting36, int32_t, 0)                     \
    X(SrvSetting37, int32_t, 0)                     \
    X(SrvSetting4, int32_t, 0)                      \
    X(SrvSetting8, int32_t, 0)                      \
    X(SrvSetting9, int32_t, 0)                      \
    X(SrvSetting10, int32_t, 0)                     \
    X(SrvSetting5, int32_t, 0)                      \
    X(SrvSetting17, int32_t, 0)                     \
    X(SrvSetting1, int32_t, 0)                      \
    X(SrvSetting2, int32_t, 0)                      \
    X(SrvSetting51, kvt_U64S, (kvt_U64S{0, 32768})) \
    X(DeviceFamilyKnown, int8_t, -1)                \
    X(BUseRevPath, int32_t, 0)                      \
    X(ServerDevMode, int32_t, 0)                    \
    X(SrvSetting18, int32_t, 0)                     \
    X(SrvSetting19, int32_t, 12000)                 \
    X(SrvSetting20, int32_t, 100000)                \
    X(SrvSetting21, int32_t, -1)                    \
    X(SrvSetting12, int32_t, 0)                     \
    X(SrvSetting13, int32_t, 0)                     \
    X(SrvSetting14, int32_t, 0)                     \
    X(SrvSetting15, int32_t, 0)                     \
    X(SrvSetting11, uint8_t, 4)                     \
    X(SrvSetting22, int32_t, 0)                     \
    X(SrvSetting24, int32_t, 0)                     \
    X(SrvSetting25, int32_t, 0)                     \
    X(SrvSetting26, int32_t, 0)                     \
    X(SrvSetting27, int32_t, 0)                     \
    X(SrvSetting28, int32_t, 0)                     \
    X(SrvSetting29, int32_t, 3)                     \
    X(SrvSetting30, int32_t, 3)                     \
    X(SrvSetting31, int32_t, 1000)                  \
    X(SrvSetting32, int32_t, 10)                    \
    X(SrvSetting33, int32_t, 333)                   \
    X(SrvSetting38, int32_t, 885)                   \
    X(SrvSetting39, int32_t, 32)                    \
    X(SrvSetting40, int32_t, 8)                     \
    X(SrvSetting41, int32_t, 5000)                  \
    X(SrvSetting42, int32_t, 20000)                 \
    X(SrvSetting43, int32_t, 1000000000)            \
    X(SrvSetting34, int32_t, 1)                     \
    X(SrvSetting35, int32_t, 0)                     \
    X(SrvSetting45, int32_t, 10800)                 \
    X(SrvSetting46, int32_t, 100)                   \
    X(SrvSetting52, int32_t, 100)                   \
    X(SrvSetting47, int32_t, 0)                     \
    X(SrvSetting23, int32_t, 0)                     \
    X(SrvSetting44, int32_t, 0)                     \
    X(SrvSetting48, int32_t, 40000)                 \
    X(SrvSetting49, int32_t, 1)                     \
    X(FastLockBW, int32_t, 0, fastLockBwCheck)      \
    X(SrvSetting50, int32_t, 0)                     \
    X(ConfigId, int32_t, -1)

/* Init group: kvt_PkrInitS and the bring-up. */
#define EXAMPLE_PKR_INIT_SETTINGS(X)       \
    X(DebugPrint, int32_t, 0)              \
    X(InitSetting2, uint8_t, 0)            \
    X(InitSetting1, int32_t, 90)           \
    X(InitSetting3, int32_t, 80)           \
    X(PkrTaskBasePeriodMs, int32_t, 750)   \
    X(AlgGroup, int32_t, 6)                \
    X(PSLFCLTaskPeriodMs, int32_t, 125)

#define EXAMPLE_PKR_DECLARE_SETTING(name, type, init, ...) \
    kvt_StatusE kvt_PkrSet##name(type value);         \
    type kvt_PkrGet##name(void);
EXAMPLE_PKR_DEVICE_SETTINGS(EXAMPLE_PKR_DECLARE_SETTING)
EXAMPLE_PKR_SERVER_SETTINGS(EXAMPLE_PKR_DECLARE_SETTING)
EXAMPLE_PKR_INIT_SETTINGS(EXAMPLE_PKR_DECLARE_SETTING)
#undef EXAMPLE_PKR_DECLARE_SETTING

/* kvt_PkrSetFastLockBW accepts the filter types 0..7 only; another value is
 * logged and refused with KVT_PARAMETER_INVALID. */
constexpr int32_t EXAMPLE_PKR_FAST_LOCK_BW_MAX = 7;

/* ---- Packet rates (server group) --------------------------------------------------------
 * Packets per second of the forward (Sync, direction 1) and the reverse
 * (Delay_Req, any other direction) path; defaults 64 and 16. */
constexpr int32_t EXAMPLE_PKR_FWD_PKT_RATE_DEFAULT = 64;
constexpr int32_t EXAMPLE_PKR_REV_PKT_RATE_DEFAULT = 16;
kvt_StatusE kvt_PkrSetPktRate(int32_t rate, uint32_t direction);
int32_t kvt_PkrGetPktRate(uint32_t direction);

/* ---- The three 1 Hz tables (device group) ------------------------------------------------
 * Entries 0..4 of {adjustment size, limit}; an index above 4 is refused with
 * KVT_PARAMETER_INVALID and changes nothing; NULL outputs KVT_INVALID_POINTER. */
kvt_StatusE kvt_PkrSetAdjSize1HzPSL(uint32_t index, uint32_t size, uint32_t limit);
kvt_StatusE kvt_PkrGetAdjSize1HzPSL(uint32_t index, uint32_t *size, uint32_t *limit);
kvt_StatusE kvt_PkrSetAdjSize1HzFCL(uint32_t index, uint32_t size, uint32_t limit);
kvt_StatusE kvt_PkrGetAdjSize1HzFCL(uint32_t index, uint32_t *size, uint32_t *limit);
kvt_StatusE kvt_PkrSetAdjSize1HzAdjScaling(uint32_t index, uint32_t size, uint32_t limit);
kvt_StatusE kvt_PkrGetAdjSize1HzAdjScaling(uint32_t index, uint32_t *size, uint32_t *limit);

/* ---- Group resets ------------------------------------------------------------------------
 * Each writes the defaults of its group (logging one line) and returns 0;
 * the last resets all three and returns the OR of their results. */
kvt_StatusE kvt_ExampleResetPkrDeviceGlobalCfg(void);
kvt_StatusE kvt_ExampleResetPkrServerGlobalCfg(void);
kvt_StatusE kvt_ExampleResetPkrInitGlobalCfg(void);
kvt_StatusE kvt_ExampleResetPkrGlobalCfg(void);

/* ---- Custom tables -----------------------------------------------------------------------
 * Direction 1 is the forward path, any other value the reverse path. They
 * survive the group resets; the base defaults clear them. */
constexpr uint32_t EXAMPLE_PKR_CUSTOM_ENTRIES = 40;
constexpr uint32_t EXAMPLE_PKR_DIR_FORWARD = 1;
constexpr uint32_t EXAMPLE_PKR_DIR_REVERSE = 0;

/* Algorithm-parameter overrides of a server: an active entry holding param
 * takes the new value, else the lowest inactive entry becomes {1, param,
 * value}; KVT_TABLE_FULL when all 40 are active. */
kvt_StatusE examplePkrCustomSrvParamSet(uint32_t direction, uint32_t param, uint32_t value);
/* Deactivates every entry holding param; 0. */
kvt_StatusE examplePkrCustomSrvParamClear(uint32_t direction, uint32_t param);
kvt_StatusE examplePkrCustomSrvParamClearAll(uint32_t direction);

/* 1 Hz parameter words: entry n, when set, replaces word 3 + n (params[n])
 * of the 1 Hz configuration record. n above 39: KVT_PARAMETER_INVALID. */
kvt_StatusE examplePkrCustom1HzParamSet(uint32_t direction, uint32_t n, uint32_t value);
kvt_StatusE examplePkrCustom1HzParamClear(uint32_t direction, uint32_t n);
kvt_StatusE examplePkrCustom1HzParamClearAll(uint32_t direction);
/* Copies every set entry of the direction into the record. */
kvt_StatusE examplePkrCustom1HzParamsGet(uint32_t direction, kvt_Pkr1HzConfigS *config1Hz);

/* Copies the active forward overrides, in table order and packed from
 * entry 0 with active 1, into the record's forward overrideAlgorithmData,
 * then the reverse ones into the reverse table. */
kvt_StatusE examplePkrAddServerCustomParamsGet(kvt_PkrAddServerS *pkrAddServer);

/* ---- Configuration ids -----------------------------------------------------------------
 * Base defaults on top of the group defaults; the OR of the setter results. */
kvt_StatusE examplePkrSetDefaultConfig(void);

/* Ids -1..128 (those with a row); an id above 128 is refused without
 * touching anything. Reads the packet rates in force, resets the three
 * groups, applies the base defaults, stores the id and applies its row;
 * KVT_PARAMETER_INVALID for an id without a row (after the reset). */
constexpr int32_t EXAMPLE_PKR_CONFIG_ID_MAX = 129;
kvt_StatusE examplePkrSetConfigParameters(int32_t configId);

#endif
