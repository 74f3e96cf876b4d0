/* Records of reference selection: the message "RefSelectTask" reads from its
 * queue with the payload records its senders pack, the protocol database
 * entry, the configuration and the network-clock entry.
 *
 * Every payload record is checked at compile time against the fixed payload
 * of the message; the senders refuse a larger size instead of copying. */
#ifndef KVT_EXAMPLE_REF_SELECT_TYPES_H
#define KVT_EXAMPLE_REF_SELECT_TYPES_H

#include <cstdint>
#include <cstring>

#include "kvt_OrvNtwkClockUpdate.h"
#include "kvt_PtpBmc.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* ---- Sizes ------------------------------------------------------------------------- */
constexpr uint32_t EXAMPLE_REF_SELECT_DB_ENTRIES = 16;
constexpr uint32_t EXAMPLE_REF_SELECT_NTWK_ENTRIES = 16;
constexpr uint32_t EXAMPLE_REF_SELECT_QUEUE_SLOTS = 128;
constexpr uint32_t EXAMPLE_REF_SELECT_PAYLOAD_BYTES = 190;
constexpr uint32_t EXAMPLE_REF_SELECT_PTSF_FLAGS = 48;     /* kvt_PtsfFlagE 0..47 */
constexpr uint32_t EXAMPLE_REF_SELECT_ALG_FLAGS = 35;      /* server notify types 0..34 */
constexpr uint32_t EXAMPLE_REF_SELECT_NOTIFY_TYPES = 33;   /* notify types the engine sends: 0..32 */
constexpr uint32_t EXAMPLE_REF_SELECT_TICKS_PER_SEC = 250;
constexpr uint32_t EXAMPLE_REF_SELECT_NO_TICKS = 0xFFFFFFFFu;
constexpr uint32_t EXAMPLE_REF_SELECT_MAX_HOLD_OFF_SEC = 300;
constexpr uint32_t EXAMPLE_REF_SELECT_MAX_WTR_SEC = 300;
constexpr uint32_t EXAMPLE_REF_SELECT_MAX_REFRESH_MS = 100000000;
constexpr uint32_t EXAMPLE_REF_SELECT_NO_REFRESH = 0xFFFFFFFFu;

/* ---- Message ----------------------------------------------------------------------- */
typedef uint32_t exampleRefSelectMsgTypeE;
enum : exampleRefSelectMsgTypeE {
    EXAMPLE_REF_SELECT_MSG_WAKE_UP = 0,
    EXAMPLE_REF_SELECT_MSG_APPLICATION = 1,
    EXAMPLE_REF_SELECT_MSG_PROTOCOL_CLOCK = 2,
    EXAMPLE_REF_SELECT_MSG_PROTOCOL_STREAM = 3,
    EXAMPLE_REF_SELECT_MSG_PTSF = 4,
    EXAMPLE_REF_SELECT_MSG_ALGORITHM = 5,
    EXAMPLE_REF_SELECT_MSG_NTWK_CLOCK = 6,
    EXAMPLE_REF_SELECT_MSG_CUSTOM = 7,
};

typedef uint32_t exampleRefSelectActionE;
enum : exampleRefSelectActionE {
    EXAMPLE_REF_SELECT_ACTION_ADD = 1,
    EXAMPLE_REF_SELECT_ACTION_UPDATE = 2,
    EXAMPLE_REF_SELECT_ACTION_DELETE = 3,
};

struct exampleRefSelectMsgS {
    uint32_t type;        /* exampleRefSelectMsgTypeE */
    int32_t id;           /* clock, stream, server or interface id; -1 none or all */
    uint32_t action;      /* exampleRefSelectActionE */
    uint32_t reserved1;   /* not read */
    uint64_t reserved2;   /* always 0 */
    uint16_t payloadSize; /* bytes of payload in use */
    uint8_t payload[EXAMPLE_REF_SELECT_PAYLOAD_BYTES];
};

/* ---- Telecom comparison records ----------------------------------------------------
 * The G.8265.1 and G.8275 selection records of a candidate, laid out as the
 * PTP engine's unicast master table and the telecom profiles lay out theirs;
 * they stand for those records (kvt_PtpG8265p1BmcaDataS and
 * kvt_PtpG8275BmcaDataS) until those are part of the library, and are
 * copied whole. */
struct exampleRefSelectG8265p1DataS {
    uint32_t ptsfMain;              /* PTSF-main of the candidate's stream */
    uint32_t ptsfFlags[2];          /* flag n at bit n % 32 of word n / 32 */
    uint32_t ptsfMasks[2];
    uint8_t localPriority;
    uint8_t clockClass;
    kvt_PtpClockIdentityT grandmasterIdentity;
    uint16_t stepsRemoved;
};

