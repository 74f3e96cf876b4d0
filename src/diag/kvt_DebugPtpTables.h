/* Show commands of a PTP port's tables: the acceptable master and slave
 * tables (with the messages the master table dropped), the grant table of
 * the master-side unicast service, the port's unicast contracts and the
 * clock's unicast service limits; and the shell's contract request. Lines
 * go to the diagnostics stream; each table is read under the clock mutex
 * of its port or clock. Also the shell's test objects: a port or stream
 * made from the create defaults. */
#ifndef KVT_DEBUG_PTP_TABLES_H
#define KVT_DEBUG_PTP_TABLES_H

#include "kvt_PtpClock.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

/* The port lookup's failure is returned without printing. */
kvt_StatusE kvt_DebugPtpPortAcceptableMasterTable(kvt_PtpPortHandleT portHandle);
kvt_StatusE kvt_DebugPtpPortAcceptableSlaveTable(kvt_PtpPortHandleT portHandle);
kvt_StatusE kvt_DebugPtpPortGrantTable(kvt_PtpPortHandleT portHandle);

/* The port's unicast negotiation: stacked-TLV setting, per negotiable
 * type (Announce, Sync, Delay_Resp, Pdelay_Resp) the packets per second
 * granted against the port's limit and the contract limits, then the
 * contract block of each stream of the port. A port without unicast
 * negotiation prints the heading and its failure line and returns the
 * totals' status (KVT_NOT_SUPPORTED). */
kvt_StatusE kvt_DebugPtpPortContracts(kvt_PtpPortHandleT portHandle);

/* The clock's configured packet-rate limits of the negotiable types with
 * the rates granted, and the granted rates of each negotiating port. A
 * missing clock, or a clock without a negotiating port, prints its
 * failure line and returns the engine's status. */
kvt_StatusE kvt_DebugPtpClockUnicastServiceLimits(kvt_PtpClockHandleT clockHandle);

/* Asks for the messageType's unicast service on the stream's unicast
 * master table entry. Both pointers NULL: the engine's defaults; else the
 * log2 interval from interval (1 when NULL) and the duration in seconds
 * from duration (300 when NULL). The engine's status. */
kvt_StatusE kvt_DebugPtpContractRequest(kvt_PtpStreamHandleT streamHandle, uint32_t messageType, const int8_t *interval,
                                        const uint32_t *duration);

/* The contract block of a stream: its handle and state, then an (RX) and a
 * (TX) line for each negotiable type. The caller holds the clock mutex. */
void kvt_DebugPtpStreamContracts(const kvt_PtpStreamS &stream);

/* Test objects. The port: clock 0, port number 1, local UDP/IPv4 address
 * 10.0.0.n, handle 0; the stream: on the given port to UDP/IPv4 10.0.0.n,
 * handle 0. Deletes take the default options. The engine's result is
 * dropped (its own traces tell what went wrong). */
void kvt_DebugPtpTestPortCreate(uint8_t n);
void kvt_DebugPtpTestPortDelete(kvt_PtpPortHandleT portHandle);
void kvt_DebugPtpTestStreamCreate(kvt_PtpPortHandleT portHandle, uint8_t n);
void kvt_DebugPtpTestStreamDelete(kvt_PtpStreamHandleT streamHandle);

#endif
