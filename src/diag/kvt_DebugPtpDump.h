/* Dumps of what a PTP stream kept: its time-stamp records and its last
 * received or sent message of a type; and the unicast master table of a
 * port. */
#ifndef KVT_DEBUG_PTP_DUMP_H
#define KVT_DEBUG_PTP_DUMP_H

#include <cstdint>

#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

/* Prints "kvt_DebugPtpStreamTsRecord stream %d" and the stream's time-stamp
 * records of kinds 0..3 (Sync, Delay_Req, Pdelay_Req, Pdelay_Resp), or of
 * kind alone unless it is 255; with detail not 0 also their time stamps. A
 * kind's read failure is printed and the next kind follows. A kind above 3
 * (other than 255) is refused with 2002; 2017 when no room for 64 records
 * could be had. */
kvt_StatusE kvt_DebugPtpStreamTsRecord(kvt_PtpStreamHandleT streamHandle, uint32_t kind, uint32_t detail);

/* The last received (direction 1) or sent message of messageType, field by
 * field, always on standard output; the read's failure is returned. */
kvt_StatusE kvt_DebugPtpStreamLastMsgShow(kvt_PtpStreamHandleT streamHandle, uint32_t messageType, uint32_t direction);

/* The port's unicast master table (engine trace lines); its failure is
 * printed and returned. */
kvt_StatusE kvt_DebugPtpPortUmt(kvt_PtpPortHandleT portHandle);

#endif