struct exampleRefSelectG8275DataS {
    uint32_t masterOnly;            /* not compared */
    uint8_t localPriority;
    kvt_PtpPortIdentityS receiverPortIdentity;
    uint8_t clockClass;
    uint32_t clockAccuracy;
    uint16_t offsetScaledLogVariance;
    uint8_t grandmasterPriority2;
    kvt_PtpClockIdentityT grandmasterIdentity;
    uint16_t stepsRemoved;
    kvt_PtpPortIdentityS senderPortIdentity;
};

/* ---- Protocol database ------------------------------------------------------------- */
typedef uint32_t exampleRefSelectEntryTypeE;
enum : exampleRefSelectEntryTypeE {
    EXAMPLE_REF_SELECT_ENTRY_FREE = 0,
    EXAMPLE_REF_SELECT_ENTRY_CLOCK = 1,   /* the local PTP clock as a grandmaster candidate */
    EXAMPLE_REF_SELECT_ENTRY_STREAM = 2,  /* a far-end master heard on a stream */
};

struct exampleRefSelectDbEntryS {
    int32_t connectionId;        /* engine server id of a stream entry; -1 none */
    int32_t clockId;             /* PTP clock handle; -1 free */
    int32_t streamId;            /* PTP stream handle; -1 clock entry or free */
    uint32_t entryType;          /* exampleRefSelectEntryTypeE */
    uint32_t lockout;            /* boolean */
    uint32_t wtrSec;             /* 0..300, 0 none */
    uint32_t wtrActive;          /* boolean */
    uint32_t wtrStartTick;
    uint32_t wtrRemainingTicks;  /* EXAMPLE_REF_SELECT_NO_TICKS when not running */
    uint32_t ptpDataValid;       /* "PT-V" */
    uint32_t protoInfo1;
    kvt_PtpBmcCompareDataS bmcData;
    uint32_t protoInfo2;
    exampleRefSelectG8265p1DataS g8265p1Data;
    exampleRefSelectG8275DataS g8275Data;
    uint32_t ptsfDataValid;      /* "PS-V" */
    uint32_t ptsfFlag[EXAMPLE_REF_SELECT_PTSF_FLAGS];
    uint32_t ptsfMask[EXAMPLE_REF_SELECT_PTSF_FLAGS];
    uint32_t algDataValid;       /* "AG-V" */
    uint32_t algFlag[EXAMPLE_REF_SELECT_ALG_FLAGS];
};

/* The clock class of an entry: the low byte of its default comparison record. */
inline uint8_t exampleRefSelectEntryClass(const exampleRefSelectDbEntryS *pEntry)
{
    return static_cast<uint8_t>(pEntry->bmcData.clockClass & 0xFFu);
}

/* ---- Configuration ----------------------------------------------------------------- */
typedef uint32_t exampleRefSelectBmcAlgE;
enum : exampleRefSelectBmcAlgE {
    EXAMPLE_REF_SELECT_BMC_DEFAULT = 0,
    EXAMPLE_REF_SELECT_BMC_TELECOM = 1,
    EXAMPLE_REF_SELECT_BMC_G8275 = 2,
    EXAMPLE_REF_SELECT_BMC_DEFAULT_ALT = 3,
    EXAMPLE_REF_SELECT_BMC_UNNAMED = 4,
    EXAMPLE_REF_SELECT_BMC_CUSTOM = 5,
};

struct exampleRefSelectConfigS {
    void *hwAlgParam;            /* clock-recovery engine device; NULL none */
    uint32_t refreshRateMs;      /* 1..100,000,000 or EXAMPLE_REF_SELECT_NO_REFRESH */
    uint32_t autoRun;            /* boolean */
    uint32_t bmcAlg;             /* exampleRefSelectBmcAlgE, 0..5 */
    int32_t forcedRefId;         /* -1 none */
    int32_t manualRefId;         /* -1 none */
    uint32_t revertiveEn;        /* boolean: local priority in the telecom comparison */
    uint32_t holdOffSec;         /* 0..300 */
    uint32_t squelchEn;          /* boolean, logged only */
    uint32_t ntwkClockSelEn;     /* 1: network-clock branch */
    int32_t ntwkForceRefId;      /* -1 none */
    int32_t ntwkManualRefId;     /* -1 none */
    uint32_t reserved[4];
};

/* ---- Network clocks ---------------------------------------------------------------- */
constexpr uint32_t EXAMPLE_REF_SELECT_IF_NAME_SIZE = 16;

/* Quality-level index shared with the ESMC glue. */
typedef uint32_t exampleRefSelectQlE;
enum : exampleRefSelectQlE {
    EXAMPLE_REF_SELECT_QL_UNK = 0,
    EXAMPLE_REF_SELECT_QL_PRC = 1,
    EXAMPLE_REF_SELECT_QL_SSUA = 2,
    EXAMPLE_REF_SELECT_QL_SSUB = 3,
    EXAMPLE_REF_SELECT_QL_SEC = 4,
    EXAMPLE_REF_SELECT_QL_DNU = 5,
    EXAMPLE_REF_SELECT_QL_PRTC = 6,
    EXAMPLE_REF_SELECT_QL_INVL = 7,
    EXAMPLE_REF_SELECT_QL_FAIL = 99,  /* unknown or signal fail */
};

