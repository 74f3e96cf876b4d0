/* Reference priorities of a DPLL, through the device's DPLL mailbox: one
 * 4-bit priority per reference input 0..9, two per byte register
 * (0x0614 + k holds input 2k in bits 0-3 and 2k+1 in bits 4-7). Priority 15
 * (NEVER) keeps an input from being selected.
 *
 * In memory a priority table is an array of signed 32-bit entries, one per
 * input; min(size / 4, 10) entries are handled. An odd count is refused
 * (the pair of its last entry would be half known). */
#ifndef KVT_ORV_DPLL_REF_PRIO_H
#define KVT_ORV_DPLL_REF_PRIO_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_PLL_PRIO_DPLLS = 4;     /* DPLLs 0..3 */
constexpr int32_t KVT_PLL_PRIO_NEVER = 15;

/* Reads the priorities of dpll (0..3) into prioArray (size bytes). */
kvt_StatusE kvt_PLL_synce_priority_get(kvt_ParamsS *params, uint32_t dpll, int32_t *prioArray, int32_t size);

/* Writes the low 4 bits of each entry, commits and refreshes the copy. */
kvt_StatusE kvt_PLL_synce_priority_cfg(kvt_ParamsS *params, uint32_t dpll, const int32_t *prioArray, int32_t size);

/* Prints the ten priorities of dpll on standard output. */
void kvt_PLL_synce_priority_print(kvt_ParamsS *params, uint32_t dpll);

/* Sets one input's priority (read the ten, change one, write them). The
 * reference index must be 0..9 (else 2000). */
kvt_StatusE OrvSetRefInputPriority(kvt_ParamsS *params, uint8_t dpll, uint8_t refIndex, uint8_t priority);

#endif
