/* PTP ports: the create record, the port object, port creation and
 * deletion, and virtual ports.
 *
 * A port is one network attachment of a clock: its own address, its delay
 * mechanism, its port data set, the acceptable master and slave tables, the
 * grant table and unicast master table, and the list of its streams. A
 * virtual port stands for an outside time reference offered to the
 * best-master selection: no transmit function, no delay mechanism, no
 * tables, always DISABLED.
 *
 * This header is the one definition of kvt_PtpPortCreateS and kvt_PtpPortS;
 * the node registries (kvt_PtpNode) use the members handle, clock,
 * config.clockHandle, config.portNumber, config.requestedHandle and
 * clockLink.
 *
 * Locks: create, delete and every change of a port's state run under the
 * clock mutex of the port's clock; the registry attach and detach take the
 * node mutex inside it. kvt_PtpPortDataGet takes no lock. */
#ifndef KVT_PTP_PORT_H
#define KVT_PTP_PORT_H

#include <cstdint>

#include "kvt_DList.h"
#include "kvt_PtpArray.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

#include "kvt_PtpEvent.h" /* kvt_PtpTxFnT */

struct kvt_PtpClockS;
struct kvt_PtpStreamS;

/* ---- Values ------------------------------------------------------------------- */

typedef uint32_t kvt_PtpPortOperStateE;
enum : kvt_PtpPortOperStateE {
    KVT_PTP_PORT_OPER_INITIALIZING = 0,
    KVT_PTP_PORT_OPER_ACTIVE = 1,
    KVT_PTP_PORT_OPER_DISABLED = 2,
    KVT_PTP_PORT_OPER_FAULTY = 3,
};

/* delayMechanism */
constexpr uint32_t KVT_PTP_DELAY_MECHANISM_E2E = 1;
constexpr uint32_t KVT_PTP_DELAY_MECHANISM_P2P = 2;
constexpr uint32_t KVT_PTP_DELAY_MECHANISM_DISABLED = 0xFE;

/* pdRespTxMethod; bit 4 set = one-step Pdelay_Resp */
constexpr uint32_t PDELAY_METHOD_2_STEP_RESIDENT = 1;
constexpr uint32_t PDELAY_METHOD_2_STEP_RAW = 2;
constexpr uint32_t PDELAY_METHOD_1_STEP_DROP = 17;
constexpr uint32_t PDELAY_METHOD_1_STEP_TS = 18;
constexpr uint32_t PDELAY_METHOD_1_STEP_CORR = 19;

/* Contract index of the negotiable message types (grant limits of the port
 * object): 0 Sync, 1 Announce, 2 Delay_Resp, 3 Pdelay_Resp. The create
 * record keeps its grant limits in the order Announce, Sync, Delay_Resp,
 * Pdelay_Resp (KVT_PTP_UNI_NEG_GRANT_*). */
constexpr uint32_t KVT_PTP_CONTRACT_INDEX_SYNC = 0;
constexpr uint32_t KVT_PTP_CONTRACT_INDEX_ANNOUNCE = 1;
constexpr uint32_t KVT_PTP_CONTRACT_INDEX_DELAY_RESP = 2;
constexpr uint32_t KVT_PTP_CONTRACT_INDEX_PDELAY_RESP = 3;
constexpr uint32_t KVT_PTP_NUM_CONTRACT_TYPES = 4;

/* Highest port handle, and the generated portNumbers 1..4. */
constexpr uint32_t KVT_PTP_PORT_HANDLE_MAX = KVT_PTP_MAX_PORTS - 1;

/* ---- Create record -------------------------------------------------------------- */

struct kvt_PtpUniNegGrantLimitS {
    int8_t intervalMin;   /* smallest log2 interval granted */
    uint32_t durationMax; /* longest duration in seconds; 0 = no contract of that type */
    uint32_t limit;       /* most contracts; 0xFFFFFFFF = unlimited */
};