constexpr uint32_t EXAMPLE_REF_SELECT_NTWK_TYPE_ETH = 3;
constexpr uint32_t EXAMPLE_REF_SELECT_NTWK_TYPE_BITS = 4;
constexpr uint8_t EXAMPLE_REF_SELECT_NTWK_NEVER_PRIORITY = 15;

struct exampleRefSelectNtwkClockS {
    int32_t rowId;
    int32_t ifaceId;             /* -1 free */
    char ifName[EXAMPLE_REF_SELECT_IF_NAME_SIZE];
    uint32_t cfgQL;
    uint32_t esmcLost;
    uint32_t txQL;
    uint32_t rxQL;
    uint32_t savedRxQl;
    uint8_t priority;
    uint32_t type;               /* 3 Ethernet, 4 BITS */
    uint32_t excluded;
};

/* ---- Payload records --------------------------------------------------------------- */
struct exampleRefSelectProtocolClockS {
    uint32_t clockHandle;
    uint32_t protoInfo1;
    kvt_PtpBmcCompareDataS bmcData;
    uint32_t protoInfo2;
    exampleRefSelectG8265p1DataS g8265p1Data;
    exampleRefSelectG8275DataS g8275Data;
};

struct exampleRefSelectProtocolStreamS {
    uint32_t streamId;
    uint32_t clockId;
    uint32_t protoInfo1;
    uint32_t ptpDataValid;
    kvt_PtpBmcCompareDataS bmcData;
    uint32_t protoInfo2;
    exampleRefSelectG8265p1DataS g8265p1Data;
    exampleRefSelectG8275DataS g8275Data;
};

struct exampleRefSelectProtocolStreamAddS {
    uint32_t streamId;
    uint32_t clockId;
    uint32_t connectionId;
};

struct exampleRefSelectProtocolStreamDeleteS {
    uint32_t streamId;           /* not read: the message id is used */
    uint32_t clockId;
};

struct exampleRefSelectProtocolClockDeleteS {
    uint32_t unused;
};

struct exampleRefSelectPtsfUpdateS {
    uint32_t streamHandle;
    uint32_t flag;               /* 0..47 */
    uint32_t value;
    uint32_t mask;
};

struct exampleRefSelectAlgorithmUpdateS {
    uint32_t serverId;
    uint32_t notifyType;         /* 0..34 */
    uint32_t value;
};

struct exampleRefSelectNtwkClockAddS {
    int32_t ifaceId;
    char ifName[EXAMPLE_REF_SELECT_IF_NAME_SIZE];
    uint32_t cfgQL;
    uint8_t priority;
    uint32_t extra1;             /* the sender's; not read */
    uint32_t extra2;
};

/* Network-clock update: what the ESMC glue reports about an interface
 * (exampleRefSelectNtwkClockUpdateS, the board's record:
 * kvt_OrvNtwkClockUpdate.h). */

struct exampleRefSelectNtwkClockDeleteS {
    int32_t ifaceId;
};

/* The record a selection turn hands to its output, and the host's way to
 * send the messages above: type, action, then the payload. */
struct exampleRefSelectBackplaneMsgS {
    uint32_t type;
    uint32_t action;
    union {
        exampleRefSelectDbEntryS entry;  /* type 1 */
        uint8_t payload[EXAMPLE_REF_SELECT_PAYLOAD_BYTES];
    };
};

/* Every payload record fits the fixed payload of a message. */
template <typename T>
constexpr bool exampleRefSelectFitsPayload = sizeof(T) <= EXAMPLE_REF_SELECT_PAYLOAD_BYTES;
static_assert(exampleRefSelectFitsPayload<exampleRefSelectProtocolClockS>);
static_assert(exampleRefSelectFitsPayload<exampleRefSelectProtocolStreamS>);
static_assert(exampleRefSelectFitsPayload<exampleRefSelectProtocolStreamAddS>);
static_assert(exampleRefSelectFitsPayload<exampleRefSelectProtocolStreamDeleteS>);
static_assert(exampleRefSelectFitsPayload<exampleRefSelectProtocolClockDeleteS>);
static_assert(exampleRefSelectFitsPayload<exampleRefSelectPtsfUpdateS>);
static_assert(exampleRefSelectFitsPayload<exampleRefSelectAlgorithmUpdateS>);
static_assert(exampleRefSelectFitsPayload<exampleRefSelectNtwkClockAddS>);
static_assert(exampleRefSelectFitsPayload<exampleRefSelectNtwkClockDeleteS>);
static_assert(exampleRefSelectFitsPayload<exampleRefSelectNtwkClockUpdateS>);

/* A payload record read from the bytes of a message (the caller has checked
 * the size). */
template <typename T>
T exampleRefSelectPayloadAs(const uint8_t *payload)
{
    static_assert(exampleRefSelectFitsPayload<T>);
    T record{};
    std::memcpy(&record, payload, sizeof(T));
    return record;
}

#endif
