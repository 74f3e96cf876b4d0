/* The PTP node: the one process-wide container of the PTP engine.
 *
 * Creating the node brings up the PTSF module and the PTP timer task. The
 * node owns the node mutex, the registries that turn clock, port and stream
 * handles into objects, the routing tables through which received packets
 * and control commands reach a clock's message queue, and the node
 * description that management reports. The application creates it once at
 * environment start and shuts it down at environment close.
 *
 * Locks: a clock's mutex is taken before the node mutex; the node mutex is
 * not recursive. The registries, the routing tables and the clock list are
 * changed under the node mutex. The description texts are set and copied
 * whole under a lock of their own, taken last; the pending test and the
 * find-by-identity walk take no lock. */
#ifndef KVT_PTP_NODE_H
#define KVT_PTP_NODE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kvt_DList.h"
#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* ---- Engine objects -------------------------------------------------------------------
 * The clock and port modules define their records; the node, its
 * registries and the PTP timer task use these members of them: clock
 * handle, config, mutex, msgQ, defaultDS, clockType, portList, portCount,
 * clockListLink, rxEnable; port handle, clock, config.clockHandle,
 * config.portNumber, config.requestedHandle, clockLink. */
#include "kvt_PtpClock.h"
#include "kvt_PtpPort.h"

/* A PTP stream (the stream module defines it). */
struct kvt_PtpStreamS;

/* clockType bits that the port count decides while the create record's
 * clockType is 0. */
constexpr uint16_t KVT_PTP_CLOCK_TYPE_ORDINARY = 0x0001;
constexpr uint16_t KVT_PTP_CLOCK_TYPE_BOUNDARY = 0x0002;

/* ---- The node ------------------------------------------------------------------------ */

constexpr uint32_t KVT_PTP_MANUFACTURER_ID_LEN = 3;
constexpr uint32_t KVT_PTP_PRODUCT_DESC_SIZE = 65;   /* with the terminator */
constexpr uint32_t KVT_PTP_REVISION_DATA_SIZE = 33;
constexpr uint32_t KVT_PTP_USER_DESC_SIZE = 129;

/* Release of the engine: the default softwareRevision. */
constexpr const char *KVT_PTP_API_RELEASE = "5.3.8";

/* Node states. Only the enable operation tells 1 from 2. */
constexpr uint32_t KVT_PTP_NODE_NOT_CREATED = 0;
constexpr uint32_t KVT_PTP_NODE_DISABLED = 1;
constexpr uint32_t KVT_PTP_NODE_ENABLED = 2;

struct kvt_PtpNodeS {
    std::atomic<OsSemaIdT> mutex;   /* the node mutex while the node exists, else NULL (the
                                     * mutex itself lives as long as the process) */
    std::atomic<uint32_t> state;    /* KVT_PTP_NODE_* */
    kvt_DListS clockList;           /* all clocks, linked through kvt_PtpClockS::clockListLink */
    uint8_t manufacturerIdentity[KVT_PTP_MANUFACTURER_ID_LEN];
    char productDescription[KVT_PTP_PRODUCT_DESC_SIZE];
    char revisionData[KVT_PTP_REVISION_DATA_SIZE];
    char userDescription[KVT_PTP_USER_DESC_SIZE];
};

struct kvt_PtpNodeEnableS {
    kvt_BooleanE enable;
};

struct kvt_PtpShutdownS {
    kvt_BooleanE fireEvent;   /* TRUE: deleted objects report their events */
    kvt_BooleanE forceDelete; /* TRUE: delete the clock, ports and streams that remain */
};

/* Parts of the node description; the texts are the caller's. */
struct kvt_PtpNodeProductDescS {
    const char *manufacturerName;
    const char *modelNumber;
    const char *instanceIdentifier;
};
struct kvt_PtpNodeRevisionDataS {
    const char *hardwareRevision;
    const char *firmwareRevision;
    const char *softwareRevision;
};
struct kvt_PtpNodeUserDescS {
    const char *deviceName;
    const char *location;
};

/* ---- Life cycle ---------------------------------------------------------------------- */

/* Creates the node: PTSF module, node mutex, description defaults, empty
 * registries (state enabled), PTP timer task. KVT_OK, or the status of the
 * step that failed, with every completed step undone (the node stays not
 * created). A node that exists already is refused with KVT_MULTIPLE_INIT_ATTEMPT before anything
 * is touched. */
kvt_StatusE kvt_PtpNodeCreate(void);

/* Enables (TRUE) or disables the node. KVT_INVALID_POINTER, KVT_PARAMETER_INVALID for enable above 1, KVT_NOT_RUNNING
 * when the node does not exist, KVT_MUTEX_TAKE_FAILED/KVT_MUTEX_GIVE_FAILED for the node mutex. */
