/* Binding a Linux network interface to the DPLL reference input that its
 * received line clock feeds: the input's nominal frequency, then the same
 * priority for that input in DPLLs 0, 1 and 3 (DPLL 2 is left alone). */
#ifndef KVT_ORV_DPLL_REF_BIND_H
#define KVT_ORV_DPLL_REF_BIND_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"

/* The 10G PHY's line-clock squelch setting (1 on, the board's value). */
void kvt_Orv10gSquelchSet(uint32_t on);
uint32_t kvt_Orv10gSquelchGet(void);

/* Binds intName's reference input with priority 0..15 (a negative value
 * takes the interface map's priority). 0 or 2000. */
kvt_StatusE kvt_ConfigureDpllRefInput(kvt_ParamsS *params, const char *intName, int8_t priority);

#endif
