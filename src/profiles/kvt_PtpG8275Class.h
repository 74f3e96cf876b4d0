/* G.8275 clock-class evaluation.
 *
 * A G.8275 clock advertises a clockClass that follows its timing hardware:
 * the data update asks the application for the PLL's state (hardware
 * command PLL_PERF_DATA_GET), derives the G.8275 clock state and class
 * descriptor, evaluates the class by one of three methods for a grandmaster
 * or a boundary/slave clock, and sets the frequencyTraceable and time-set
 * values the Announce hooks send. The fallback class carries the
 * degradation from one update to the next. Runs with the clock mutex held. */
#ifndef KVT_PTP_G8275_CLASS_H
#define KVT_PTP_G8275_CLASS_H

#include <cstdint>

#include "kvt_PtpG8275.h"

/* PLL modes: physical reference 1, 2, 3 and 0x21; packet mode 0x30. */
constexpr uint32_t KVT_PTP_G8275_PLL_MODE_PACKET = 0x30;
constexpr uint32_t KVT_PTP_G8275_PLL_MODE_HYBRID = 0x21;

/* The class tables, by method: holdover categories 1, 2, 3 and the
 * boundary clock beyond its holdover limits. Shared by all clocks. */
struct kvt_PtpG8275ClassTableS {
    uint8_t holdoverCat1;
    uint8_t holdoverCat2;
    uint8_t holdoverCat3;
    uint8_t bcBeyondHoldover;
};
kvt_PtpG8275ClassTableS kvt_PtpG8275ClassTableGet(kvt_PtpG8275ClassEvalMethodE method);
/* The method-1 category-2 entry (the last equipment class set). */
void kvt_PtpG8275ClassTableEquipmentSet(uint8_t equipmentClass);

/* The ClockDsUpdate hook of rows 3-5; always KVT_OK (a failure inside
 * leaves the rest of the data as it was; NULL is reported). */
kvt_StatusE kvt_PtpG8275ClockDataUpdate(kvt_PtpClockS *pClock);
kvt_StatusE kvt_PtpG8275p1ClockClassEvalGM_Method1(kvt_PtpClockS *pClock, const kvt_PtpPllPerfDataS *pll,
                                                   uint8_t *clockClass);
kvt_StatusE kvt_PtpG8275ClockClassEvalBC(kvt_PtpClockS *pClock, const kvt_PtpPllPerfDataS *pll, uint8_t *clockClass);
kvt_StatusE kvt_PtpG8275ClockClassEval(kvt_PtpClockS *pClock, const kvt_PtpPortS *parentVp,
                                       const kvt_PtpPllPerfDataS *pll, uint8_t *clockClass);
kvt_StatusE kvt_PtpG8275ClockClassEvaluate(kvt_PtpClockS *pClock, const kvt_PtpPortS *parentVp,
                                           const kvt_PtpPllPerfDataS *pll);
kvt_PtpG8275ClockStateE kvt_PtpG8275ClockStateEval(kvt_PtpClockS *pClock, const kvt_PtpPortS *parentVp,
                                                   kvt_PtpPllPerfDataS *pll);
kvt_PtpG8275ClockStateE kvt_PtpG8275ClockStateFromStreams(kvt_PtpClockS *pClock, const kvt_PtpPllPerfDataS *pll);
kvt_BooleanE kvt_PtpG8275VpIsPrtc(const kvt_PtpPortS *vp, const kvt_PtpPllPerfDataS *pll);
kvt_PtpG8275ClassDescE kvt_PtpG8275ClassDescFromState(kvt_PtpG8275ClockStateE state);

/* Application operations that run the update. */
kvt_StatusE kvt_PtpG8275ClassEvalMethodSet(uint32_t clockHandle, kvt_PtpG8275ClassEvalMethodE method);
kvt_StatusE kvt_PtpG8275ClockStateGet(uint32_t clockHandle, kvt_PtpG8275ClockStateE *g8275p1State,
                                      kvt_PtpG8275ClassDescE *g8275p1ClassDesc);

#endif