/* The port's master-side unicast service. */
struct kvt_PtpPortUniNegConfigS {
    kvt_BooleanE enabled;                                          /* FALSE */
    kvt_BooleanE stackedTlvEn;                                     /* FALSE */
    kvt_PtpUniNegGrantLimitS grantLimit[KVT_PTP_UNI_NEG_GRANT_NUM]; /* Announce, Sync, Delay_Resp, Pdelay_Resp */
    uint32_t totalPpsLimit[KVT_PTP_NUM_MSG_TYPES];                 /* per messageType; 0 none, -1 unlimited */
    kvt_BooleanE denyServiceRequests;                              /* FALSE */
    kvt_BooleanE defaultGrant;                                     /* TRUE; the inverse of denyServiceRequests */
    uint16_t maxContractTableSize;                                 /* 5: grant table capacity */
    uint16_t maxNegotiatedStreams;   /* 64: streams the grant decision may create on the port */
    uint16_t streamCreateRate;       /* 16: streams created for requesters per second at most */
    uint16_t reservedStreamHandles;  /* 16: stream handles negotiation leaves to configured streams */
};

/* The port's slave side: its unicast master table. */
struct kvt_PtpPortUmtConfigS {
    uint16_t maxTableSize;    /* 8 */
    int8_t logQueryInterval;  /* 2 */
};

/* Profile-specific block, laid out by the clock's profile (G.8275:
 * localPriority and the interface rate; 802.1AS: neighborPropDelayThresh
 * and allowedLostResponses). */
constexpr uint32_t KVT_PTP_PORT_PROFILE_DATA_SIZE = 32;
union kvt_PtpPortProfileDataU {
    uint8_t raw[KVT_PTP_PORT_PROFILE_DATA_SIZE];
    uint64_t align;
};

constexpr uint32_t KVT_PTP_PORT_IF_NAME_SIZE = 32; /* 31 characters and the terminator */

struct kvt_PtpPortCreateS {
    uint32_t clockHandle;                        /* 0 */
    uint16_t portNumber;                         /* 0 = generate; 0xFFFF refused */
    uint32_t delayMechanism;                     /* 1 E2E, 2 P2P, 0xFE disabled */
    uint32_t pdRespTxMethod;                     /* PDELAY_METHOD_*, 1 */
    uint16_t versionNumber;                      /* 2 */
    kvt_BooleanE acceptableMasterTableEnabled;   /* FALSE */
    kvt_BooleanE acceptableSlaveTableEnabled;    /* FALSE */
    uint16_t acceptableTableSize;                /* 8 */
    kvt_BooleanE masterOnly;                     /* FALSE */
    kvt_PtpPortAddressS localAddr;               /* zero */
    kvt_BooleanE mixedMode;                      /* FALSE */
    kvt_PtpPortUniNegConfigS unicastNegotiation;
    kvt_PtpPortUmtConfigS unicastMasterTable;
    uint32_t alternateMasterFlagEn;              /* 1 */
    void *extData;                               /* NULL; never dereferenced */
    kvt_PtpTxFnT txMsgFn;                        /* NULL */
    int32_t requestedHandle;                     /* -1 = first free */
    kvt_PtpPortProfileDataU profileData;
    kvt_BooleanE rateRatioEnabled;               /* FALSE */
    uint32_t numRateRatioPkts;                   /* 1; 1, 2, 4, 8 or 16 */
    kvt_BooleanE passThroughEn;                  /* TRUE */
    kvt_BooleanE separatePdelayStream;           /* TRUE */
    uint32_t createEventEn;                      /* 0; 1 = event 27 after create */
    int32_t ingressMinorVersionFilter;           /* -1 = off */
    uint8_t minorVersionPTP;                     /* 0 */
    char ifName[KVT_PTP_PORT_IF_NAME_SIZE];      /* "": the application's name of the port's
                                                  * Linux interface; the engine only keeps it */
};

