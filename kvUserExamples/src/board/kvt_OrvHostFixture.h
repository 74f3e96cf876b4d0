/* Stand-in of the host that embeds the timing stack: fills the interface
 * map, the network-clock record and the runtime PTP application record for
 * a set-up of network namespaces and veth pairs, the way the board's host
 * fills them on the board, and publishes the two records.
 *
 * Up to four Ethernet interfaces (the first three feed DPLL reference
 * inputs 5, 4 and 6 as the first 1G, second 1G and 10G PHY), the external
 * inputs "ext" and "1pps-ext" on reference input 0, and optionally one LAG
 * interface with its members. Every map entry starts with its link up. */
#ifndef KVT_ORV_HOST_FIXTURE_H
#define KVT_ORV_HOST_FIXTURE_H

#include <cstdint>

#include "kvt_OrvNtwkClock.h"
#include "kvt_OrvPtpAppRecord.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_ORV_FIXTURE_INTFS = 4;

struct kvt_OrvHostFixtureS {
    const char *intfs[KVT_ORV_FIXTURE_INTFS];           /* Linux names; NULL ends the list */
    const char *lagName;                                /* NULL: no LAG */
    const char *lagMembers[KVT_ORV_LAG_MEMBERS];        /* NULL: no member */
};

/* Fills OrvIntfMapTbl, *ntwk and *app (each zeroed first) and publishes the
 * two records (OrvTimeSyncNtwkClockAppSet, OrvPtpAppSet). Map entry i is
 * Ethernet interface i: user name "port-<i+1>", bllId i + 1, priority i + 1;
 * then the LAG ("lag-1", bllId 50), "ext" ("bits", bllId 100) and
 * "1pps-ext" ("1pps", bllId 101), priority 14. Network-clock entries 0..2
 * are the first three interfaces (SyncE, priority i + 1), entry 3 the BITS
 * input "ext". PTP clock 1 is in use and (clock 1, port i + 1) has a UDP/IPv4
 * stream on interface i (the LAG takes the port after them).
 * KVT_INVALID_POINTER for a NULL argument, KVT_PARAMETER_INVALID for a name
 * that does not fit its field (the map may then be partly filled and
 * nothing is published). */
kvt_StatusE kvt_OrvHostFixtureFill(const kvt_OrvHostFixtureS *cfg, OrvPtpAppS *app, NtwkClockAppS *ntwk);

/* Withdraws the published records and empties the interface map. */
void kvt_OrvHostFixtureClear(void);

#endif
