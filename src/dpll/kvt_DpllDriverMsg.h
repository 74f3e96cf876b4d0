/* DPLL driver messages: the one door through which the clock-recovery engine
 * steers a DPLL of the timing device. Every request is one call of a
 * router (kvt_DpllDriverMsgRouterFnT) with a message number, an argument
 * record and a result record. The Ka family's router is kvt_DpllKa1MsgRouter
 * (kvt_DpllKa1Router.h); a custom device gets the application's own router
 * with the same messages and records.
 *
 * Units: frequency offsets are signed parts per trillion (ppt); phase steps
 * and input phase errors are signed nanoseconds. */
#ifndef KVT_DPLL_DRIVER_MSG_H
#define KVT_DPLL_DRIVER_MSG_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"
#include "kvt_U64.h"

/* Message numbers 0..73. Numbers without a name are never handled. */
typedef uint32_t kvt_DpllDriverMsgTypeE;
enum : kvt_DpllDriverMsgTypeE {
    KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO = 0,
    KVT_DPLL_DRIVER_MSG_GET_FREQ_I_OR_P = 1,
    KVT_DPLL_DRIVER_MSG_SET_FREQ = 2,
    KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL = 3,
    KVT_DPLL_DRIVER_MSG_RETURN_HW_NCO_CONTROL = 4,
    KVT_DPLL_DRIVER_MSG_SET_TIME = 5,
    KVT_DPLL_DRIVER_MSG_STEP_TIME = 6,
    KVT_DPLL_DRIVER_MSG_JUMP_ACTIVE_CGU = 7,
    KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_FREERUN_STATUS = 9,
    KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_HOLDOVER_STATUS = 10,
    KVT_DPLL_DRIVER_MSG_GET_HW_SYNC_INPUT_EN_STATUS = 11,
    KVT_DPLL_DRIVER_MSG_GET_HW_OUT_OF_RANGE_STATUS = 12,
    KVT_DPLL_DRIVER_MSG_DEVICE_PARAMS_INIT = 14,
    KVT_DPLL_DRIVER_MSG_CURRENT_REF_GET = 15,
    KVT_DPLL_DRIVER_MSG_CURRENT_REF_SET = 16,
    KVT_DPLL_DRIVER_MSG_INPUT_PHASE_ERROR_WRITE = 25,
    KVT_DPLL_DRIVER_MSG_INPUT_PHASE_ERROR_WRITE_CTRL_READY = 26,
    KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC = 33,
    KVT_DPLL_DRIVER_MSG_CONFIRM_HW_CNTRL = 34,
    KVT_DPLL_DRIVER_MSG_GET_HW_LOCK_STATUS = 35,
    KVT_DPLL_DRIVER_MSG_GET_STEP_TIME_CURR_MAX_STEP_SIZE = 36,
    KVT_DPLL_DRIVER_MSG_CLEAR_HOLDOVER_FFO = 38,
    KVT_DPLL_DRIVER_MSG_SET_AFBDIV = 40,
    KVT_DPLL_DRIVER_MSG_DETERMINE_MAX_STEP_SIZE_PER_ADJUSTMENT = 42,
    KVT_DPLL_DRIVER_MSG_ADJUST_TIME = 47,
    KVT_DPLL_DRIVER_MSG_ADJUST_TIME_DCO_READABLE = 48,
    KVT_DPLL_DRIVER_MSG_BC_HYBRID_ACTION_PHASE_LOCK = 49,
    KVT_DPLL_DRIVER_MSG_BC_HYBRID_ACTION_OUT_OF_LOCK = 50,
    KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_INITIAL = 51,
    KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_STAGE1 = 52,
    KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_STAGE2 = 53,
    KVT_DPLL_DRIVER_MSG_SET_NCO_ASSIST_ENABLE = 54,
    KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_ENABLE = 55,
    KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_PARAMS = 56,
    KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_FREQ_OFFSET = 57,
    KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_HW_LOCK_STATUS = 58,
    KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_SYNC_INPUT_EN_STATUS = 59,
    KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_OUT_OF_RANGE_STATUS = 60,
    KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_MANUAL_HOLDOVER_STATUS = 61,
    KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_MANUAL_FREERUN_STATUS = 62,
    KVT_DPLL_DRIVER_MSG_GET_MODIFY_STEP_TIME_NS = 63,
    KVT_DPLL_DRIVER_MSG_PHASE_STEP_OUTPUT_IS_HP = 64,
    KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER = 65,
    KVT_DPLL_DRIVER_MSG_GET_STEP_TIME_ACTIVE = 66,
    KVT_DPLL_DRIVER_MSG_GET_HW_HOLDOVER_READY = 67,
    KVT_DPLL_DRIVER_MSG_GET_MONITOR_STATUS_BITS = 68,
    KVT_DPLL_DRIVER_MSG_GET_PHASE_STEP_RESOLUTIONS_FREQ = 69,
    KVT_DPLL_DRIVER_MSG_GET_OUTPUT_CLOCKS_FREQ = 70,
    KVT_DPLL_DRIVER_MSG_GET_SW_HYBRID_TRANSIENT_STATUS = 71,
    KVT_DPLL_DRIVER_MSG_SET_SW_HYBRID_TRANSIENT_STATUS = 72,
    KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET = 73,
};