/* Library defaults of the create record. */
constexpr uint16_t KVT_PTP_PORT_DEFAULT_VERSION_NUMBER = 2;
constexpr uint16_t KVT_PTP_PORT_DEFAULT_ACCEPTABLE_TABLE_SIZE = 8;
constexpr uint16_t KVT_PTP_PORT_DEFAULT_MAX_CONTRACT_TABLE_SIZE = 5;
constexpr uint16_t KVT_PTP_PORT_DEFAULT_UMT_SIZE = 8;
constexpr int8_t KVT_PTP_PORT_DEFAULT_LOG_QUERY_INTERVAL = 2;
/* Finite defaults of the master-side service: contracts of each type per
 * port, packets per second per negotiable type, negotiated streams. */
constexpr uint32_t KVT_PTP_PORT_DEFAULT_GRANT_CONTRACTS = 128;
constexpr uint32_t KVT_PTP_PORT_DEFAULT_PPS_LIMIT = 8192;
constexpr uint32_t KVT_PTP_PORT_DEFAULT_ANNC_PPS_LIMIT = 1024;
constexpr uint16_t KVT_PTP_PORT_DEFAULT_MAX_NEGOTIATED_STREAMS = 64;
constexpr uint16_t KVT_PTP_PORT_DEFAULT_STREAM_CREATE_RATE = 16;
constexpr uint16_t KVT_PTP_PORT_DEFAULT_RESERVED_STREAM_HANDLES = 16;

/* ---- Virtual port record ---------------------------------------------------------- */

struct kvt_PtpVirtualPortCreateS {
    uint32_t clockHandle;                  /* kept by the StructInit */
    uint16_t portNumber;                   /* 0 = generate */
    kvt_BooleanE ptsf;                     /* TRUE: out of the best-master choice */
    kvt_BooleanE prtcClock;                /* FALSE */
    kvt_PtpClockIdentityT clockIdentity;   /* the clock's; not all 0 or all 1 */
    kvt_PtpClockQualityS clockQuality;     /* 127, 0xFE, 0xFFFF */
    uint8_t priority1;                     /* 0 */
    uint8_t priority2;                     /* 0 */
    uint16_t stepsRemoved;                 /* 0 */
    kvt_PtpTimePropertiesDS timeProperties; /* kvt_PtpClockTimePropertiesStructInit */
    uint8_t localPriority;                 /* 128 */
    kvt_BooleanE timeSet;                  /* FALSE */
    void *extData;                         /* NULL */
    uint32_t createEventEn;                /* 0 */
};

/* ---- Delete records -------------------------------------------------------------- */

struct kvt_PtpPortDeleteS {
    kvt_BooleanE fireEvent;   /* FALSE: TRUE reports event 4, and 6 per deleted stream */
    kvt_BooleanE forceDelete; /* TRUE: delete the port's streams too */
};

struct kvt_PtpVirtualPortDeleteS {
    kvt_BooleanE fireEvent; /* FALSE */
};

/* Record of events 4 (port deleted) and 27 (port created). */
struct kvt_PtpPortEventS {
    uint32_t portHandle;
    void *extData;
    kvt_PtpPortAddressS localAddr;
    uint32_t isVirtual;
};

/* ---- Port object ------------------------------------------------------------------- */

/* The port data set. */
struct kvt_PtpPortDS {
    kvt_PtpPortIdentityS portIdentity;   /* the clock's clockIdentity, portNumber */
    kvt_TimeIntervalT peerMeanPathDelay;
    uint32_t delayMechanism;
    int8_t logMinPdelayReqInterval;
    uint16_t versionNumber;
    uint8_t minorVersionNumber;          /* minorVersionPTP & 0x0F */
};

/* The port's unicast master table (kvt_PtpUmt); made at create with
 * maxTableSize entries and logQueryInterval. */
struct kvt_PtpUmtTblEntryS;
struct kvt_PtpUmtS {
    kvt_PtpPortHandleT portHandle;  /* the port's handle once attached */
    int8_t logQueryInterval;
    uint16_t maxTableSize;          /* capacity */
    uint16_t actualTableSize;       /* entries in use */
    kvt_PtpUmtTblEntryS *entries;   /* maxTableSize entries, NULL until created */
};
typedef kvt_PtpUmtS kvt_PtpPortUmtS;

