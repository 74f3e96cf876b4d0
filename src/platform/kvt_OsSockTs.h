/* Time-stamped PTP sockets.
 *
 * Sets a socket up so that the kernel time-stamps each PTP packet it sends
 * and receives, and turns what one receive call returns into the PTP
 * engine's two entry points: a received packet with its receive time stamp
 * goes to kvt_PtpRxMsgProcess, the transmit time stamp of a sent event
 * message (a copy of the sent frame on the socket's error queue) goes to
 * kvt_PtpTsRecordProcess.
 *
 * Time stamps come from the interface hardware by default. Where the
 * hardware cannot stamp (virtual interfaces, test set-ups) the process may
 * switch to kernel software stamps before its sockets are set up; the rest
 * of the receive road is the same in both modes. A software stamp is a
 * reading of the system wall clock: it is mapped into the local time base
 * (kvt_SimClock.h), so that with a simulated local clock selected every
 * stamp is a reading of that clock. */
#ifndef KVT_OS_SOCK_TS_H
#define KVT_OS_SOCK_TS_H

#include <cstddef>
#include <cstdint>

#include "kvt_Status.h"
#include "kvt_Types.h"

/* ---- What the receive hands up ------------------------------------------------------
 * The records of the engine's two entry points and the socket entry the
 * receive reads; the engine and the application take them from here. */
constexpr uint32_t KVT_PTP_RX_USER_DATA_LEN = 8;

/* A received packet's addresses, receive time stamp and user data. */
struct kvt_PtpRxMsgDataS {
    kvt_PtpPortAddressS srcAddr;
    kvt_PtpPortAddressS destAddr;
    kvt_TimeStampS rxTs;
    uint8_t userData[KVT_PTP_RX_USER_DATA_LEN];
};

/* An egress time stamp (kvt_PtpTsRecordProcess). */
struct kvt_PtpTxTsRecordS {
    uint32_t streamHandle;
    uint16_t messageType;
    uint16_t sequenceId;
    kvt_TimeStampS egressTs;
};

/* One entry of the application's table of receive sockets. The receive
 * reads fd, localAddr (its networkProtocol also selects the header bytes
 * before the PTP message in an error-queue copy), mcastAddr (the
 * destination of received packets when its addressLength is not 0, else
 * localAddr) and streamHandle (the stream whose egress stamps arrive here);
 * the application keeps the rest. */
struct examplePtpSocketS; /* the application's socket object */
constexpr uint32_t KVT_SOCK_TS_IF_NAME_SIZE = 32;
struct examplePtpSocketTblEntryS {
    uint16_t refCount;                         /* users of the descriptor; 0: free entry */
    int32_t fd;                                /* socket descriptor */
    kvt_PtpPortAddressS localAddr;             /* networkProtocol 1 UDP/IPv4, 2 UDP/IPv6, 3 IEEE 802.3 */
    kvt_PtpPortAddressS mcastAddr;             /* multicast group; addressLength 0 when none */
    uint16_t udpPort;                          /* PTP UDP port of the interface, 319 or 320 */
    int32_t portHandle;                        /* PTP port, -1 none */
    int32_t streamHandle;                      /* PTP stream, -1 none */
    int32_t ifIndex;                           /* kernel interface index */
    char ifName[KVT_SOCK_TS_IF_NAME_SIZE];     /* bound interface (the LAG member on a LAG) */
    char lagIfName[KVT_SOCK_TS_IF_NAME_SIZE];  /* LAG interface */
    int32_t lag;                               /* 1 for an entry of a LAG member */
    examplePtpSocketS *owner;                  /* the socket object the entry belongs to */
};

/* ---- Time-stamping mode ------------------------------------------------------------ */
typedef uint32_t kvt_SockTsModeE;
enum : kvt_SockTsModeE {
    KVT_SOCK_TS_MODE_HARDWARE = 0, /* default: SIOCSHWTSTAMP and raw hardware stamps */
    KVT_SOCK_TS_MODE_SOFTWARE = 1, /* kernel software stamps; the interface is not configured */
};

/* Process-wide; chosen before sockets are set up. Set answers
 * KVT_PARAMETER_INVALID for an unknown mode (the mode is then unchanged). */
kvt_StatusE kvt_SockTsModeSet(kvt_SockTsModeE mode);
kvt_SockTsModeE kvt_SockTsModeGet(void);

/* SO_TIMESTAMPING flags asked for in each mode. */
constexpr uint32_t KVT_SOCK_TS_FLAGS_HARDWARE = 0x65; /* TX_HARDWARE | RX_HARDWARE | SYS_HARDWARE | RAW_HARDWARE */
constexpr uint32_t KVT_SOCK_TS_FLAGS_SOFTWARE = 0x1A; /* TX_SOFTWARE | RX_SOFTWARE | SOFTWARE */

