/*
 * Converts between a DPLL's packed priority registers and an array with one entry per reference
 * input. Reading and writing share one argument check and one entry count, select the DPLL in the
 * mailbox and then go through the registers pair by pair. Writing also commits the entry and
 * refreshes the driver's copy. The printout and the single-input setter are built on these two,
 * the setter by reading the table, changing one entry and writing it back.
 */
#include "kvt_OrvDpllRefPrio.h"

#include <cstdio>
#include <cstring>

#include "kvt_DpllKaMailbox.h"
#include "kvt_OrvDpllRefData.h"
#include "kvt_RdWr.h"
#include "kvt_Trace.h"

namespace {

// Input i lives at PRIO_REG + i / 2: input 6 is the low half of 0x0617 and input 7 its high half.
// Ten inputs end at 0x0618.
constexpr uint32_t PRIO_REG = 0x0614;
constexpr uint32_t PRIO_ENTRIES = KVT_PLL_REF_INPUTS;

/* Entries handled for a size in bytes; 0 when the arguments are refused. */
uint32_t handledCount(int32_t size)
{
    // Tested before the cast, which would turn a negative size into a huge count.
    if (size <= 0)
        return 0;
    // Rounds down to whole entries and stops at ten: 48 bytes give 12, cut to 10, while 3 bytes
    // give 0 and are refused.
    const uint32_t n = static_cast<uint32_t>(size) / 4;
    return n < PRIO_ENTRIES ? n : PRIO_ENTRIES;
}

bool argsOk(kvt_ParamsS *params, uint32_t dpll, const int32_t *prio, int32_t size)
{
    const uint32_t n = handledCount(size);
    // An even count guarantees that entry i + 1 exists wherever the loops use it. A size of 12
    // (three entries) is refused; 44 is accepted, as its eleven entries are cut to ten first.
    return params != nullptr && prio != nullptr && dpll < KVT_PLL_PRIO_DPLLS && n > 0 && n % 2 == 0;
}

} // namespace

kvt_StatusE kvt_PLL_synce_priority_get(kvt_ParamsS *params, uint32_t dpll, int32_t *prioArray, int32_t size)
{
    if (!argsOk(params, dpll, prioArray, size)) {
        kvt_TraceAlways("kvt_PLL_synce_priority_get: Wrong input parameters, params=%p,dpll=%u,prio_array=%p,size=%d",
                        kvt_W(params), kvt_W(dpll), kvt_W(prioArray), kvt_W(size));
        return KVT_ERROR;
    }
    // The DPLLs share the same register addresses, so this selection decides whose priorities are
    // read.
    kvt_StatusE s = kvt_DpllKaSetupMailboxForRead(params, KVT_MB_DPLL, dpll);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_PLL_synce_priority_get: Error setting dpll mailbox for read, mb_id=%d,dpll=%d",
                        kvt_W(KVT_MB_DPLL), kvt_W(dpll));
        return s;
    }
    // Clears the full size, including entries beyond the tenth that the loop never fills. It runs
    // after the mailbox is set, so a call failing earlier leaves the array as it was.
    memset(prioArray, 0, static_cast<size_t>(size));
    const uint32_t n = handledCount(size);
    for (uint32_t i = 0; i < n; i += 2) {
        const uint32_t addr = PRIO_REG + i / 2;
        uint32_t v = 0;
        // On failure the pairs read so far stay in the array and the rest are 0.
        if ((s = kvt_Read(params, nullptr, kvt_KaRegAddr(addr, 1), &v)) != KVT_OK) {
            kvt_TraceAlways("kvt_PLL_synce_priority_get: Error reading ref prio %s-%s [addr=0x%X],err=%d,dpll=%u,size=%d",
                            kvt_W(kvt_PllRefNameTbl[i]), kvt_W(kvt_PllRefNameTbl[i + 1]), kvt_W(addr & 0x7F),
                            kvt_W(s), kvt_W(dpll), kvt_W(size));
            return s;
        }
        // A register value of 0x5F gives priority 15 to input i and 5 to input i + 1.
        prioArray[i] = static_cast<int32_t>(v & 0xF);
        prioArray[i + 1] = static_cast<int32_t>((v >> 4) & 0xF);
    }
    return KVT_OK;
}

