/* Output of reference selection: what a selection turn does with its
 * result (the clock-recovery engine's active server with manual holdover
 * around a switch, and the parent data set the local PTP clocks
 * advertise), the host's way to send any reference-selection message, the
 * setters of single configuration fields and the manual/forced switch. */
#ifndef KVT_EXAMPLE_REF_SELECT_OUTPUT_H
#define KVT_EXAMPLE_REF_SELECT_OUTPUT_H

#include <cstdint>

#include "kvt_ExampleRefSelectTypes.h"
#include "kvt_Status.h"

kvt_StatusE exampleRefSelectSendMsgToBackplane(const exampleRefSelectBackplaneMsgS *pMsg);

/* The output's process-wide words (zero at load; never reset). */
uint32_t exampleRefSelectSwitchedFlagGet(void);
uint32_t exampleRefSelectKickCountGet(void);

/* Configuration setters (host threads). */
kvt_StatusE exampleRefSelectCguDeviceSet(void *device);
kvt_StatusE exampleRefSelectRefreshRateSet(uint32_t ms);
kvt_StatusE exampleRefSelectAutoRunSet(uint32_t autoRun);
kvt_StatusE exampleRefSelectBmcAlgSet(uint32_t bmcAlg);
kvt_StatusE exampleRefSelectManualRefIdSet(int32_t id);
kvt_StatusE exampleRefSelectForcedRefIdSet(int32_t id);
kvt_StatusE exampleRefSelectRevertiveEnSet(uint32_t enable);
kvt_StatusE exampleRefSelectHoldOffSecSet(uint32_t seconds);
kvt_StatusE exampleRefSelectSquelchEnSet(uint32_t enable);
/* opMode 0 forced, 1 manual; type 1 sets the server id, else clears. */
kvt_StatusE exampleRefSelectManualOrForceSwitch(uint32_t serverId, uint32_t opMode, uint32_t type);

#endif