kvt_StatusE kvt_PtpNodeEnable(const kvt_PtpNodeEnableS *nodeEnable);

/* {fireEvent TRUE, forceDelete TRUE}. */
kvt_StatusE kvt_PtpShutdownStructInit(kvt_PtpShutdownS *pOptions);

/* Deletes the node. forceDelete FALSE refuses with KVT_NOT_ALLOWED while a clock, port
 * or stream exists; TRUE deletes clock 0 with its ports and streams first.
 * Then the node mutex is given up (callers that wait for it find no node),
 * the timer task and the PTSF module stop; a node that was
 * never created only closes the PTSF module. KVT_PARAMETER_INVALID for a flag above 1. */
kvt_StatusE kvt_PtpShutdownWithOptions(const kvt_PtpShutdownS *pOptions);

/* kvt_PtpShutdownWithOptions with fireEvent and forceDelete TRUE. */
kvt_StatusE kvt_PtpShutdown(void);

/* Clock deletion that the forced shutdown runs on clock 0; the clock module
 * binds kvt_PtpClockDelete here at start (NULL unbinds). Unbound, a forced
 * shutdown with a clock present fails with KVT_NOT_INITIALISED and leaves the
 * node as it is. */
typedef kvt_StatusE (*kvt_PtpNodeClockDeleteFnT)(kvt_PtpClockHandleT clockHandle, kvt_PtpClockDeleteS *pClockDelete);
void kvt_PtpNodeClockDeleteFnSet(kvt_PtpNodeClockDeleteFnT fn);

/* ---- Node mutex ------------------------------------------------------------------------ */

/* KVT_MUTEX_TAKE_FAILED with "   (ERROR) Node mutex take failed." for a missing mutex or a
 * failed take. */
kvt_StatusE kvt_PtpNodeMutexTake(void);

/* Gives the node mutex. A failed give traces "   (ERROR) Node mutex release
 * failed." and returns status when it is a failure, else KVT_MUTEX_GIVE_FAILED; otherwise
 * status. */
kvt_StatusE kvt_PtpNodeMutexGive(kvt_StatusE status);

/* ---- Registries --------------------------------------------------------------------------- */

/* Registers a clock by its config.requestedHandle (-1 any, else 0 only):
 * slot, handle 0, clock list, newest-clock slot. KVT_TABLE_FULL / KVT_PARAMETER_INVALID refusals. */
kvt_StatusE kvt_PtpNodeClockAttach(kvt_PtpClockS *pClock);

/* Unlinks the clock from the clock list and clears its slots. */
kvt_StatusE kvt_PtpNodeClockDetach(kvt_PtpClockS *pClock);

/* Hands out the clock most recently attached and empties the slot; KVT_NOT_INITIALISED
 * when no clock waits there. The clock task calls it once at its start. */
kvt_StatusE kvt_PtpNodeLastClockTake(kvt_PtpClockS **ppClock);

/* TRUE while the newest-clock slot is occupied (no lock). */
kvt_BooleanE kvt_PtpNodeLastClockPending(void);

/* The clock whose configured clockIdentity equals clockIdentity, or NULL
 * (also without a node or with an empty list). No lock. */
kvt_PtpClockS *kvt_PtpNodeClockFindByIdentity(const uint8_t *clockIdentity);

/* The head of the node's clock list. */
kvt_DListS *kvt_PtpNodeClockListGet(void);

/* Occupied clock slot (0 or 1), port and stream entries; each out pointer
 * may be NULL. Under the node mutex when the node exists. */
kvt_StatusE kvt_PtpNodeObjectCountGet(uint16_t *pClocks, uint16_t *pPorts, uint16_t *pStreams);

/* Registers a port by its config.requestedHandle and links it to its clock;
 * recomputes the clock's clockType and numberPorts. KVT_TABLE_FULL / KVT_PARAMETER_INVALID refusals
 * leave the registries unchanged and the port's handle at -1. Called with
 * the clock mutex held. */
kvt_StatusE kvt_PtpClockPortAttach(kvt_PtpClockS *pClock, kvt_PtpPortS *pPort);

/* Reverse of the attach. Called with the clock mutex held. */
kvt_StatusE kvt_PtpClockPortDetach(kvt_PtpClockS *pClock, kvt_PtpPortS *pPort);

/* Registry and routing entries by handle; NULL for a handle out of range
 * or an empty entry. No lock: the caller holds the clock or node mutex. */
