/* The board's peer-to-peer start-ups: the default peer-to-peer profile over
 * IEEE 802.3 on one port with two multicast streams (the peer-delay group
 * 01:80:C2:00:00:0E and the forwardable group 01:1B:19:00:00:00), as a
 * master on "eth1.2" or as a slave on "eth1.1". */
#ifndef KVT_ORV_PTP_P2P_START_H
#define KVT_ORV_PTP_P2P_START_H

#include "kvt_Status.h"

/* Selects the default peer-to-peer example profile; returns 0. */
kvt_StatusE OrvPtpProfileP2pSelect(void);

/* Environment, records and start of the application; the first failure
 * is returned (the host stops what a failed start made). */
kvt_StatusE OrvPtpEthP2pMasterStart(void);
kvt_StatusE OrvPtpEthP2pSlaveStart(void);

/* The board's interface names of the two start-ups. */
inline constexpr const char *ORV_PTP_P2P_MASTER_IF = "eth1.2";
inline constexpr const char *ORV_PTP_P2P_SLAVE_IF = "eth1.1";

#endif
