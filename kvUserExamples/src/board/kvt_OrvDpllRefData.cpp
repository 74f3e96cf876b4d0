/*
 * Moves the settings of one reference input between the device's mailbox and a record in memory. A
 * read selects the input and then fetches the registers in table order; a write selects it, stores
 * the registers, commits them and refreshes the driver's copy. Both loops pair entry i of the
 * register table with word i of the field accessor, so the two orders must agree. The command
 * function touches memory only, so a change on the device takes a get, one or more commands and a
 * set.
 */
#include "kvt_OrvDpllRefData.h"

#include <cstdio>

#include "kvt_DpllKaMailbox.h"
#include "kvt_RdWr.h"
#include "kvt_Trace.h"

// Even numbers are P inputs and odd ones N, with refNo / 2 as the pair: 5 is REF2N. The priority
// code uses these names in its traces too.
const char *const kvt_PllRefNameTbl[KVT_PLL_REF_INPUTS] = {"REF0P", "REF0N", "REF1P", "REF1N", "REF2P",
                                                            "REF2N", "REF3P", "REF3N", "REF4P", "REF4N"};

// The order must match kvt_PllRefField. Addresses are not contiguous (0x058D is one byte long and
// 0x0590 follows), so they can't be computed from the index. The last column is used only by
// KVT_REF_CFG_DEFAULT.
const kvt_PllRefFieldS kvt_PllRefFieldTbl[KVT_PLL_REF_FIELDS] = {
    {0x0585, 2, "ref_freq_base", 8000},
    {0x0587, 2, "ref_freq_mult", 1},
    {0x0589, 2, "ref_ratio_m", 1},
    {0x058B, 2, "ref_ratio_n", 1},
    {0x058D, 1, "ref_config", 0},
    {0x0590, 1, "ref_scm", 5},
    {0x0591, 1, "ref_cfm", 5},
    {0x0592, 2, "ref_gst_disqual", 5},
    {0x0594, 2, "ref_gst_qual", 20},
    {0x0597, 1, "ref_pfm_ctrl", 0},
    {0x0598, 2, "ref_pfm_disqualify", 0x6568},
    {0x059A, 2, "ref_pfm_qualify", 0x4E48},
    {0x059C, 2, "ref_pfm_period", 0},
    {0x059E, 1, "ref_pfm_filter_limit", 40},
    {0x05A0, 1, "ref_sync", 0},
    {0x05A1, 1, "ref_sync_misc", 0},
    {0x05A2, 1, "ref_sync_offset_comp", 0},
    {0x05A3, 4, "ref_phase_offset_compensation", 0},
    {0x05A8, 4, "ref_scm_fine", 0},
};

// Returns a reference, so the same lookup serves reading and writing. An index of 19 or more falls
// back to field 0 instead of leaving the array.
uint32_t &kvt_PllRefField(kvt_PllRefDataS &data, uint32_t i)
{
    // All pointers have the same type, so the compiler can't notice two swapped entries; a swap
    // would send values to the wrong registers.
    uint32_t *words[KVT_PLL_REF_FIELDS] = {
        &data.ref_freq_base,        &data.ref_freq_mult,      &data.ref_ratio_m,          &data.ref_ratio_n,
        &data.ref_config,           &data.ref_scm,            &data.ref_cfm,              &data.ref_gst_disqual,
        &data.ref_gst_qual,         &data.ref_pfm_ctrl,       &data.ref_pfm_disqualify,   &data.ref_pfm_qualify,
        &data.ref_pfm_period,       &data.ref_pfm_filter_limit, &data.ref_sync,           &data.ref_sync_misc,
        &data.ref_sync_offset_comp, &data.ref_phase_offset_compensation, &data.ref_scm_fine};
    return *words[i < KVT_PLL_REF_FIELDS ? i : 0];
}

namespace {

/* Reads the record without checking the arguments. */
kvt_StatusE refRead(kvt_ParamsS *params, uint32_t refNo, kvt_PllRefDataS *refData)
{
    // The register addresses are the same for all inputs. Only this selection makes the following
    // reads refer to refNo, so it has to come first.
    kvt_StatusE s = kvt_DpllKaSetupMailboxForRead(params, KVT_MB_REF, refNo);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_PLL_ref_get: Error setting mailbox for read, mb_id=%d,ref_no=%d", kvt_W(KVT_MB_REF),
                        kvt_W(refNo));
        return s;
    }
    for (uint32_t i = 0; i < KVT_PLL_REF_FIELDS; ++i) {
        const kvt_PllRefFieldS &f = kvt_PllRefFieldTbl[i];
        uint32_t v = 0;
        // Reading into a local leaves the field alone on failure. The fields before it already
        // hold new values then, so a failed read can leave the record mixed.
        if ((s = kvt_Read(params, nullptr, kvt_KaRegAddr(f.addr, f.len), &v)) != KVT_OK) {
            // The trace shows the low seven bits of the address: 0x0590 appears as 0x10.
            kvt_TraceAlways("kvt_PLL_ref_get: Error reading PLL register 0x%X", kvt_W(f.addr & 0x7F));
            return s;
        }
        kvt_PllRefField(*refData, i) = v;
    }
    return KVT_OK;
}

} // namespace

