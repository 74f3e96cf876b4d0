/* Lookups of the board layer over the application's streams and ports and
 * checks of the application's target clock: the stream of a master
 * address, the clock-recovery server number of an interface, the first LAG
 * member, and the clock kind. They run in the callers' threads (socket
 * receive and transmit, reference selection, the time engines) and read the
 * application object and the host's records without a lock: both are set up
 * before the timing stack starts. */
#ifndef KVT_ORV_PTP_APP_LOOKUP_H
#define KVT_ORV_PTP_APP_LOOKUP_H

#include <cstdint>

#include "kvt_Status.h"

/* Index 0..7 of the application stream whose far-end address is text
 * (a colon-separated MAC, else dotted IPv4, IPv6 or MAC), or -1. */
int OrvGetStreamIdForClockSource(const char *text);

/* Traces the far-end addresses of the application streams; 0. */
int OrvPrintStreamAddr(void);

/* Index of the application port on interface name (a LAG port matches its
 * members), or -1; a name containing "lag" gives -1 at once. */
int16_t OrvGetPkrServerIdFromIfName(const char *name);

/* Copies the first member of LAG lagName into out (at least 16 bytes):
 * KVT_OK, or KVT_ERROR for a NULL argument, a failed member lookup or a LAG
 * without members. */
kvt_StatusE OrvGetFirstLagMemberPort(const char *lagName, char *out);

/* 1 when the application's target clock is not slave-only, else 0. */
int OrvCheckClockTypeForMasterMode(int clockIndex);
/* 1 when the application's target clock is not marked as a slave, else 0. */
int OrvCheckClockTypeForOrdinaryMaster(int clockIndex);

#endif
