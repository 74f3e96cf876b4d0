/* Device instance of the timing device: one per DPLL. The device core owns
 * and extends it; the SPI access reads the family and the SPI device path and
 * records the page it last selected. */
#ifndef KVT_PARAMS_H
#define KVT_PARAMS_H

#include <cstddef>
#include <cstdint>

#include "kvt_OsSema.h"
#include "kvt_Status.h"

/* Family of the timing device an instance drives. */
typedef uint32_t kvt_DeviceTypeE;
enum : kvt_DeviceTypeE {
    KVT_DEVICE_TYPE_NONE = 0,
    KVT_DEVICE_TYPE_KA = 8,     /* 7-bit offset and 8-bit page per register address */
    KVT_DEVICE_TYPE_CUSTOM = 9, /* driven through an application router */
};

/* Register address word.
 * Ka family:    offset bits 0-6, page bits 7-14, length - 1 in bits 16-21.
 * Other types:  offset bits 0-7, page bits 8-11, length - 1 in bits 12-17. */
typedef uint32_t kvt_RegAddrT;

/* Size of the SPI device path kept in an instance, terminator included. */
constexpr size_t KVT_CS_DEV_NAME_SIZE = 32;

/* No page selected yet on this instance. */
constexpr int16_t KVT_PAGE_NONE = -1;

/* Input references and DPLLs of a Ka device, and the words of one cached
 * mailbox entry. */
constexpr uint32_t KVT_KA_NUM_REFS = 12;
constexpr uint32_t KVT_KA_NUM_DPLLS = 6;
constexpr uint32_t KVT_KA_REF_MB_WORDS = 19;
constexpr uint32_t KVT_KA_DPLL_MB_WORDS = 41;
constexpr uint32_t KVT_KA_NUM_HP_OUTPUTS = 8;

/* Per-message call counters of the driver message router (messages 0..73). */
constexpr uint32_t KVT_PARAMS_MSG_COUNTERS = 74;

/* Step-done callback of the clock-recovery engine: called with the device
 * instance once a phase step has settled. */
typedef void (*kvt_DpllStepDoneFnT)(void *hwParams);

struct kvt_ParamsS;

/* User callout around the sticky-lock register: (instance, DPLL, lock 0/1). */
typedef kvt_StatusE (*kvt_StickyLockCalloutFnT)(kvt_ParamsS *hwParams, uint32_t pllId, uint32_t lock);

/* One HP output of the output-clock configuration (frequencies in Hz). */
struct kvt_DpllKaHpOutS {
    uint32_t ctrl;      /* DPLL driving the output's synthesizer */
    uint32_t synth;     /* 1 or 2 */
    uint32_t msdivFreq;
    uint32_t lsdivFreq;
    uint32_t outAFreq;
    uint32_t outBFreq;
};

/* Output-clock configuration of the device, computed from its registers. */
struct kvt_DpllKaOutputClockConfigS {
    uint64_t gpSynthFreq;
    uint64_t reserved;      /* always 0: the DPLL of the GP synthesizer */
    uint32_t gpOutFreq[2];
    uint32_t gpSpare[2];    /* not set */
    uint64_t hp1Ctrl;
    uint32_t hp1Freq;
    uint32_t hp1FdivFreq;
    uint64_t hp2Ctrl;
    uint32_t hpSpare[2];    /* not set */
    uint32_t hp2Freq;
    uint32_t hp2FdivFreq;
    kvt_DpllKaHpOutS hpOut[KVT_KA_NUM_HP_OUTPUTS];
};

/* The Ka driver's block of an instance. */
struct kvt_DpllKaParamsS {
    uint32_t refMbCopy[KVT_KA_NUM_REFS][KVT_KA_REF_MB_WORDS];
    uint32_t dpllMbCopy[KVT_KA_NUM_DPLLS][KVT_KA_DPLL_MB_WORDS];
    uint32_t pllPriorMode;
    kvt_StickyLockCalloutFnT stickyLockCallout;
    /* phase step and step time */
    uint8_t phaseStepMaskGp;
    uint8_t phaseStepMaskHp;
    uint32_t outputTypeThatDrivesTimeStamper;
    uint32_t outputNumThatDrivesTimeStamper;
    uint32_t stepTimeState;
    uint32_t stepGuardStartTick;
    uint32_t stepStartTick;
    int32_t stepRemainingNs;
    kvt_StatusE stepFailure;      /* a failed remainder step, reported once by message 66 */
    /* driver task, callback and NCO-assist association */
    kvt_BooleanE taskUser;
    kvt_DpllStepDoneFnT stepDoneFn;
    kvt_ParamsS *ncoAssist;
    /* hitless reference switch restore */
    uint32_t restorePending;
    uint32_t switchTick;
    uint32_t savedDpllCtrl;
    uint32_t savedDpllTie;
    /* Kb measurement settings */
    uint32_t edgeDirection;
    uint32_t averagingFactor;
    /* cached output-clock configuration */
    kvt_DpllKaOutputClockConfigS outputClockConfig;
    uint32_t outputClockConfigValid;
    OsSemaIdT localConfigMutex;
};

struct kvt_PllParamsS {
    uint32_t pllId;           /* DPLL inside the device, 0..5 */
    int32_t freqOffsetInppt;  /* last frequency offset written, ppt */
    uint32_t selectedRef;     /* input reference 0..11 */
    int32_t lockHoldCount;    /* readings of a loss of lock still reported as locked */
    kvt_DpllKaParamsS dKa;
    uint32_t lastLockStatus;
    uint32_t mitigationEnabled;
};

/* initState values. */
enum : uint32_t {
    KVT_INIT_STATE_NONE = 0,
    KVT_INIT_STATE_CLOSING = 1,
    KVT_INIT_STATE_DRIVER = 8,
    KVT_INIT_STATE_DONE = 9,
};

struct kvt_ParamsS {
    uint32_t initState;
    kvt_DeviceTypeE deviceType;
    uint32_t deviceId;
    uint32_t revision;
    kvt_PllParamsS pllParams;
    char csDevName[KVT_CS_DEV_NAME_SIZE]; /* SPI device node of register access */
    int16_t currentPage;                  /* page last written to the page register */
    uint32_t msgCount[KVT_PARAMS_MSG_COUNTERS]; /* router calls per message number */
};

#endif
