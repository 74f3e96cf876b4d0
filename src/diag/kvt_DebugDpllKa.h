/* Show commands of the Ka-family timing device: DPLL and reference-input
 * status and configuration, mailbox and register dumps, the table of
 * interfaces bound to reference inputs, and the two DPLL status getters
 * that fill kvt_OrvPllStatusS for the board's reference-input alarm check.
 *
 * Lines go to the diagnostics stream (kvt_DebugOut) unless said otherwise.
 * A missing device instance is refused with 2003 ("Invalid pointer:
 * kvt_Params"), a DPLL above 5 with 2002 ("Invalid dpllId: pllId"), a
 * reference above 11 with 2002. */
#ifndef KVT_DEBUG_DPLL_KA_H
#define KVT_DEBUG_DPLL_KA_H

#include <cstddef>
#include <cstdint>

#include "kvt_DebugBoard.h"
#include "kvt_Params.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_DEBUG_REFS = 12;      /* reference slots 0..11 */
constexpr uint32_t KVT_DEBUG_DPLLS = 6;      /* DPLLs 0..5 */
constexpr uint32_t KVT_DEBUG_REF_REGS = 19;  /* registers of a reference mailbox entry */
constexpr uint32_t KVT_DEBUG_PHY_TBL_LEN = 1011;

extern const char *const kvt_DebugRefNameTbl[KVT_DEBUG_REFS];
/* Names of the reference mailbox registers, in mailbox order. */
extern const char *const kvt_DebugRefRegNameTbl[KVT_DEBUG_REF_REGS];

/* One reference input of the DPLL status record. */
struct kvt_OrvPllRefStatusS {
    uint8_t refId;
    char label[64];
    uint32_t freqUnit; /* 0 Hz, 1 kHz, 2 MHz */
    float freq;
    uint32_t los;
    uint32_t scm;
    uint32_t cfm;
    uint32_t gst;
    uint32_t pfm;
    uint8_t priority;
    uint32_t failed;   /* 1 when any monitor flag is 1 */
};

/* The DPLL status record of the reference-input check. */
struct kvt_OrvPllStatusS {
    uint32_t filled;        /* 1 whenever a getter ran */
    uint8_t dpllId;         /* printing getter only */
    uint8_t currentRef;     /* 0xFF none read; printing getter: 12 NCO, 13 none */
    uint8_t dpllMode;       /* mode status bits 0-1 */
    uint8_t stickyRefFail;
    uint32_t freqLock;      /* printing getter only */
    uint32_t holdover;      /* printing getter only */
    uint8_t refStatusValid;
    kvt_OrvPllRefStatusS ref[KVT_DEBUG_REFS];
    uint32_t result;        /* the alarm engine's */
    char text[128];         /* the alarm engine's */
};

kvt_StatusE kvt_DebugRefSyncInputsGet(kvt_ParamsS *params, int32_t syncTbl[KVT_DEBUG_REFS]);

/* Frequency with its unit in 14 columns ("2.048 MHz"), into buf; the
 * length, 0 when buf is too small. */
int kvt_DebugFreqText(uint32_t hz, char *buf, size_t size);
kvt_StatusE kvt_DebugFreqPrint(uint32_t hz);

kvt_StatusE kvt_DebugRefStatusGet(kvt_ParamsS *params, uint32_t ref, kvt_OrvPllRefStatusS *entry);
kvt_StatusE kvt_DebugRefPrint(kvt_ParamsS *params, uint32_t dpll, uint32_t ref, int32_t syncRef);
kvt_StatusE kvt_DebugRefConfigKa(kvt_ParamsS *params, uint32_t ref, int32_t syncRef);
kvt_StatusE kvt_DebugRefStatusAllKa(kvt_ParamsS *params, uint32_t ref);
kvt_StatusE kvt_DebugRefConfigAllKa(kvt_ParamsS *params, uint32_t ref);
kvt_StatusE kvt_DebugPllStatusKa(kvt_ParamsS *params, uint32_t dpll);
kvt_StatusE kvt_DebugDpllConfigKa(kvt_ParamsS *params, uint32_t dpll);
kvt_StatusE kvt_DebugMailboxDumpKa(kvt_ParamsS *params, uint32_t mailbox, uint32_t index);
kvt_StatusE kvt_DebugRegisterDumpKa(kvt_ParamsS *params);

/* Writes the reference-to-interface table into buf of size bytes (it needs
 * KVT_DEBUG_PHY_TBL_LEN): the length of the last row, -1 (nothing written)
 * for a missing or too small buffer. */
int kvt_OrvRefInputPhyPortTblGet(char *buf, size_t size);

kvt_StatusE kvt_OrvGetPllStatusKa(kvt_ParamsS *params, uint32_t dpll, const NtwkClockAppS *app,
                                  kvt_OrvPllStatusS *status);
kvt_StatusE kvt_AlarmOrvGetPllStatusKa(kvt_ParamsS *params, uint32_t dpll, const NtwkClockAppS *app,
                                       kvt_OrvPllStatusS *status);

#endif
