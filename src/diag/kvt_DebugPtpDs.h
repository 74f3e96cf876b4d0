/* Show commands of the PTP engine's data sets and states: the clock, port
 * and stream data sets, a stream's sub-state history, the setting of a
 * stream's egress Announce override, the clock's profile, the whole engine
 * at once and the stream pointer list.
 *
 * Lines go to the diagnostics stream (kvt_DebugOut). A command whose object
 * is missing prints its failure line and returns the getter's status. */
#ifndef KVT_DEBUG_PTP_DS_H
#define KVT_DEBUG_PTP_DS_H

#include <cstdint>

#include "kvt_PtpClock.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

/* The stream's recent sub-state changes, oldest first (up to 20). */
kvt_StatusE kvt_DebugStreamSubStateHistory(kvt_PtpStreamHandleT streamHandle);

/* Sets the stream's egress Announce override id from value: ids 0, 1 the
 * low byte; 2..5 non-zero = TRUE; 7 the port's identity with value as port
 * number; 9, 13, 16 the low 16 bits; 10, 11, 12, 14, 17 the low byte; 15
 * the clock's grandmaster identity with value's low byte as its last
 * octet. Other ids are traced ("NOT IMPLEMENTED ID (%u) in Switch") and
 * refused with 2002 without any change. The setter's status otherwise. */
kvt_StatusE kvt_DebugStreamEgressOverrideSet(kvt_PtpStreamHandleT streamHandle, uint32_t id, uint32_t value);

/* Name, version, identifier and texts of the clock's profile; 2003 for a
 * clock without profile data. */
kvt_StatusE kvt_DebugPtpClockProfileShow(kvt_PtpClockHandleT clockHandle);

/* The data sets of clock 0, of a port (handles 0..3) and of a stream, read
 * under the clock mutex so that each is shown as one consistent moment. */
kvt_StatusE kvt_DebugClockDataSet(kvt_PtpClockHandleT clockHandle);
kvt_StatusE kvt_DebugPortDataSet(kvt_PtpPortHandleT portHandle);
kvt_StatusE kvt_DebugStreamDataSet(kvt_PtpStreamHandleT streamHandle);

/* Clock 0 with its foreign masters, every port, every stream with its
 * counters; the first failure of the clock's part ends it. */
kvt_StatusE kvt_DebugPtpAll(void);

/* Ports with the object addresses of their streams, then the node's stream
 * table (the two agree unless the registries are corrupted). */
kvt_StatusE kvt_DebugPtpStreamPointerList(kvt_PtpClockHandleT clockHandle);

/* Data set and counters of every stream; 0. */
kvt_StatusE kvt_DebugPtpAllStreamStats(void);

#endif
