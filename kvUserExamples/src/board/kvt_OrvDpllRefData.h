/* Configuration of one reference input of the timing device, read and
 * written through the device's reference mailbox: the 19 registers of the
 * reference's mailbox entry as a record, the record's field commands, and
 * the printout. Reference inputs 0..9 are the P and N inputs of five pairs;
 * on this board input 0 is the BITS input, 5 and 4 the first and second 1G
 * PHY and 6 the 10G PHY. */
#ifndef KVT_ORV_DPLL_REF_DATA_H
#define KVT_ORV_DPLL_REF_DATA_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_PLL_REF_INPUTS = 10;
constexpr uint32_t KVT_PLL_REF_FIELDS = 19;

/* Names of the reference inputs 0..9. */
extern const char *const kvt_PllRefNameTbl[KVT_PLL_REF_INPUTS];

/* One register value per field, in mailbox order. */
struct kvt_PllRefDataS {
    uint32_t ref_freq_base;
    uint32_t ref_freq_mult;
    uint32_t ref_ratio_m;
    uint32_t ref_ratio_n;
    uint32_t ref_config;          /* bit 2: an even input paired with the odd one above */
    uint32_t ref_scm;
    uint32_t ref_cfm;
    uint32_t ref_gst_disqual;
    uint32_t ref_gst_qual;
    uint32_t ref_pfm_ctrl;
    uint32_t ref_pfm_disqualify;
    uint32_t ref_pfm_qualify;
    uint32_t ref_pfm_period;
    uint32_t ref_pfm_filter_limit;
    uint32_t ref_sync;
    uint32_t ref_sync_misc;
    uint32_t ref_sync_offset_comp;
    uint32_t ref_phase_offset_compensation;
    uint32_t ref_scm_fine;
};
static_assert(sizeof(kvt_PllRefDataS) == KVT_PLL_REF_FIELDS * sizeof(uint32_t));

/* A field's register: device address, byte count, name and default. */
struct kvt_PllRefFieldS {
    uint16_t addr;
    uint8_t len;
    const char *name;
    uint32_t defaultValue;
};
extern const kvt_PllRefFieldS kvt_PllRefFieldTbl[KVT_PLL_REF_FIELDS];

/* Field i of a record (0..18). */
uint32_t &kvt_PllRefField(kvt_PllRefDataS &data, uint32_t i);

/* Commands of kvt_PLL_ref_data_cfg. */
enum : uint32_t {
    KVT_REF_CFG_DEFAULT = 0,
    KVT_REF_CFG_FREQ = 1,
    KVT_REF_CFG_CONFIG = 2,
    KVT_REF_CFG_SCM = 3,
    KVT_REF_CFG_CFM = 4,
    KVT_REF_CFG_GST = 5,
    KVT_REF_CFG_SFM = 6,
    KVT_REF_CFG_PFM_CTRL = 7,
    KVT_REF_CFG_PFM_LIMITS = 8,
    KVT_REF_CFG_PFM_PERIOD = 9,
    KVT_REF_CFG_PFM_FILTER = 10,
    KVT_REF_CFG_SYNC = 11,
    KVT_REF_CFG_SYNC_MISC = 12,
    KVT_REF_CFG_SYNC_OFFSET = 13,
    KVT_REF_CFG_PHASE_COMP = 14,
    KVT_REF_CFG_SCM_FINE = 15,
    KVT_REF_CFG_MEAS_FREQ_PERIOD = 16,
};

/* Reads reference refNo's 19 registers through the reference mailbox. */
kvt_StatusE kvt_PLL_ref_get(kvt_ParamsS *params, uint32_t refNo, kvt_PllRefDataS *refData);

/* Writes the 19 registers, commits the mailbox entry and refreshes the
 * driver's copy of it. */
kvt_StatusE kvt_PLL_ref_set(kvt_ParamsS *params, uint32_t refNo, const kvt_PllRefDataS *refData);

/* Sets fields of a record in memory by command; always KVT_OK (refusals
 * are only logged). */
kvt_StatusE kvt_PLL_ref_data_cfg(kvt_PllRefDataS *refData, uint32_t cmd, int32_t a1 = 0, int32_t a2 = 0,
                                 int32_t a3 = 0, int32_t a4 = 0);

/* Prints reference refNo's configuration on standard output. */
void kvt_PLL_ref_print(kvt_ParamsS *params, uint32_t refNo);

#endif