/* Neighbour rate ratio (802.1AS). */
struct kvt_PtpPortRateRatioS {
    double neighborRateRatio;
    kvt_TimeIntervalT neighborPropDelay;
    kvt_BooleanE rateRatioValid;
    kvt_BooleanE propDelayValid;
};

constexpr uint32_t KVT_PTP_PORT_HANDLE_NONE = 0xFFFFFFFFu;

/* The port's streams by far-end address (destAddr), so that a received
 * message finds its stream without walking the list: open addressing over
 * the stream objects, the first stream in list order for each address.
 * Built from the list when first needed and dropped whenever a stream is
 * attached to or detached from the port; a lookup that misses walks the
 * list as before. */
constexpr uint32_t KVT_PTP_PORT_STREAM_INDEX_SLOTS = 2 * KVT_PTP_MAX_STREAMS; /* a power of two */
struct kvt_PtpPortStreamIndexS {
    uint32_t built;                                            /* 1 while it matches the list */
    kvt_PtpStreamS *slot[KVT_PTP_PORT_STREAM_INDEX_SLOTS];     /* NULL: empty */
};

struct kvt_PtpPortS {
    kvt_PtpPortHandleT handle;          /* index in the port table; -1 while not attached */
    kvt_PtpPortOperStateE operState;    /* INITIALIZING after create; DISABLED for a virtual port */
    uint32_t lastFaultType;             /* kvt_PtpPortFaultSet */
    uint32_t lastTxError;               /* status of the last failed transmission */
    const char *lastErrorText;          /* text of lastFaultType, or NULL */
    kvt_PtpClockS *clock;               /* the owning clock */
    kvt_PtpPortCreateS config;          /* copy of the create record; live settings */
    kvt_BooleanE isVirtual;
    kvt_PtpVirtualPortCreateS virtualConfig; /* zero for a port */
    kvt_PtpPortDS portDS;
    kvt_PtpUmtS unicastMasterTable;
    kvt_PtpArrayTblS acceptableMasterTbl;
    kvt_PtpArrayTblS acceptableSlaveTbl;
    uint32_t acceptableMasterDiscards[KVT_PTP_NUM_MSG_TYPES]; /* per messageType */
    kvt_PtpUniNegGrantLimitS grantLimit[KVT_PTP_NUM_CONTRACT_TYPES]; /* by contract index */
    kvt_PtpArrayTblS grantTbl;
    kvt_PtpStreamS *firstMcastStream;   /* general multicast exchange */
    kvt_PtpStreamS *secondMcastStream;  /* peer-delay stream (P2P with separatePdelayStream) */
    uint32_t malformedPktCount;
    uint32_t faultCount;
    uint32_t disabledFaultyCount;       /* entries into DISABLED/FAULTY; stops at 0xFFFFFFFF */
    uint32_t rxErrorCount;
    uint32_t uniNegRequestPasses;       /* query-interval request passes, saturating */
    uint32_t uniNegCreateWindowSec;     /* second of the negotiated-stream creation window */
    uint32_t uniNegCreateWindowCount;   /* streams created for requesters in that second */
    uint32_t uniNegStreamsRefused;      /* requesters refused a stream by the limits */
    uint32_t txDropped;                 /* failed sends dropped without a port fault (kvt_PtpPortTxDrop) */
    kvt_DListS clockLink;               /* membership in the clock's port list */
    kvt_DListS streamList;              /* the port's streams, newest first (kvt_PtpStreamS::portLink) */
    uint16_t streamCount;
    kvt_PtpPortStreamIndexS streamIndex; /* the streams by far-end address (kvt_PtpPortStreamFindByAddr) */
    kvt_PtpPortRateRatioS rateRatio;
};

/* ---- Operations ------------------------------------------------------------------------ */

/* The library defaults (the whole record cleared first); a profile's
 * defaults come on top through kvt_PtpProfilePortStructInit. KVT_INVALID_POINTER for NULL. */
kvt_StatusE kvt_PtpPortCreateStructInit(kvt_PtpPortCreateS *pPortCreate);

/* Checks, lets the profile adjust, builds and attaches the port. May write
 * a generated portNumber back into the caller's record. A refusal leaves no
 * port and does not write *pPortHandle. */