/* ---- Buffers and header sizes ---------------------------------------------------------- */
constexpr uint32_t KVT_SOCK_TS_PKT_BUF_LEN = 1614;
constexpr uint32_t KVT_SOCK_TS_CTRL_BUF_LEN = 512;
constexpr uint32_t KVT_SOCK_TS_ADDR_BUF_LEN = 128;
/* Header bytes before the PTP message in an error-queue copy. */
constexpr uint32_t KVT_SOCK_TS_HDR_UDP_IPV4 = 42; /* Ethernet, IPv4, UDP */
constexpr uint32_t KVT_SOCK_TS_HDR_UDP_IPV6 = 62; /* Ethernet, IPv6, UDP */
constexpr uint32_t KVT_SOCK_TS_HDR_IEEE_802_3 = 14; /* Ethernet */
constexpr uint32_t KVT_SOCK_TS_VLAN_TAG_LEN = 4;
/* What must be present of a PTP message before any of its fields is read. */
constexpr uint32_t KVT_SOCK_TS_PTP_HDR_LEN = 34;

/* ---- Operations -------------------------------------------------------------------- */

/* Sets the socket up for time stamping on the interface (bound to it);
 * returns 0, every failure ends the process with a fatal report. */
int kvt_ConfigSotxHWTimestamping(const char *ifName, int fd);

/* One receive on the entry's socket with flags (MSG_DONTWAIT, with
 * MSG_ERRQUEUE for the error queue). Result: the status of the engine entry
 * that was called; 0 when the error queue is empty or the returned frame is
 * no event message; KVT_DATA_ERROR without a time stamp;
 * KVT_ERROR for an unsupported protocol or address family or a frame
 * or packet too short to hold what is read of it (dropped and counted);
 * -1 on a receive failure. NULL entry: KVT_INVALID_POINTER. */
int kvt_RetrieveSotxHWTimestamp(const examplePtpSocketTblEntryS *entry, int flags);

/* What kvt_RetrieveSotxHWTimestamp does with one received message: msg as
 * recvmsg filled it (its first iovec the packet or error-queue copy, of
 * which length bytes arrived; msg_name a sockaddr_storage or NULL; the
 * control messages), errQueue for an error-queue read. Same results. */
struct msghdr;
int kvt_SockTsReceived(const examplePtpSocketTblEntryS *entry, bool errQueue, msghdr *msg, size_t length);

/* ---- Drop counters ------------------------------------------------------------------ */
struct kvt_SockTsCountersS {
    uint32_t errQueueTruncated; /* error-queue copy shorter than its headers plus a PTP header */
    uint32_t rxTruncated;       /* packet shorter than a PTP header or than its messageLength */
    uint32_t noTimestamp;       /* no usable time stamp */
    uint32_t badProtocol;       /* unsupported protocol or address family */
};
void kvt_SockTsCountersGet(kvt_SockTsCountersS *counters);
void kvt_SockTsCountersClear(void);

/* ---- Engine ops ----------------------------------------------------------------------
 * The receive hands its results to the engine's ops, which the engine
 * registers when its node is created (kvt_SockTsOpsSet); isEventMsg tells
 * an event message in an error-queue copy. Until then a packet or egress
 * stamp is dropped with KVT_NOT_INITIALISED. kvt_SockTsHarnessOpsSet puts a
 * harness's non-NULL ops in front of them (tests that capture what is
 * handed on); NULL goes back to the engine's. */
struct kvt_SockTsOpsS {
    kvt_StatusE (*rxMsgProcess)(const uint8_t *buffer, uint16_t bufferLen, const kvt_PtpRxMsgDataS *msgData);
    kvt_StatusE (*tsRecordProcess)(const kvt_PtpTxTsRecordS *tsRecord);
    kvt_BooleanE (*isEventMsg)(const void *buffer, uint16_t length);
    /* A packet of a socket that belongs to a port goes to that port (NULL:
     * to rxMsgProcess): the destination address alone cannot tell two
     * ports apart that listen to the same multicast group. */
    kvt_StatusE (*portRxMsgProcess)(uint32_t portHandle, const uint8_t *buffer, uint16_t bufferLen,
                                    const kvt_PtpRxMsgDataS *msgData);
};
void kvt_SockTsOpsSet(const kvt_SockTsOpsS *engine);
void kvt_SockTsHarnessOpsSet(const kvt_SockTsOpsS *ops);

/* true when a send that does not wait (MSG_DONTWAIT) failed with errno err
 * only because the socket had no room for the message at the moment
 * (EAGAIN/EWOULDBLOCK: the send buffer full; ENOBUFS: no room on the way
 * out): a transient loss, unlike a socket or link that is gone. */
bool kvt_SockTsSendBusy(int err);

#endif
