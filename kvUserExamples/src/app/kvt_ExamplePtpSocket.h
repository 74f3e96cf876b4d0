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
 * interface and need no companion. */
#ifndef KVT_EXAMPLE_PTP_SOCKET_H
#define KVT_EXAMPLE_PTP_SOCKET_H

#include <atomic>
#include <cstdint>

#include "kvt_ExampleMain.h"
#include "kvt_ExamplePtpOps.h"
#include "kvt_OsSockTs.h"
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

/* ---- Address text ------------------------------------------------------------------------ */
/* Dotted IPv4 (protocol 1), IPv6 (2) or six hexadecimal groups separated
 * by colons (3); anything else: 2042. Every group of a MAC text is at most
 * 0xFF and the whole text is consumed. */
kvt_StatusE examplePtpSocketStrToPortAddress(const char *text, kvt_PtpPortAddressS *addr);
kvt_StatusE examplePtpSocketPortAddressToStr(const kvt_PtpPortAddressS *addr, char *text, uint32_t size);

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

#endif
