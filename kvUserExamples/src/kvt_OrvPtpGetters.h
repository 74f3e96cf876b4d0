/* Board PTP getters: the PTP engine's data in the board's numbering (clock
 * 1..4, port 1..16 as in the host's OrvPtpAppS record). The stream that
 * serves a (clock, port) is found the same way by the counter getter and
 * the counter clear. */
#ifndef KVT_ORV_PTP_GETTERS_H
#define KVT_ORV_PTP_GETTERS_H

#include <cstdint>

#include "kvt_OrvPtpAppRecord.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

/* Message counters of one group. */
struct kvt_OrvPtpMsgStatsS {
    uint32_t rx;
    uint32_t dropped; /* received minus accepted */
    uint32_t lost;
    uint32_t tx;
};

/* The counters of the stream that serves a (clock, port). */
struct kvt_OrvPtpPortStatsS {
    uint32_t reserved; /* stays 0 */
    uint32_t txTotal;
    uint32_t rxTotal;
    kvt_OrvPtpMsgStatsS announce;
    kvt_OrvPtpMsgStatsS signaling;
    kvt_OrvPtpMsgStatsS followUp;
    kvt_OrvPtpMsgStatsS sync;
    kvt_OrvPtpMsgStatsS delayReq;
    kvt_OrvPtpMsgStatsS delayResp;
    kvt_OrvPtpMsgStatsS pdelayReq;
    kvt_OrvPtpMsgStatsS pdelayRespFollowUp;
    kvt_OrvPtpMsgStatsS pdelayResp;
    kvt_OrvPtpMsgStatsS management;
};
static_assert(sizeof(kvt_OrvPtpPortStatsS) == 43 * 4);

/* Clears the record and fills it from the stream's counters; the counter
 * read's failure is returned. */
kvt_StatusE kvt_OrvFillPtpPortStats(kvt_PtpStreamHandleT streamHandle, kvt_OrvPtpPortStatsS *stats);

/* The getter and the clear pick the same stream: for a master (not a
 * boundary clock) of profile 2 or 5 the first stream with a far-end
 * address, else the stream whose far-end address text equals the entry's
 * ptpAppRemMC. KVT_ERROR for a number out of range, a NULL record or
 * getter output, an entry without a configured stream, a transport other
 * than 0 and 2, or no matching stream (the clear traces it too). */
kvt_StatusE kvt_OrvGetPtpPortStats(OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum, kvt_OrvPtpPortStatsS *stats);
kvt_StatusE kvt_OrvClearPtpPortStats(OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum);

/* Address texts: the first six bytes as "%02X:..", the first four as
 * "%d.%d.%d.%d" (buffer of at least 18 and 16 bytes). */
void kvt_OrvPortAddrToMacStr(const uint8_t *addressField, char *text);
void kvt_OrvPortAddrToIPv4Str(const uint8_t *addressField, char *text);

#endif
