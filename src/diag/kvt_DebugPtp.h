/* Show commands of the PTP engine: a stream's message counters (printed,
 * cleared, or written into a caller's buffer), the flag texts and time-stamp
 * names of the stream's time-stamp records, the foreign master tables of a
 * port or the clock (shown and flushed), and the product and build
 * information of the engine.
 *
 * Lines go to the diagnostics stream (kvt_DebugOut). The counted message
 * types are those of the mask 0x3F0F (0-3 and 8-13). */
#ifndef KVT_DEBUG_PTP_H
#define KVT_DEBUG_PTP_H

#include <cstddef>
#include <cstdint>

#include "kvt_PtpStream.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_DEBUG_PTP_COUNTED_TYPES = 0x3F0F;
/* Room for the whole text of kvt_DebugPtpStreamCountersToBuf. */
constexpr size_t KVT_DEBUG_PTP_COUNTERS_TEXT_SIZE = 1024;
/* Room for a flag text of kvt_DebugTsRecordFlagsStr (31 characters). */
constexpr size_t KVT_DEBUG_TS_FLAGS_TEXT_SIZE = 32;

/* Prints the ingress, egress and Announce TLV counts of the stream; with
 * clear not 0 then clears them and returns that result. The read's failure
 * is returned (nothing printed). */
kvt_StatusE kvt_DebugPtpStreamCounters(kvt_PtpStreamHandleT streamHandle, uint32_t clear);
kvt_StatusE kvt_DebugPtpStreamCountersClear(kvt_PtpStreamHandleT streamHandle);

/* The ingress and egress parts into buf of size bytes, terminated.
 * 2003 for a NULL buffer, 2007 (buf emptied) when size is too small for the
 * whole text, the read's failure otherwise. */
kvt_StatusE kvt_DebugPtpStreamCountersToBuf(kvt_PtpStreamHandleT streamHandle, char *buf, size_t size);

/* The text of a record's flag byte into text of size bytes ("EMPTY" for 0,
 * else "RV,TX,RX,RT,PR" of the set bits); at most 31 characters, cut to
 * size. */
void kvt_DebugTsRecordFlagsStr(uint32_t flags, char *text, size_t size);
/* The name of time stamp index of a record kind ("UNKN" when none). */
const char *kvt_DebugTsRecordTsName(uint32_t kind, uint32_t index);

/* Foreign master tables: of a port (handles 0..3, 2002 above) filtered to
 * it, or of clock 0 (2002 for another clock); the flushes empty them. */
kvt_StatusE kvt_DebugPtpPortFmt(kvt_PtpPortHandleT portHandle);
kvt_StatusE kvt_DebugPtpClockFmt(kvt_PtpClockHandleT clockHandle);
kvt_StatusE kvt_DebugPtpPortFmtFlush(kvt_PtpPortHandleT portHandle);
kvt_StatusE kvt_DebugPtpClockFmtFlush(kvt_PtpClockHandleT clockHandle);

/* The Announce fields the stream would send; the read's failure is
 * printed and returned. */
kvt_StatusE kvt_DebugStreamEgressAnncShow(kvt_PtpStreamHandleT streamHandle);

/* Product description, revision data and user description of the node; a
 * read's failure is returned without printing. */
kvt_StatusE kvt_DebugPtpProductInfo(void);
/* The engine's release information; the printed length. */
int kvt_DebugPtpBuildInfo(void);

#endif