kvt_StatusE kvt_PLL_synce_priority_cfg(kvt_ParamsS *params, uint32_t dpll, const int32_t *prioArray, int32_t size)
{
    if (!argsOk(params, dpll, prioArray, size)) {
        kvt_TraceAlways("kvt_PLL_synce_priority_cfg: Wrong input parameters, params=%p,dpll=%u,prio_array=%p,size=%d",
                        kvt_W(params), kvt_W(dpll), kvt_W(prioArray), kvt_W(size));
        return KVT_ERROR;
    }
    kvt_StatusE s = kvt_DpllKaSetupMailboxForWrite(params, KVT_MB_DPLL, dpll);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_PLL_synce_priority_cfg: Error setting dpll mailbox for write, mb_id=%d,dpll=%d,params=%p",
                        kvt_W(KVT_MB_DPLL), kvt_W(dpll), kvt_W(params));
        return s;
    }
    const uint32_t n = handledCount(size);
    // Only registers covered by the array are written: 16 bytes mean four entries, so 0x0614 and
    // 0x0615.
    for (uint32_t i = 0; i < n; i += 2) {
        const uint32_t addr = PRIO_REG + i / 2;
        // The reverse packing: 15 and 5 become 0x5F. Larger values are cut without an error, so 16
        // is written as 0 and -1 as 15.
        const uint32_t v = (static_cast<uint32_t>(prioArray[i]) & 0xF) |
                           (static_cast<uint32_t>(prioArray[i + 1]) & 0xF) << 4;
        if ((s = kvt_Write(params, nullptr, kvt_KaRegAddr(addr, 1), v)) != KVT_OK) {
            kvt_TraceAlways("kvt_PLL_synce_priority_cfg: Error setting ref prio %s-%s [addr=0x%X],err=%d,dpll=%u,size=%d",
                            kvt_W(kvt_PllRefNameTbl[i]), kvt_W(kvt_PllRefNameTbl[i + 1]), kvt_W(addr & 0x7F),
                            kvt_W(s), kvt_W(dpll), kvt_W(size));
            return s;
        }
    }
    // Requested only when all the registers were accepted; an earlier failure returns without a
    // commit.
    if ((s = kvt_DpllKaSetMailboxSemWrite(params, KVT_MB_DPLL)) != KVT_OK) {
        kvt_TraceAlways("kvt_PLL_synce_priority_cfg: Error request mailbox write, mb_id=%d,dpll=%d,params=%p",
                        kvt_W(KVT_MB_DPLL), kvt_W(dpll), kvt_W(params));
        return s;
    }
    if ((s = kvt_DpllKaUpdateMailboxCopy(params, KVT_MB_DPLL, dpll)) != KVT_OK) {
        kvt_TraceAlways("kvt_PLL_synce_priority_cfg: Error updating mailbox copy in memory, mb_id=%d,ref_id=%d,params=%p",
                        kvt_W(KVT_MB_DPLL), kvt_W(dpll), kvt_W(params));
        return s;
    }
    return KVT_OK;
}

void kvt_PLL_synce_priority_print(kvt_ParamsS *params, uint32_t dpll)
{
    if (params == nullptr || dpll >= KVT_PLL_PRIO_DPLLS) {
        kvt_TraceAlways("kvt_PLL_synce_priority_print: Wrong input parameters, params=%p,dpll=%u", kvt_W(params),
                        kvt_W(dpll));
        return;
    }
    // Ten entries are 40 bytes, an even count that the argument check accepts.
    int32_t prio[PRIO_ENTRIES] = {};
    if (kvt_PLL_synce_priority_get(params, dpll, prio, sizeof prio) != KVT_OK) {
        kvt_TraceAlways("kvt_PLL_synce_priority_cfg: Error reading DPLL %d priorities", kvt_W(dpll));
        return;
    }
    printf("   DPLL %d REFERENCE INPUT PRIORITIES     \n", static_cast<int>(dpll));
    printf("   ----------------------------------     \n");
    for (uint32_t i = 0; i < PRIO_ENTRIES; ++i)
        printf("   %s : Priority=%02d %s \n", kvt_PllRefNameTbl[i], prio[i],
               prio[i] == KVT_PLL_PRIO_NEVER ? "Disabled" : "Enabled");
    printf("\n");
}

kvt_StatusE OrvSetRefInputPriority(kvt_ParamsS *params, uint8_t dpll, uint8_t refIndex, uint8_t priority)
{
    int32_t prio[PRIO_ENTRIES] = {};
    // The index is tested first, so a bad one causes no device access. The DPLL number is checked
    // by the read, and any failure of that read is returned as KVT_ERROR.
    if (refIndex >= PRIO_ENTRIES || kvt_PLL_synce_priority_get(params, dpll, prio, sizeof prio) != KVT_OK) {
        kvt_TraceAlways("%s(): ERROR retrieving DPLL priority ", kvt_W("OrvSetRefInputPriority"));
        return KVT_ERROR;
    }
    // The value isn't checked here; the write keeps its low four bits, so 20 would be stored as 4.
    prio[refIndex] = priority;
    const kvt_StatusE s = kvt_PLL_synce_priority_cfg(params, dpll, prio, sizeof prio);
    // Other failure codes are returned as they are, without this extra trace.
    if (s == KVT_ERROR)
        kvt_TraceAlways("%s(): ERROR retrieving DPLL priority ", kvt_W("OrvSetRefInputPriority"));
    return s;
}
