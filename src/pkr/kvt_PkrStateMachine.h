/* Support state machines of the clock-recovery engine: they turn the raw
 * status flags the engine keeps per server and per device into qualified
 * flags and states, and hand the results back through the engine's support
 * operations (kvt_Pkr.h). They keep no state of their own.
 *  - kvt_PkrPktServerSM, per server: the L flag from L1..L4, a rise delay on
 *    H, fall delays on V, L and PA, the server state from the packet table;
 *  - kvt_PkrElecRefSM, per device: the electrical-reference state;
 *  - kvt_PkrCGUStateMachine, per device: the device state in packet, hybrid
 *    and electric mode and for the manual commands, with the holdover action
 *    that goes with it (kvt_DpllHoldoverStateChange). */
#ifndef KVT_PKR_STATE_MACHINE_H
#define KVT_PKR_STATE_MACHINE_H

#include <array>

#include "kvt_PkrTypes.h"

/* Packet table (index V*8 + L*4 + H*2 + PA), reference table (index
 * RF*8 + L*4 + H*2 + SE or PA) and manual table (index hwMF*2 + hwMH). */
extern const std::array<kvt_PkrLockStateE, 16> kvt_PkrPacketStateTable;
extern const std::array<kvt_PkrLockStateE, 16> kvt_PkrRefStateTable;
extern const std::array<kvt_PkrLockStateE, 4> kvt_PkrManualStateTable;

kvt_StatusE kvt_PkrProcess_L_Flag(void *device, uint16_t serverId, uint32_t *result);
kvt_StatusE kvt_PkrProcessFlagHysteresis(void *device, uint16_t serverId, uint32_t *result);
/* flag: 5 gstL, 7 gstV or 13 gstPA. */
kvt_StatusE kvt_PkrApplyGstToFlag(void *device, uint16_t serverId, uint32_t flag, uint32_t *result);
kvt_StatusE kvt_PkrPktServerSM(void *device, uint16_t serverId, kvt_PkrLockStateE *state);
kvt_StatusE kvt_PkrElecRefSM(void *device, kvt_PkrLockStateE *state);
kvt_StatusE kvt_PkrCGUStateMachine(void *device, kvt_PkrLockStateE *state);

#endif