/* Number of message numbers (0..73): one call counter each in the device
 * instance. */
constexpr uint32_t KVT_DPLL_DRIVER_MSG_COUNT = 74;

/* Output clocks whose frequencies messages 69 and 70 return. */
constexpr uint32_t KVT_DPLL_DRIVER_MSG_NUM_FREQS = 20;

/* kvt_DpllStepDoneFnT (kvt_Params.h): the step-done callback of the
 * clock-recovery engine (message 33); the driver task calls it with the
 * device instance once a phase step has settled. */

/* ---- argument records ------------------------------------------------------
 * A field named skip is a word the router does not read. */

/* 1 GET_FREQ_I_OR_P, 57 GET_NCO_ASSIST_FREQ_OFFSET. */
struct kvt_DpllDrvArgMemPartS {
    uint32_t memPart;
};

/* 2 SET_FREQ. */
struct kvt_DpllDrvArgSetFreqS {
    int32_t freqOffsetInppt; /* ppt */
};

/* 5 SET_TIME, 7 JUMP_ACTIVE_CGU. */
struct kvt_DpllDrvArgTimeS {
    uint32_t skip;
    kvt_U64S seconds;
    uint32_t nanoSeconds;
    uint32_t bBackwardAdjust;
};

/* 6 STEP_TIME. */
struct kvt_DpllDrvArgStepTimeS {
    uint32_t skip;
    int32_t deltaTime; /* ns */
    uint32_t inCycles;
    uint32_t clockFreq;
};

/* 16 CURRENT_REF_SET: only the low 8 bits select the reference. */
struct kvt_DpllDrvArgRefS {
    uint32_t reference;
};

/* 25 INPUT_PHASE_ERROR_WRITE. */
struct kvt_DpllDrvArgTieS {
    int32_t tieNs;
};

/* 33 REGISTER_TOD_DONE_FUNC (NULL removes the callback). */
struct kvt_DpllDrvArgStepDoneFnS {
    kvt_DpllStepDoneFnT stepDoneFn;
};

/* 34 CONFIRM_HW_CNTRL: the register to read; the address word carries the length. */
struct kvt_DpllDrvArgRegS {
    kvt_RegAddrT regAddr;
};

/* 51 HITLESS_ELEC_SWITCHING_INITIAL. */
struct kvt_DpllDrvArgHitlessS {
    uint32_t refId; /* 0..11 */
    int32_t syncId; /* 0..11, -1: none */
};

/* 54 SET_NCO_ASSIST_ENABLE. */
struct kvt_DpllDrvArgEnableS {
    uint32_t enable;
};

/* 63 GET_MODIFY_STEP_TIME_NS. */
struct kvt_DpllDrvArgDeltaS {
    int32_t deltaTime; /* ns */
};

/* 67 GET_HW_HOLDOVER_READY. */
struct kvt_DpllDrvArgDpllIdS {
    uint32_t dpllId;
};

/* 72 SET_SW_HYBRID_TRANSIENT_STATUS. */
struct kvt_DpllDrvArgTransientS {
    uint32_t transientType; /* 0..3 */
};

/* 73 SET_MODE_HOLDOVER_FREQ_OFFSET. */
struct kvt_DpllDrvArgHoldoverS {
    int32_t lastDfValue; /* ppt */
    int32_t algHOFreq;   /* ppt */
    uint16_t lastServerId;
    uint32_t algHOValid;
};

