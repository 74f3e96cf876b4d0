/* The socket table under the PTP socket objects (kvt_ExamplePtpSocket.h,
 * which includes this header): the objects' records, the process-wide table
 * of receive descriptors and its receive task, the table's printout and
 * reads, the receive entries for a host that reads packets itself, and the
 * operations the socket objects and the LAG code use: reserving, arming,
 * releasing and reading entries, the transmit companions of software time
 * stamping, and the link-down counts. Nothing here calls the socket
 * objects' operations.
 *
 * Entry life: free -> reserved (descriptor being set up) -> in use
 * (refCount 1, waited on by the receive task) -> released (its descriptor
 * closes once no entry in use holds it) -> free. Every operation takes the
 * table lock for itself; none calls out of this module with it held. */
#ifndef KVT_EXAMPLE_PTP_SOCKET_TBL_H
#define KVT_EXAMPLE_PTP_SOCKET_TBL_H

#include <atomic>
#include <cstdint>

#include "kvt_ExampleMain.h"
#include "kvt_ExamplePtpOps.h"
#include "kvt_OsSockTs.h"
#include "kvt_SockTsTxNote.h"
#include "kvt_Status.h"
#include "kvt_Types.h"

/* ---- Receive task control ------------------------------------------------------------ */
enum : uint32_t {
    EXAMPLE_PTP_RX_CMD_END = 0,    /* ends the draining of the queue */
    EXAMPLE_PTP_RX_CMD_ADD = 1,    /* wait on fd too */
    EXAMPLE_PTP_RX_CMD_REMOVE = 2, /* release one table entry of fd (and stop waiting on it) */
    EXAMPLE_PTP_RX_CMD_STOP = 3,   /* close every descriptor and end */
};

struct examplePtpRxMsgS {
    uint32_t cmd;
    int32_t fd;
};
static_assert(sizeof(examplePtpRxMsgS) == 8, "receive task message is 8 bytes");

constexpr uint32_t EXAMPLE_PTP_SOCKET_TBL_SIZE = 264;
constexpr uint32_t EXAMPLE_PTP_RX_QUEUE_SLOTS = 32;
constexpr uint32_t EXAMPLE_PTP_RX_BUF_LEN = 1600;
constexpr uint32_t EXAMPLE_PTP_LINK_FD_MAX = 512;   /* descriptors with a link-down count */
constexpr uint32_t EXAMPLE_PTP_LINK_DOWN_LIMIT = 10; /* silent drops before a failover */
constexpr uint32_t EXAMPLE_PTP_ZERO_TS_LIMIT = 100;  /* zero stamps in a row before time stamping is set again */
constexpr uint32_t EXAMPLE_PTP_LAG_BALANCE_TX = 101;  /* tx count that moves the tx member on */
constexpr uint32_t EXAMPLE_PTP_LAG_BALANCE_DIFF = 10; /* rx/tx count difference that moves it */
constexpr int EXAMPLE_PTP_RX_TASK_PRIORITY = 59;
constexpr int EXAMPLE_PTP_RX_TASK_STACK = 20000;
constexpr const char *EXAMPLE_PTP_RX_TASK_NAME = "kvPtpRxTask";
constexpr uint32_t EXAMPLE_PTP_SELECT_TIMEOUT_MS = 500;

constexpr uint16_t EXAMPLE_PTP_EVENT_PORT = 319;
constexpr uint16_t EXAMPLE_PTP_GENERAL_PORT = 320;
constexpr uint16_t EXAMPLE_PTP_ETHERTYPE = 0x88F7;
constexpr const char *EXAMPLE_PTP_DEFAULT_MCAST_IPV4 = "224.0.1.129";
constexpr const char *EXAMPLE_PTP_BRIDGE_IF_NAME = "mng0";

/* The two interfaces of a socket object. */
enum : uint32_t { PTP_INTERFACE_EVENT = 0, PTP_INTERFACE_GENERAL = 1, PTP_INTERFACE_NUM = 2 };

/* ---- Socket objects -------------------------------------------------------------------- */

