/* Re-applying the network clock's sources to the timing device: SyncE port
 * selection and the reference inputs of the four sources (first 1G, second
 * 1G and 10G PHY, BITS clock), and pointing the DPLLs at one interface as
 * the master reference. Both act on the application's target DPLL device
 * (kvt_Params0) and answer their own refusals with 1. */
#ifndef KVT_ORV_NTWK_CLOCK_CFG_H
#define KVT_ORV_NTWK_CLOCK_CFG_H

#include <cstdint>

int OrvTimeSyncNtwkClockReinitialize(void);
int OrvTimeSyncNtwkClockSetMasterReference(const char *ifName, uint8_t priority);

#endif