kvt_StatusE kvt_PtpPortCreate(kvt_PtpPortCreateS *pPortCreate, kvt_PtpPortHandleT *pPortHandle);

/* {fireEvent FALSE, forceDelete TRUE}. */
kvt_StatusE kvt_PtpPortDeleteStructInit(kvt_PtpPortDeleteS *pPortDelete);

/* NULL record = the defaults. An empty slot answers KVT_OK. */
kvt_StatusE kvt_PtpPortDelete(kvt_PtpPortHandleT portHandle, const kvt_PtpPortDeleteS *pPortDelete);

/* Defaults, clockIdentity from the clock named by the record's clockHandle
 * (zero when there is none). */
kvt_StatusE kvt_PtpVirtualPortCreateStructInit(kvt_PtpVirtualPortCreateS *pVirtualPortCreate);
kvt_StatusE kvt_PtpVirtualPortCreate(kvt_PtpVirtualPortCreateS *pVirtualPortCreate, kvt_PtpPortHandleT *pPortHandle);
kvt_StatusE kvt_PtpVirtualPortDeleteStructInit(kvt_PtpVirtualPortDeleteS *pPortDelete);
kvt_StatusE kvt_PtpVirtualPortDelete(kvt_PtpPortHandleT portHandle, const kvt_PtpVirtualPortDeleteS *pPortDelete);

/* The port object of a handle (no lock). KVT_INVALID_POINTER NULL out; KVT_PARAMETER_INVALID for a handle
 * above 3 or an empty slot (then *ppPort = NULL). */
kvt_StatusE kvt_PtpPortDataGet(kvt_PtpPortHandleT portHandle, kvt_PtpPortS **ppPort);

/* A copy of the port's configuration (its create record as kept, with the
 * generated portNumber), under the clock mutex. 2003 NULL out; 2002 for a
 * handle above 3 or no port. */
kvt_StatusE kvt_PtpPortConfigGet(kvt_PtpPortHandleT portHandle, kvt_PtpPortCreateS *pPortConfig);
/* The application data bound to a port (the create record's extData),
 * read or replaced under the clock mutex; the engine never dereferences
 * it. 2003 NULL out; 2002 for a handle above 3 or no port. */
kvt_StatusE kvt_PtpPortExtDataGet(kvt_PtpPortHandleT portHandle, void **ppExtData);
kvt_StatusE kvt_PtpPortExtDataSet(kvt_PtpPortHandleT portHandle, void *pExtData);

/* The delete itself, clock mutex held; clears *ppPort on success. */
kvt_StatusE kvt_PtpPortDeleteInternal(kvt_PtpPortS **ppPort, const kvt_PtpPortDeleteS *pPortDelete);

/* Deletes every stream of the node's table whose port is pPort, in handle
 * order; the first failure stops it. Clock mutex held. */
kvt_StatusE kvt_PtpPortDeleteAllStreams(kvt_PtpPortS *pPort, kvt_BooleanE fireEvent);

/* 1, 2, 4, 8 or 16; else traced and KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpPortNumRateRatioPktsCheck(uint32_t numRateRatioPkts);

/* The port of a handle with its clock's mutex taken (give it with
 * kvt_PtpClockMutexGive(port->clock, status)). The slot is read again under
 * the mutex, so a port deleted meanwhile is never touched. KVT_PARAMETER_INVALID for a
 * handle above 3, KVT_TABLE_ENTRY_NOT_FOUND for an empty slot (no trace),
 * or the mutex take's failure. */
kvt_StatusE kvt_PtpPortLockByHandle(kvt_PtpPortHandleT portHandle, kvt_PtpPortS **ppPort);

/* "INITIALIZING", "ACTIVE", "DISABLED", "FAULTY"; "INVALID" above 3. */
const char *kvt_PtpPortOperStateToStr(uint32_t operState);

/* The owning clock (NULL for NULL): the profile dispatch lookup. */
kvt_PtpClockS *kvt_PtpPortClockGet(const kvt_PtpPortS *pPort);

#endif
