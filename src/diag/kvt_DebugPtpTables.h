/* Show commands of a PTP port's tables: the acceptable master and slave
 * tables (with the messages the master table dropped) and the grant table
 * of the master-side unicast service. Lines go to the diagnostics stream;
 * each table is read under the clock mutex of its port. Also the shell's
 * test objects: a port or stream made from the create defaults. */
#ifndef KVT_DEBUG_PTP_TABLES_H
#define KVT_DEBUG_PTP_TABLES_H

#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

/* The port lookup's failure is returned without printing. */
kvt_StatusE kvt_DebugPtpPortAcceptableMasterTable(kvt_PtpPortHandleT portHandle);
kvt_StatusE kvt_DebugPtpPortAcceptableSlaveTable(kvt_PtpPortHandleT portHandle);
kvt_StatusE kvt_DebugPtpPortGrantTable(kvt_PtpPortHandleT portHandle);

/* Test objects. The port: clock 0, port number 1, local UDP/IPv4 address
 * 10.0.0.n, handle 0; the stream: on the given port to UDP/IPv4 10.0.0.n,
 * handle 0. Deletes take the default options. The engine's result is
 * dropped (its own traces tell what went wrong). */
void kvt_DebugPtpTestPortCreate(uint8_t n);
void kvt_DebugPtpTestPortDelete(kvt_PtpPortHandleT portHandle);
void kvt_DebugPtpTestStreamCreate(kvt_PtpPortHandleT portHandle, uint8_t n);
void kvt_DebugPtpTestStreamDelete(kvt_PtpStreamHandleT streamHandle);

#endif