/* One LAG member of a socket interface. */
struct examplePtpLagMemberS {
    int32_t fd;                                  /* -1 none */
    char ifName[EXAMPLE_LAG_MEMBER_NAME_SIZE];   /* member interface */
    int32_t ifIndex;                             /* -1 unknown */
    uint16_t udpPort;                            /* member UDP port in bridge mode */
    uint32_t txCount;                            /* sent through the member since the last reset */
    uint32_t rxCount;                            /* counted as received through the member */
};

constexpr uint32_t EXAMPLE_PTP_IF_NAME_SIZE = 32;

/* One PTP interface of a socket object. */
struct examplePtpSocketIntfS {
    int32_t fd;                                  /* descriptor in use, -1 closed; on a LAG the member's */
    uint32_t ptpIntfType;                        /* PTP_INTERFACE_EVENT or _GENERAL */
    uint16_t udpPort;                            /* 319 + ptpIntfType */
    uint16_t bridgeUdpPort;                      /* UDP port bound: udpPort unless in bridge mode */
    char spxIfName[EXAMPLE_PTP_IF_NAME_SIZE];    /* interface of the descriptor (the LAG member's) */
    uint32_t lag;                                /* 1 on a LAG interface */
    char lagxIfName[EXAMPLE_PTP_IF_NAME_SIZE];   /* the LAG interface, "" otherwise */
    examplePtpLagMemberS lagMember[EXAMPLE_LAG_MEMBER_COUNT];
    int32_t ifIndex;                             /* kernel index of the bound interface */
    char ifName[EXAMPLE_PTP_IF_NAME_SIZE];       /* the bound interface */
};

/* The socket object of a PTP port or stream: the event interface, then the
 * general one (over 802.3 a copy of the event interface). */
struct examplePtpSocketS {
    examplePtpSocketIntfS intf[PTP_INTERFACE_NUM];
};

/* ---- Settings ----------------------------------------------------------------------------
 * Bridge mode: sockets bind to the management interface "mng0" and to UDP
 * ports derived from the interface map; default 0. Link check before each
 * send and when choosing LAG members; default 1. */
extern std::atomic<uint8_t> examplePtpBridgeMode;
extern std::atomic<uint32_t> examplePtpLinkCheckEnabled;
void examplePtpBridgeModeSet(uint8_t on);
uint8_t examplePtpBridgeModeGet(void);
void examplePtpLinkCheckEnabledSet(uint32_t on);
uint32_t examplePtpLinkCheckEnabledGet(void);

/* ---- Receive environment --------------------------------------------------------------- */

/* Creates the table, buffer, mutex, queue and the receive task; 0 (failures
 * are logged). A second call logs what exists and creates nothing. */
kvt_StatusE examplePtpSocketEnvInit(void);
/* Stops the task (which closes every descriptor) and deletes task, queue,
 * buffer and mutex. 0, or the failing step's status. */
kvt_StatusE examplePtpSocketEnvClose(void);
/* Queues a control message: cmd 0 without waiting, others waiting for room
 * (2030 without a queue, 2031 on a send failure). */
kvt_StatusE examplePtpRxMsgQSend(const examplePtpRxMsgS *msg);
/* The task's entry. */
int examplePtpRxTask(int argument);

/* ---- Table ---------------------------------------------------------------------------------- */
void examplePtpSocketTblPrint(void);
/* A copy of entry index (0..263): 0, 2002 out of range, 2003 NULL. */
kvt_StatusE examplePtpSocketTblEntryGet(uint32_t index, examplePtpSocketTblEntryS *entry);
/* Entries in use. */
uint32_t examplePtpSocketTblCount(void);
/* Descriptors released but not yet closed by the receive task. */
uint32_t examplePtpSocketTblClosingCount(void);

/* Link-down count of a descriptor (0..511), 0 otherwise. */
uint32_t examplePtpSocketLinkDownCountGet(int32_t fd);

/* ---- Receive entries for a host that reads packets itself ------------------------------- */
kvt_StatusE examplePtpRxMsgProcess(const uint8_t *buffer, uint16_t length, const kvt_PtpRxMsgDataS *rxData);
kvt_StatusE examplePtpPortRxMsgProcess(uint32_t portHandle, const uint8_t *buffer, uint16_t length,
                                       const kvt_PtpRxMsgDataS *rxData);

/* ---- The socket objects' side of the table -------------------------------------------- */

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
