/* The host's runtime PTP application record OrvPtpAppS: the PTP clocks,
 * (clock, port) entries with their stream configuration, and the board's
 * interfaces with their LAG members, as the board's PTP application process
 * configured them. The host owns the record and publishes it through
 * rtPtpAppP (NULL until set); the timing stack reads it and writes back
 * only the message intervals of the entries it starts. */
#ifndef KVT_ORV_PTP_APP_RECORD_H
#define KVT_ORV_PTP_APP_RECORD_H

#include <atomic>
#include <cstdint>

#include "kvt_Status.h"

constexpr uint32_t KVT_ORV_PTP_APP_CLOCKS = 4;
constexpr uint32_t KVT_ORV_PTP_APP_PORTS_PER_CLOCK = 16;   /* board port numbers 1..16 */
constexpr uint32_t KVT_ORV_PTP_APP_PORT_ENTRIES = 28;      /* index (clock - 1) x 4 + (port - 1), 0..27 */
constexpr uint32_t KVT_ORV_PTP_APP_TEXT_LEN = 80;
constexpr uint32_t KVT_ORV_PTP_APP_PORT_CFG_LEN = 164;
constexpr uint32_t KVT_ORV_PTP_APP_INTFS = 16;
constexpr uint32_t KVT_ORV_LAG_MEMBERS = 4;
constexpr uint32_t KVT_ORV_LAG_NAME_LEN = 16;              /* a LAG or member name, terminator included */

constexpr uint32_t KVT_ORV_PTP_APP_RUNNING = 3;            /* runState while the application runs */
constexpr uint32_t KVT_ORV_PTP_APP_BOUNDARY = 2;           /* clkBoundaryType of a boundary clock */
constexpr uint32_t KVT_ORV_TRANSPORT_UDP_IPV4 = 0;
constexpr uint32_t KVT_ORV_TRANSPORT_IEEE_802_3 = 2;

/* One PTP clock. */
struct OrvPtpAppClockS {
    uint32_t inUse;                   /* 1 = configured */
    uint32_t twoStepFlag;             /* 1 = two-step clock */
    uint8_t clockClass;
    uint8_t clockAccuracy;
    uint16_t offsetScaledLogVariance;
    uint8_t priority1;
    uint8_t priority2;
    uint8_t domainNumber;
    uint32_t profile;                 /* kvt_PtpProfileE */
};

/* The stream configuration of a (clock, port) entry. */
struct OrvPtpAppStreamCfgS {
    uint32_t configured;                         /* non-zero: the entry has a stream */
    uint8_t localPriority;
    char ptpAppRemMC[KVT_ORV_PTP_APP_TEXT_LEN];  /* far-end master: dotted IPv4 or MAC text */
    uint32_t transport;                          /* 0 UDP/IPv4, 2 IEEE 802.3 */
    uint32_t unicastNeg;                         /* non-zero: unicast negotiation */
    char localIpv4Addr[KVT_ORV_PTP_APP_TEXT_LEN]; /* dotted IPv4 text */
    char linuxIntfName[KVT_ORV_PTP_APP_TEXT_LEN]; /* the port's Linux interface */
    int8_t logMinDelayReqInterval;               /* written back by the board start-ups */
    int8_t logAnnounceInterval;
    int8_t announceReceiptTimeout;
    int8_t logSyncInterval;
};

/* One (clock, port) entry. */
struct OrvPtpAppPortS {
    uint32_t clkMasterRole;                          /* 1 = the port is a master */
    OrvPtpAppStreamCfgS streamCfg;
    uint8_t portCfg[KVT_ORV_PTP_APP_PORT_CFG_LEN];   /* the host's own port configuration block */
    uint8_t portCfgTail[4];                          /* host bytes after the block */
};

/* One interface of the PTP application; a LAG interface lists its members. */
struct OrvPtpAppIntfS {
    uint32_t inUse;
    uint32_t isLag;
    char name[KVT_ORV_LAG_NAME_LEN];
    char lagMembers[KVT_ORV_LAG_MEMBERS][KVT_ORV_LAG_NAME_LEN]; /* empty: no member */
};

struct OrvPtpAppS {
    uint32_t runState;         /* 3 while the PTP application runs */
    uint32_t clkBoundaryType;  /* 2 for a boundary clock */
    uint32_t hybridMode;       /* 1 = clock recovery in hybrid mode */
    OrvPtpAppClockS clock[KVT_ORV_PTP_APP_CLOCKS];
    OrvPtpAppPortS port[KVT_ORV_PTP_APP_PORT_ENTRIES];
    OrvPtpAppIntfS intf[KVT_ORV_PTP_APP_INTFS];
};

/* The host's record, NULL until the host sets it. */
extern std::atomic<OrvPtpAppS *> rtPtpAppP;

/* Publishes the record (NULL withdraws it); the record stays the host's. */
void OrvPtpAppSet(OrvPtpAppS *app);

/* The (clock 1..4, port 1..16) entry of app: NULL for a NULL record or a
 * number out of range. Entries overlap as the index says (port 5 of clock 1
 * is port 1 of clock 2). */
OrvPtpAppPortS *OrvPtpAppPortEntryGet(OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum);

/* Fills interface slot index (0..15) of app: in use, a LAG when members is
 * not NULL, with up to four member names (NULL or "" for none).
 * KVT_INVALID_POINTER for a NULL record or name; KVT_PARAMETER_INVALID for
 * an index above 15 or a name or member that does not fit its 16 bytes
 * (nothing is written then). */
kvt_StatusE OrvPtpAppIntfSet(OrvPtpAppS *app, uint32_t index, const char *name,
                             const char *const *members, uint32_t memberCount);

/* Sets the texts of a stream configuration; a NULL text leaves that field.
 * KVT_PARAMETER_INVALID (nothing written) for a text of 80 characters or
 * more, KVT_INVALID_POINTER for a NULL entry. */
kvt_StatusE OrvPtpAppStreamCfgTextSet(OrvPtpAppPortS *entry, const char *remMC, const char *localIpv4,
                                      const char *linuxIntfName);

#endif
