/* The socket table's operations for the socket objects and the LAG code:
 * reserving, arming, releasing and reading entries, the transmit companions
 * of software time stamping, and the link-down counts.
 *
 * Entry life: free -> reserved (descriptor being set up) -> in use
 * (refCount 1, waited on by the receive task) -> released (its descriptor
 * closes once no entry in use holds it) -> free. Every operation takes the
 * table lock for itself; none calls out of this module with it held. */
#ifndef KVT_EXAMPLE_PTP_SOCKET_TBL_H
#define KVT_EXAMPLE_PTP_SOCKET_TBL_H

#include <cstdint>

#include "kvt_ExamplePtpSocket.h"
#include "kvt_OsSockTs.h"
#include "kvt_SockTsTxNote.h"
#include "kvt_Status.h"

/* Reserves the free entry with the lowest index and fills it from init
 * (handles -1, refCount 0, owner); -1 when the table is full. */
int examplePtpTblReserve(const examplePtpSocketTblEntryS *init, examplePtpSocketS *owner);
/* Sets the reserved entry's descriptor, interface index and name. A
 * descriptor outside the receive task's wait range is refused
 * (KVT_NOT_INITIALISED). */
kvt_StatusE examplePtpTblSetFd(int index, int32_t fd);
void examplePtpTblSetIf(int index, int32_t ifIndex, const char *ifName);
/* Puts the reserved entry in use (refCount 1). */
void examplePtpTblArm(int index);
/* Releases every entry of the owner (reserved or in use): owner cleared,
 * descriptor closed by the receive task (or at once without it). Returns
 * the number of entries released. */
uint32_t examplePtpTblReleaseOwner(const examplePtpSocketS *owner);

/* A copy of the first entry in use with this descriptor; FALSE without. */
bool examplePtpTblEntryByFd(int32_t fd, examplePtpSocketTblEntryS *copy);

/* Handle assignment over the entries of an owner whose descriptor is fd1
 * or fd2: sets the port (isPort) or stream handle, logs each one with
 * func's text; returns the number set and, through firstLag, whether the
 * first one was a LAG entry. */
uint32_t examplePtpTblHandleSet(const examplePtpSocketS *owner, int32_t fd1, int32_t fd2, bool isPort,
                                int32_t handle, bool *firstLag);
/* Member handle assignment (OrvSetLagMember*Handle): entries in use with a
 * descriptor of at least 1 whose name (or, in bridge mode, LAG name)
 * matches; the stream form also needs fd to match. Returns the count. */
uint32_t examplePtpTblMemberHandleSet(const char *memberName, int32_t memberFd, const char *lagxIfName,
                                      bool bridge, bool isPort, int32_t handle);
/* The LAG member name of the LAG entry with this descriptor, for the link
 * check in bridge mode; FALSE when the descriptor is no LAG entry's. */
bool examplePtpTblLagMemberName(int32_t fd, char *name, uint32_t size);

/* Transmit companion of a descriptor (software time stamping), -1 none. */
void examplePtpTblCompanionSet(int32_t fd, int32_t companion);
int32_t examplePtpTblCompanionGet(int32_t fd);

/* After a send on the companion of descriptor fd: the egress stamps on its
 * error queue go to the PTP engine. The sender reads the queue once without
 * waiting; the stamp of an event message that is not there yet is noted
 * for the receive task (kvt_SockTsTxNote), which watches the companion
 * until the stamp comes or KVT_SOCK_TS_TX_NOTE_WAIT_MS pass. Without a
 * running receive task the stamp is left to the engine's time-out. */
void examplePtpTblCompanionStamps(int32_t fd, int32_t companion, bool event);

/* Link-down counts of descriptors 0..511, and the first-transmission flag. */
uint32_t examplePtpLinkDownCountAdd(int32_t fd);
void examplePtpLinkDownCountClear(int32_t fd);
void examplePtpLinkDownCountsFirstClear(void);

#endif