kvt_StatusE kvt_PLL_ref_get(kvt_ParamsS *params, uint32_t refNo, kvt_PllRefDataS *refData)
{
    // The unsigned compare also refuses negative numbers that a caller has cast, since they become
    // very large.
    if (params == nullptr || refData == nullptr || refNo >= KVT_PLL_REF_INPUTS) {
        kvt_TraceAlways("kvt_PLL_ref_get: Wrong input parameters params=%p,ref_no=%d,ref_data=%p", kvt_W(params),
                        kvt_W(refNo), kvt_W(refData));
        return KVT_ERROR;
    }
    return refRead(params, refNo, refData);
}

kvt_StatusE kvt_PLL_ref_set(kvt_ParamsS *params, uint32_t refNo, const kvt_PllRefDataS *refData)
{
    if (params == nullptr || refData == nullptr || refNo >= KVT_PLL_REF_INPUTS) {
        kvt_TraceAlways("kvt_PLL_ref_set: Wrong input parameters params=%p,ref_no=%d,ref_data=%p", kvt_W(params),
                        kvt_W(refNo), kvt_W(refData));
        return KVT_ERROR;
    }
    // Selects the entry before any register is written, for the same reason as in the read.
    kvt_StatusE s = kvt_DpllKaSetupMailboxForWrite(params, KVT_MB_REF, refNo);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_PLL_ref_set: Error setting mailbox for write, mb_id=%d,ref_no=%d,params=%p",
                        kvt_W(KVT_MB_REF), kvt_W(refNo), kvt_W(params));
        return s;
    }
    // The accessor takes a non-const record, so the loop works on a copy and the caller's stays
    // untouched.
    kvt_PllRefDataS copy = *refData;
    // Writes the registers whether changed or not. A record that was only zeroed would therefore
    // write zeros, so start from a get or from KVT_REF_CFG_DEFAULT.
    for (uint32_t i = 0; i < KVT_PLL_REF_FIELDS; ++i) {
        const kvt_PllRefFieldS &f = kvt_PllRefFieldTbl[i];
        if ((s = kvt_Write(params, nullptr, kvt_KaRegAddr(f.addr, f.len), kvt_PllRefField(copy, i))) != KVT_OK) {
            kvt_TraceAlways("kvt_PLL_ref_set: Error writing PLL register 0x%X", kvt_W(f.addr & 0x7F));
            return s;
        }
    }
    // The commit is requested only after all registers were accepted; a failure in the loop
    // returns before it.
    if ((s = kvt_DpllKaSetMailboxSemWrite(params, KVT_MB_REF)) != KVT_OK) {
        kvt_TraceAlways("kvt_PLL_ref_set: Error set mailbox write, mb_id=%d,ref_no=%d,params=%p", kvt_W(KVT_MB_REF),
                        kvt_W(refNo), kvt_W(params));
        return s;
    }
    // Comes after the commit, so that the copy in memory follows the device. If this step fails,
    // the commit has already been requested.
    if ((s = kvt_DpllKaUpdateMailboxCopy(params, KVT_MB_REF, refNo)) != KVT_OK) {
        kvt_TraceAlways("kvt_PLL_ref_set: Error updating mailbox copy in memory, mb_id=%d,ref_id=%d,params=%p",
                        kvt_W(KVT_MB_REF), kvt_W(refNo), kvt_W(params));
        return s;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PLL_ref_data_cfg(kvt_PllRefDataS *refData, uint32_t cmd, int32_t a1, int32_t a2, int32_t a3,
                                 int32_t a4)
{
    if (refData == nullptr) {
        kvt_TraceAlways("kvt_PLL_ref_data_cfg: Wrong input parameters ref_data=%p,cmd=%d", kvt_W(refData),
                        kvt_W(cmd));
        return KVT_OK;
    }
    // Arguments are cut to the field's width, not refused: u16 turns 65537 into 1 and -1 into
    // 65535, and a one-bit flag given as 2 becomes 0.
    auto u16 = [](int32_t a) { return static_cast<uint32_t>(a) & 0xFFFF; };
    auto bit = [](int32_t a, uint32_t mask) { return static_cast<uint32_t>(a) & mask; };
    kvt_PllRefDataS &d = *refData;
    switch (cmd) {
    case KVT_REF_CFG_DEFAULT:
        // Replaces the whole record, so it belongs before other commands, not after them.
        for (uint32_t i = 0; i < KVT_PLL_REF_FIELDS; ++i)
            kvt_PllRefField(d, i) = kvt_PllRefFieldTbl[i].defaultValue;
        break;
    case KVT_REF_CFG_FREQ:
        d.ref_freq_base = u16(a1), d.ref_freq_mult = u16(a2), d.ref_ratio_m = u16(a3), d.ref_ratio_n = u16(a4);
        break;
    case KVT_REF_CFG_CONFIG:
        // The field is rebuilt from the four flags, so an omitted argument clears its bit. (0, 1,
        // 0, 1) gives 0x05: paired, with bit 0 set.
        d.ref_config = bit(a1, 1) << 4 | bit(a2, 1) << 2 | bit(a3, 1) << 1 | bit(a4, 1);
        break;
    case KVT_REF_CFG_SCM:
        // The flag goes to bit 4 and the three-bit value to bits 0-2: (1, 5) gives 0x15.
        d.ref_scm = bit(a1, 1) << 4 | bit(a2, 7);
        break;
    case KVT_REF_CFG_CFM:
        d.ref_cfm = bit(a1, 7);
        break;
    case KVT_REF_CFG_GST:
        d.ref_gst_disqual = u16(a1), d.ref_gst_qual = u16(a2);
        break;
    case KVT_REF_CFG_SFM:
        // The record has no field for this command, so it stays unchanged.
        kvt_TraceAlways("kvt_PLL_ref_data_cfg: Error REF_SFM not in data structure");
        break;
    case KVT_REF_CFG_PFM_CTRL:
        d.ref_pfm_ctrl = bit(a1, 1);
        break;
    case KVT_REF_CFG_PFM_LIMITS:
        d.ref_pfm_disqualify = u16(a1), d.ref_pfm_qualify = u16(a2);
        break;
    case KVT_REF_CFG_PFM_PERIOD:
        d.ref_pfm_period = u16(a1);
        break;
    case KVT_REF_CFG_PFM_FILTER:
        d.ref_pfm_filter_limit = bit(a1, 0xFF);
        break;
    case KVT_REF_CFG_SYNC:
        // Two four-bit values share the byte, the first one on top: (2, 3) gives 0x23.
        d.ref_sync = bit(a1, 0xF) << 4 | bit(a2, 0xF);
        break;
    case KVT_REF_CFG_SYNC_MISC:
        d.ref_sync_misc = bit(a1, 1);
        break;
    case KVT_REF_CFG_SYNC_OFFSET:
        d.ref_sync_offset_comp = bit(a1, 0xFF);
        break;
    case KVT_REF_CFG_PHASE_COMP:
        // All 32 bits are kept, so a negative offset reaches the four-byte register in two's
        // complement.
        d.ref_phase_offset_compensation = static_cast<uint32_t>(a1);
        break;
    case KVT_REF_CFG_SCM_FINE:
        d.ref_scm_fine = static_cast<uint32_t>(a1);
        break;
    case KVT_REF_CFG_MEAS_FREQ_PERIOD:
        kvt_TraceAlways("kvt_PLL_ref_data_cfg: Error REF_MEAS_FREQ_PERIOD not in data structure");
        break;
    default:
        kvt_TraceAlways("kvt_PLL_ref_data_cfg: Error unknown component for reference data structure, cmd=%d",
                        kvt_W(cmd));
        break;
    }
    return KVT_OK;
}

void kvt_PLL_ref_print(kvt_ParamsS *params, uint32_t refNo)
{
    if (params == nullptr || refNo >= KVT_PLL_REF_INPUTS) {
        kvt_TraceAlways("kvt_PLL_ref_print: Wrong input parameters, params=%p,ref_no=%u", kvt_W(params),
                        kvt_W(refNo));
        return;
    }
    kvt_PllRefDataS data{};
    if (refRead(params, refNo, &data) != KVT_OK) {
        kvt_TraceAlways("kvt_PLL_ref_get: Error reading reference data, ref=%u,params=%p", kvt_W(refNo),
                        kvt_W(params));
        return;
    }
    bool pairedAway = false;
    // Only an odd input can be taken up by a pair, and the flag for that sits in the even input
    // below it: for 5, input 4 is read. Input 0 is even, so refNo - 1 can't wrap.
    if (refNo % 2 == 1) {
        kvt_PllRefDataS even{};
        if (refRead(params, refNo - 1, &even) != KVT_OK) {
            kvt_TraceAlways("kvt_PLL_ref_get: Error reading diff pair reference %d", kvt_W(refNo - 1));
            printf("\n");
            return;
        }
        pairedAway = (even.ref_config & 0x4) != 0;
    }
    printf("Reference %d - %s settings: \n", static_cast<int>(refNo), kvt_PllRefNameTbl[refNo]);
    if (pairedAway)
        printf("   Reference %d is in diff pair with reference %d - not used\n", static_cast<int>(refNo),
               static_cast<int>(refNo - 1));
    for (uint32_t i = 0; i < KVT_PLL_REF_FIELDS; ++i) {
        char label[40];
        // The colon is joined to the name first so that the padding below counts both. The longest
        // name has 29 characters, which with the colon fits the 31-character column and the
        // buffer.
        snprintf(label, sizeof label, "%s:", kvt_PllRefFieldTbl[i].name);
        const uint32_t v = kvt_PllRefField(data, i);
        // The decimal value is printed as signed, so 0xFFFFFFFF appears as -1 beside its
        // hexadecimal form.
        printf("   %-31s%5d [0x%04X] \n", label, static_cast<int>(v), v);
    }
    printf("\n");
}
