/* The timing device's DPLLs as the board sees them: the device instances of
 * the three DPLL roles, which the application's DPLL bring-up creates and
 * removes and the board's reference-input, ESMC and alarm code reads, and
 * the bandwidth of an external reference input, which the board's
 * reference-input binding sets up. */
#ifndef KVT_ORV_DPLL_DEVICE_H
#define KVT_ORV_DPLL_DEVICE_H

#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"

/* Device instances of TARGET_DPLL, NCO_ASSIST_DPLL and SYNCE_DPLL; NULL
 * while the application has none. */
extern kvt_ParamsS *kvt_Params0;
extern kvt_ParamsS *kvt_Params1;
extern kvt_ParamsS *kvt_Params2;

/* Bandwidth selector of a custom bandwidth, and the bandwidths (Hz x 1000)
 * of the target DPLL and of a 1PPS external reference input. */
constexpr uint32_t EXAMPLE_KA_BANDWIDTH_CUSTOM = 7;
constexpr uint32_t EXAMPLE_KA_TARGET_BANDWIDTH = 17000;
constexpr uint32_t EXAMPLE_KA_EXT_REF_BANDWIDTH_1PPS = 250;

/* round(log10(bandwidth) x 32), halves away from zero; 0 for 0. */
uint32_t exampleKaCustomBandwidth(uint32_t bandwidth);

/* Bandwidth of an external reference input: which 1 (1PPS) 250 Hz, else
 * 17000 (E1/T1), then the hitless switching of input 0. */
kvt_StatusE kvNtwkClkCfgExtRefInput(kvt_ParamsS *params, uint32_t which);

#endif
