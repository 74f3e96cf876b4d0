/* Holdover quality and holdover actions of a clock-recovery device. The
 * engine keeps the holdover parameters and the accumulation (increment
 * count, seconds per increment, accuracy, holdover limit); these functions
 * grade the time error accumulated in holdover and apply the CLEAR,
 * INCREMENT and FREEZE actions of the CGU state machine. No state of their
 * own. */
#ifndef KVT_HOLDOVER_UTILS_H
#define KVT_HOLDOVER_UTILS_H

#include "kvt_PkrTypes.h"

/* Fills the record from the engine's parameters, computes holdSecs,
 * holdoverTIEns, holdoverQuality and syncEStatus and stores the quality and
 * TIE back in the engine. A failed parameter read is returned and nothing is
 * stored. */
kvt_StatusE kvt_GetHoldoverQuality(void *device, kvt_HoldoverQualityS *quality);

/* Accumulated TIE of the record: holdSecs and holdoverTIEns. */
void kvt_GetAccumulatedTIE(kvt_HoldoverQualityS *quality);

/* Applies CLEAR (0), INCREMENT (1) or FREEZE (2) to the accumulation. */
kvt_StatusE kvt_DpllHoldoverStateChange(void *device, uint32_t action);

#endif
