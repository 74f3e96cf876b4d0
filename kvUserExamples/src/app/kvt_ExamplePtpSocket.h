/* PTP sockets of the application: the socket objects of PTP ports and
 * streams over UDP/IPv4, UDP/IPv6 and IEEE 802.3 (ethertype 0x88F7) with
 * kernel time stamps, the process-wide table of receive descriptors, the
 * receive task "kvPtpRxTask" that waits on all of them, the transmit path
 * with its link check and link-aggregation (LAG) member choice, and the
 * address text conversions.
 *
 * A socket object has an event interface (UDP port 319) and a general
 * interface (port 320); over 802.3 one raw descriptor serves both. Every
 * descriptor has one entry in the socket table, which the receive task
 * reads: it waits on every descriptor of the table and hands each readable
 * one to the platform's time-stamped receive (egress time stamps from the
 * error queue, then the packet with its receive time stamp).
 *
 * Table entries are identified by their index; each belongs to the socket
 * object that opened it (owner). Closing an object releases its entries at
 * once (their owner is cleared) and the receive task closes each released
 * descriptor exactly once, when no entry in use holds it any longer. The
 * table is guarded by its own lock; nothing calls into the PTP engine with
 * it held.
 *
 * Software time stamps (kvt_SockTsModeSet): the kernel stamps a sent
 * message when it leaves the socket layer, and waking a thread that waits
 * on the same socket at that moment delays the message behind its stamp.
 * In that mode every descriptor therefore has a transmit companion that no
 * thread waits on: messages are sent on the companion and its error queue
 * is read right after the send, on the sending thread, without waiting; a
 * stamp that is not there yet is noted for the receive task, which then
 * watches the companion until it comes. Hardware stamps are taken by the
 * interface and need no companion.
 *
 * This header has the objects' operations; the records, the table and the
 * receive task are in kvt_ExamplePtpSocketTbl.h below them, the address
 * text in kvt_ExamplePtpAddrText.h. */
#ifndef KVT_EXAMPLE_PTP_SOCKET_H
#define KVT_EXAMPLE_PTP_SOCKET_H

#include <cstdint>

#include "kvt_ExamplePtpAddrText.h"
#include "kvt_ExamplePtpSocketTbl.h"
#include "kvt_Status.h"
#include "kvt_Types.h"

/* ---- Objects ------------------------------------------------------------------------------ */

/* Opens a socket object on the local address (networkProtocol 1, 2 or 3),
 * joined to the multicast address when one is given, on the interface
 * named by examplePtpLinuxIntfName. */
kvt_StatusE examplePtpSocketOpen(const kvt_PtpPortAddressS *localAddr, const kvt_PtpPortAddressS *mcastAddr,
                                 examplePtpSocketS **ppSocket);
kvt_StatusE examplePtpSocketOpenUnicast(const kvt_PtpPortAddressS *localAddr, examplePtpSocketS **ppSocket);
kvt_StatusE examplePtpSocketOpenMulticast(const kvt_PtpPortAddressS *localAddr, const kvt_PtpPortAddressS *mcastAddr,
                                          examplePtpSocketS **ppSocket);
/* Sets the interface's open descriptor up (options, group, time stamping,
 * bind) and registers it with the receive task. */
kvt_StatusE examplePtpSocketConfig(const kvt_PtpPortAddressS *localAddr, const kvt_PtpPortAddressS *mcastAddr,
                                   examplePtpSocketIntfS *intf);
/* Releases the object's table entries and frees it; NULL object: 0. */
kvt_StatusE examplePtpSocketClose(examplePtpSocketS **ppSocket);
void examplePtpSocketFree(examplePtpSocketS **ppSocket);

/* Gives the object's table entries a PTP port or stream handle: 0, or
 * KVT_TABLE_EMPTY (2008) when no entry of the object matched. */
kvt_StatusE examplePtpSocketPortHandleSet(examplePtpSocketS *socket, int32_t portHandle);
kvt_StatusE examplePtpSocketStreamHandleSet(examplePtpSocketS *socket, int32_t streamHandle);
kvt_StatusE OrvSetLagMemberPortHandle(examplePtpSocketS *socket, int32_t portHandle);
kvt_StatusE OrvSetLagMemberStreamHandle(examplePtpSocketS *socket, int32_t streamHandle);

/* Sends length bytes to dest on interface intf (0 event, 1 general). 0 also
 * when a link-down period drops the message silently; KVT_PTP_TX_BUSY when
 * the socket had no room for the message (it never waits for room). */
kvt_StatusE examplePtpSocketTx(examplePtpSocketS *socket, const uint8_t *buffer, uint16_t length,
                               const kvt_PtpPortAddressS *dest, uint32_t intf);

/* ---- LAG and links ---------------------------------------------------------------------- */
kvt_StatusE OrvSelectLagTxPort(examplePtpSocketIntfS *intf, uint32_t firstAttempt);
/* 1 up, 0 down. */
uint32_t OrvRuntimeCheckLinkStatus(int32_t fd, const char *ifName);
/* The LAG's up to four member names (buffers of 16 bytes, emptied): 0, or
 * 1 for a NULL name or buffer or without the host record. */
int OrvGetLagMembers(const char *lagIfName, char *lagMembers[EXAMPLE_LAG_MEMBER_COUNT]);

#endif
