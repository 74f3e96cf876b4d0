/* What reference selection asks of the rest of the system, as one table of
 * functions: the tick and the sleep its timers and pauses use, the
 * clock-recovery engine's reference controls, the telecom comparisons, the
 * PTP engine's ingress clock-class override, and the board's clock-type,
 * interface, DPLL and ESMC services.
 *
 * Every entry points at its service by default: the clock-recovery engine's
 * reference controls, lock states and status flags; the configuration id in
 * force and the mode switch of the application's clock-recovery utilities;
 * the PTP engine's per-stream ingress clock-class override and parent data
 * set; the board's lookups of the clock type, the engine server of an
 * interface and the stream addresses over the application's records, its
 * network-clock re-initialisation and master reference, and the ESMC glue's
 * transmit QL (OrvTimeSyncEsmcChangeTxQlVal). The two comparisons are
 * reference selection's own: the G.8265.1 one is the unicast master rule
 * (PTSF-main, clock class between different grandmasters, local priority
 * when asked, steps removed), the G.8275 one the telecom profiles'
 * alternate best-master comparison (kvt_PtpBmcaG8275ProfileComparison).
 * Tests and the stand-in host bind their own tables. */
#ifndef KVT_EXAMPLE_REF_SELECT_OPS_H
#define KVT_EXAMPLE_REF_SELECT_OPS_H

#include <cstdint>

#include "kvt_ExampleRefSelectTypes.h"
#include "kvt_PkrTypes.h"
#include "kvt_Status.h"

/* The two words of the engine's CGU status flags that reference selection reads. */
struct exampleRefSelectCguStateS {
    uint32_t swMh;       /* software manual holdover */
    uint32_t lockState;  /* kvt_PkrLockStateE */
};

/* Lock states of the engine that reference selection tests. */
constexpr uint32_t EXAMPLE_PKR_HOLDOVER = KVT_HOLDOVER;
constexpr uint32_t EXAMPLE_PKR_REF_FAILED = KVT_REF_FAILED;
constexpr uint32_t EXAMPLE_PKR_MANUAL_HOLDOVER = KVT_MANUAL_HOLDOVER;
constexpr uint32_t EXAMPLE_PKR_MANUAL_SERVO_HOLDOVER = KVT_MANUAL_SERVO_HOLDOVER;
/* Engine server configuration id of the plain packet mode. */
constexpr uint32_t EXAMPLE_PKR_DEFAULT_CONFIG_ID = 8;

struct exampleRefSelectOpsS {
    /* time */
    uint32_t (*tickGet)(void);                 /* OS ticks, 250 per second */
    void (*delayMs)(uint32_t ms);              /* sleeps the calling task */
    /* clock-recovery engine */
    kvt_StatusE (*pkrCurrActiveRefGet)(void *device, uint16_t *serverId);
    kvt_StatusE (*pkrRefModeGet)(void *device, uint32_t *mode);
    kvt_StatusE (*pkrLockStatusGet)(void *device, uint32_t *lockState);
    kvt_StatusE (*pkrActiveRefSet)(void *device, uint16_t serverId);
    kvt_StatusE (*pkrCguStateGet)(void *device, exampleRefSelectCguStateS *state);
    kvt_StatusE (*pkrHoldoverSet)(void *device, uint32_t on);
    kvt_StatusE (*pkrServerClkStreamValid)(void *device, uint16_t serverId, uint32_t *valid);
    kvt_StatusE (*pkrServerStatusFlagsGet)(void *device, uint16_t serverId);
    uint32_t (*pkrConfigIdGet)(void);          /* -1 (all ones) when none was chosen */
    kvt_StatusE (*pkrModeSwitch)(void *device, uint16_t serverId, uint32_t configId);
    /* comparisons: negative when the second record is the better one */
    int32_t (*g8265p1Compare)(const exampleRefSelectG8265p1DataS *a, const exampleRefSelectG8265p1DataS *b,
                              uint32_t usePriority);
    int32_t (*g8275Compare)(const exampleRefSelectG8275DataS *a, const exampleRefSelectG8275DataS *b);
    /* PTP engine */
    kvt_StatusE (*streamIngressClockClassSet)(uint32_t streamHandle, uint8_t clockClass);
    kvt_StatusE (*clockParentDsDefault)(uint32_t clockHandle);
    kvt_StatusE (*clockExternalParentDsSet)(uint32_t clockHandle, const kvt_PtpBmcCompareDataS *data);
    /* board */
    uint32_t (*ordinaryMasterCheck)(uint32_t clockIndex);
    uint32_t (*masterModeCheck)(uint32_t clockIndex);
    int16_t (*pkrServerIdFromIfName)(const char *ifName);
    const char *(*linuxNameGet)(int32_t ifaceId);   /* NULL: not in the interface map */
    int (*ntwkClockReinitialize)(void);
    int (*ntwkClockSetMasterReference)(const char *linuxName, uint8_t priority);
    int (*esmcTxQlSet)(int32_t ifaceId, uint32_t ql);
    void (*printStreamAddr)(void);
};

/* The table in use (never NULL, entries never NULL). */
const exampleRefSelectOpsS *exampleRefSelectOps(void);
/* A copy of the defaults. */
void exampleRefSelectOpsDefaultGet(exampleRefSelectOpsS *pOps);
/* Binds the non-NULL entries of the table; the others (all for NULL) get
 * their defaults. Call while the task does not run. */
void exampleRefSelectOpsSet(const exampleRefSelectOpsS *pOps);

/* The defaults of the telecom comparisons (usable by a bound table). */
int32_t exampleRefSelectG8265p1CompareDefault(const exampleRefSelectG8265p1DataS *a,
                                              const exampleRefSelectG8265p1DataS *b, uint32_t usePriority);
int32_t exampleRefSelectG8275CompareDefault(const exampleRefSelectG8275DataS *a, const exampleRefSelectG8275DataS *b);

#endif