/* Filled by the caller, read only by the router. */
struct kvt_DpllDriverMsgInS {
    kvt_DpllDriverMsgTypeE msgType;
    union {
        kvt_DpllDrvArgMemPartS getFreqIorP;              /* 1 */
        kvt_DpllDrvArgSetFreqS setFreq;                  /* 2 */
        kvt_DpllDrvArgTimeS setTime;                     /* 5 */
        kvt_DpllDrvArgStepTimeS stepTime;                /* 6 */
        kvt_DpllDrvArgTimeS jumpActiveCgu;               /* 7 */
        kvt_DpllDrvArgRefS currentRefSet;                /* 16 */
        kvt_DpllDrvArgTieS inputPhaseErrorWrite;         /* 25 */
        kvt_DpllDrvArgStepDoneFnS registerTodDoneFunc;   /* 33 */
        kvt_DpllDrvArgRegS confirmHwCntrl;               /* 34 */
        kvt_DpllDrvArgHitlessS hitlessElecSwitching;     /* 51 */
        kvt_DpllDrvArgEnableS setNcoAssistEnable;        /* 54 */
        kvt_DpllDrvArgMemPartS getNcoAssistFreqOffset;   /* 57 */
        kvt_DpllDrvArgDeltaS getModifyStepTimeNs;        /* 63 */
        kvt_DpllDrvArgDpllIdS getHwHoldoverReady;        /* 67 */
        kvt_DpllDrvArgTransientS setSwHybridTransient;   /* 72 */
        kvt_DpllDrvArgHoldoverS setModeHoldoverFreqOffset; /* 73 */
        void *align; /* pointer alignment of the union */
    } args;
};

/* ---- result records ---------------------------------------------------------- */

/* 0 GET_DEVICE_INFO. */
struct kvt_DpllDrvResDeviceInfoS {
    uint32_t devType;
    uint32_t devId;
    uint32_t devRev;
};

/* 1 GET_FREQ_I_OR_P, 57 GET_NCO_ASSIST_FREQ_OFFSET. */
struct kvt_DpllDrvResFreqS {
    int32_t freqOffsetInppt; /* ppt */
};

/* One status, flag or value word: 9-12, 15, 26, 34, 35, 55, 58-62, 64, 66, 71. */
struct kvt_DpllDrvResWordS {
    uint32_t value;
};

/* 56 GET_NCO_ASSIST_PARAMS. */
struct kvt_DpllDrvResAssistS {
    kvt_ParamsS *ncoAssistParams; /* NULL when none is associated */
};

/* 63 GET_MODIFY_STEP_TIME_NS. */
struct kvt_DpllDrvResStepTimeS {
    int32_t stepTimeValueOut; /* ns */
};

/* 67 GET_HW_HOLDOVER_READY. */
struct kvt_DpllDrvResReadyS {
    int32_t readyFlag;
};

/* 69 GET_PHASE_STEP_RESOLUTIONS_FREQ, 70 GET_OUTPUT_CLOCKS_FREQ. */
struct kvt_DpllDrvResFreqsS {
    uint32_t freqHz[KVT_DPLL_DRIVER_MSG_NUM_FREQS];
};

/* Filled by the router. Fields a message does not name keep what the caller
 * put there; a failed operation may leave its own fields unwritten. */
struct kvt_DpllDriverMsgOutS {
    uint32_t leadWord; /* the caller's: the router neither reads nor writes it */
    union {
        kvt_DpllDrvResDeviceInfoS getDeviceInfo;         /* 0 */
        kvt_DpllDrvResFreqS getFreqIorP;                 /* 1 */
        kvt_DpllDrvResWordS manualFreerunStatus;         /* 9 */
        kvt_DpllDrvResWordS manualHoldoverStatus;        /* 10 */
        kvt_DpllDrvResWordS syncInputEnStatus;           /* 11 */
        kvt_DpllDrvResWordS outOfRangeStatus;            /* 12 */
        kvt_DpllDrvResWordS currentRef;                  /* 15 */
        kvt_DpllDrvResWordS tieCtrlReady;                /* 26 */
        kvt_DpllDrvResWordS regValue;                    /* 34 */
        kvt_DpllDrvResWordS lockStatus;                  /* 35 */
        kvt_DpllDrvResWordS ncoAssistEnable;             /* 55 */
        kvt_DpllDrvResAssistS ncoAssistParams;           /* 56 */
        kvt_DpllDrvResFreqS ncoAssistFreqOffset;         /* 57 */
        kvt_DpllDrvResWordS ncoAssistStatus;             /* 58-62 */
        kvt_DpllDrvResStepTimeS modifyStepTimeNs;        /* 63 */
        kvt_DpllDrvResWordS phaseStepOutputIsHp;         /* 64 */
        kvt_DpllDrvResWordS stepTimeActive;              /* 66 */
        kvt_DpllDrvResReadyS holdoverReady;              /* 67 */
        kvt_DpllDrvResFreqsS freqs;                      /* 69, 70 */
        kvt_DpllDrvResWordS swHybridTransient;           /* 71 */
    } result;
};

/* A DPLL driver message router: (device instance, the kvt_ParamsS of the
 * DPLL, as an opaque pointer; arguments; results) -> status. */
typedef kvt_StatusE (*kvt_DpllDriverMsgRouterFnT)(void *hwParams, const kvt_DpllDriverMsgInS *inData,
                                                  kvt_DpllDriverMsgOutS *outData);

#endif