kvt_PtpClockS *kvt_PtpNodeClockGet(kvt_PtpClockHandleT clockHandle);
kvt_PtpPortS *kvt_PtpNodePortGet(kvt_PtpPortHandleT portHandle);
kvt_PtpStreamS *kvt_PtpNodeStreamGet(kvt_PtpStreamHandleT streamHandle);
OsMsgQIdT kvt_PtpNodeClockMsgQGet(kvt_PtpClockHandleT clockHandle);
OsMsgQIdT kvt_PtpNodePortMsgQGet(kvt_PtpPortHandleT portHandle);
OsMsgQIdT kvt_PtpNodeStreamMsgQGet(kvt_PtpStreamHandleT streamHandle);

/* Routing and stream entries written by the clock's routing change and the
 * stream registration, with the node mutex held. KVT_PARAMETER_INVALID for a handle out of
 * range. */
kvt_StatusE kvt_PtpNodeClockMsgQSet(kvt_PtpClockHandleT clockHandle, OsMsgQIdT msgQ);
kvt_StatusE kvt_PtpNodePortMsgQSet(kvt_PtpPortHandleT portHandle, OsMsgQIdT msgQ);
kvt_StatusE kvt_PtpNodeStreamMsgQSet(kvt_PtpStreamHandleT streamHandle, OsMsgQIdT msgQ);
kvt_StatusE kvt_PtpNodeStreamSet(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamS *pStream);

/* ---- Description ------------------------------------------------------------------------------ */

/* The maker's name that the product description starts with (a library
 * setting): at most 64 characters are kept; NULL restores the default. */
void kvt_PtpNodeManufacturerNameSet(const char *name);
const char *kvt_PtpNodeManufacturerNameGet(void);

kvt_StatusE kvt_PtpNodeManufacturerIdSet(const uint8_t *pManufacturerId);
kvt_StatusE kvt_PtpNodeManufacturerIdGet(uint8_t *pManufacturerId);

/* Defaults {manufacturer name, "", ""}; joined "%s;%s;%s"; the three lengths
 * + 3 must not exceed 65 (KVT_PARAMETER_INVALID, node text unchanged). Get copies 65 bytes. */
kvt_StatusE kvt_PtpNodeProductDescriptionStructInit(kvt_PtpNodeProductDescS *pDesc);
kvt_StatusE kvt_PtpNodeProductDescriptionSet(const kvt_PtpNodeProductDescS *pDesc);
kvt_StatusE kvt_PtpNodeProductDescriptionGet(char *dest);

/* Defaults {"", "", "5.3.8"}; "%s;%s;%s"; limit 33. Get copies 33 bytes. */
kvt_StatusE kvt_PtpNodeRevisionDataStructInit(kvt_PtpNodeRevisionDataS *pRev);
kvt_StatusE kvt_PtpNodeRevisionDataSet(const kvt_PtpNodeRevisionDataS *pRev);
kvt_StatusE kvt_PtpNodeRevisionDataGet(char *dest);

/* Defaults {"", ""}; "%s;%s", or "%s" alone when location is empty; the
 * two lengths + 2 must not exceed 129. Get copies 129 bytes. */
kvt_StatusE kvt_PtpNodeUserDescriptionStructInit(kvt_PtpNodeUserDescS *pUser);
kvt_StatusE kvt_PtpNodeUserDescriptionSet(const kvt_PtpNodeUserDescS *pUser);
kvt_StatusE kvt_PtpNodeUserDescriptionGet(char *dest);

/* Clears the three texts and sets them from the StructInit defaults. */
kvt_StatusE kvt_PtpNodeDescriptionInit(void);

/* For management SET: copies the 3 bytes and at most 64, 32 and 128
 * characters of the texts; NULL keeps a field. No checks. */
kvt_StatusE kvt_PtpNodeDescriptionSet(const uint8_t *manufacturerIdentity, const char *productDescription,
                                      const char *revisionData, const char *userDescription);

/* Pointers to the four description fields; each out pointer may be NULL.
 * What they point at changes under a reader while a setter runs: the
 * engine itself reads through kvt_PtpNodeDescriptionCopy. */
kvt_StatusE kvt_PtpNodeDescriptionGet(const uint8_t **ppManufacturerIdentity, const char **ppProductDescription,
                                      const char **ppRevisionData, const char **ppUserDescription);

/* The four description fields as one consistent copy, each text whole as
 * one setter left it (management answers and the port-state trace read
 * this). KVT_INVALID_POINTER for NULL. */
struct kvt_PtpNodeDescriptionS {
    uint8_t manufacturerIdentity[KVT_PTP_MANUFACTURER_ID_LEN];
    char productDescription[KVT_PTP_PRODUCT_DESC_SIZE];
    char revisionData[KVT_PTP_REVISION_DATA_SIZE];
    char userDescription[KVT_PTP_USER_DESC_SIZE];
};
kvt_StatusE kvt_PtpNodeDescriptionCopy(kvt_PtpNodeDescriptionS *pDescription);

#endif
