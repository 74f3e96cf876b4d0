/* The engine's three contracts with the application: the clock's event
 * callback with the records of events 1..28, the clock's hardware-command
 * function with the records of the seven commands, and the port's transmit
 * function with its record; the wrappers the engine calls them through, the
 * event senders, the port fault record and the transmit path.
 *
 * Every record is built by the engine on its own stack, zero-filled first,
 * passed by pointer and valid only during the call. Pointers inside records
 * (hardware context, port and stream extData) are the application's own,
 * handed back unchanged and never dereferenced. The callbacks run with the
 * clock mutex held and must not call engine operations that take it.
 *
 * The records of events 4 and 27 (kvt_PtpPortEventS) belong to the port
 * module and those of events 5 and 6 to the stream module; they are sent
 * through kvt_PtpEventSend. */
#ifndef KVT_PTP_EVENT_H
#define KVT_PTP_EVENT_H

#include <cstdint>

#include "kvt_PtpBmc.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

struct kvt_PtpClockS;
struct kvt_PtpPortS;
struct kvt_PtpStreamS;
struct kvt_PtpStreamCreateS;

constexpr uint32_t KVT_PTP_STREAM_HANDLE_NONE = 0xFFFFFFFFu;

/* ---- Events ------------------------------------------------------------------------- */
enum : kvt_PtpEventE {
    KVT_PTP_EVENT_CONTRACT_REJECTED = 1,
    KVT_PTP_EVENT_CLOCK_CREATE = 2,
    KVT_PTP_EVENT_CLOCK_DELETE = 3,
    KVT_PTP_EVENT_PORT_DELETE = 4,
    KVT_PTP_EVENT_STREAM_CREATE = 5,
    KVT_PTP_EVENT_STREAM_DELETE = 6,
    KVT_PTP_EVENT_STREAM_STATE = 7,
    KVT_PTP_EVENT_STREAM_KEEP_ALIVE = 8,
    KVT_PTP_EVENT_BMCA_UPDATE = 9,
    KVT_PTP_EVENT_SERVO_DATA = 10,
    KVT_PTP_EVENT_RX_RATE_LOW = 11,
    KVT_PTP_EVENT_SQUELCH = 12,
    KVT_PTP_EVENT_MSG_INTERVAL = 13,
    KVT_PTP_EVENT_PARENT_DS = 14,
    KVT_PTP_EVENT_UNICAST_GRANT = 15,
    KVT_PTP_EVENT_CONTRACT_EXPIRED = 16,
    KVT_PTP_EVENT_MULTIPLE_PEER_RESP = 17,
    KVT_PTP_EVENT_TLV_RECEIVED = 18,
    KVT_PTP_EVENT_LEAP_CHANGE = 19,
    KVT_PTP_EVENT_UTC_OFFSET_CHANGE = 20,
    KVT_PTP_EVENT_MAX_STEPS_REMOVED = 21,
    /* 22 and 23 are not sent. */
    KVT_PTP_EVENT_PORT_FAULT = 24,
    KVT_PTP_EVENT_STREAM_DISQUALIFIED = 25,
    KVT_PTP_EVENT_MGMT_TLV_RECEIVED = 26,
    KVT_PTP_EVENT_PORT_CREATE = 27,
    KVT_PTP_EVENT_FOLLOW_UP_INFO = 28,
    KVT_PTP_EVENT_MAX = 28,
};

/* Event 1: errorType values. */
enum : uint32_t {
    KVT_PTP_CONTRACT_REJECT_REFUSED = 0,
    KVT_PTP_CONTRACT_REJECT_PROFILE = 1,
    KVT_PTP_CONTRACT_REJECT_DENY_SERVICE = 2,
    KVT_PTP_CONTRACT_REJECT_GRANT_TABLE = 3,
    KVT_PTP_CONTRACT_REJECT_MAX_CONTRACTS = 4,
    KVT_PTP_CONTRACT_REJECT_PEER_DENIED = 5,
};

struct kvt_PtpEventContractRejectedS {
    uint32_t handle; /* the refusing port; for errorType 5 the stream whose request was denied */
    uint32_t messageType;
    uint32_t errorType;
};

/* Events 2 and 3 (3 carries clockHandle and hwContext only). */
struct kvt_PtpEventClockS {
    uint32_t clockHandle;
    uint32_t profile;
    void *hwContext;
    kvt_PtpBmcCompareDataS localData;
};

/* Event 7. */
struct kvt_PtpEventStreamStateS {
    uint32_t streamHandle;
    void *streamExtData;
    uint32_t newState;
};

/* One best-master candidate. */
constexpr uint32_t KVT_PTP_BMCA_PROFILE_DATA_LEN = 88;
struct kvt_PtpBmcaCandidateS {
    uint32_t streamHandle; /* -1 for a virtual port */
    kvt_PtpPortAddressS portAddress;
    kvt_PtpBmcCompareDataS compareData;
    union {
        uint8_t raw[KVT_PTP_BMCA_PROFILE_DATA_LEN];
        uint64_t align;
    } profileData;
};

/* Event 8. */
struct kvt_PtpEventKeepAliveS {
    uint32_t clockHandle;
    uint32_t profile;
    void *hwContext;
    kvt_PtpBmcaCandidateS candidate;
};

/* Event 9. */
constexpr uint32_t KVT_PTP_BMCA_MAX_CANDIDATES = 12;
struct kvt_PtpEventBmcaUpdateS {
    uint32_t clockHandle;
    kvt_PtpBmcCompareDataS localData;
    uint32_t profile;
    void *hwContext;
    uint16_t numCandidates;
    kvt_PtpBmcaCandidateS *candidates; /* NULL when numCandidates is 0 */
    kvt_PtpBmcaCandidateS candidateArray[KVT_PTP_BMCA_MAX_CANDIDATES];
};

/* Event 10. tsPairType values. */
enum : uint32_t { KVT_PTP_TS_PAIR_SYNC = 0, KVT_PTP_TS_PAIR_DELAY = 1, KVT_PTP_TS_PAIR_SYNC_P2P = 2 };
struct kvt_PtpEventServoDataS {
    uint32_t streamHandle;
    void *streamExtData;
    kvt_TimeStampS txTs;
    kvt_TimeStampS rxTs;
    kvt_U64S correctionField;
    kvt_TimeIntervalT peerMeanPathDelay;
    uint32_t tsPairType;
    uint32_t sequenceId;
    uint32_t offsetFromMasterValid;
    kvt_TimeStampS offsetFromMaster;
    uint32_t meanPathDelayValid;
    kvt_TimeStampS meanPathDelay;
};

/* Event 11. */
constexpr uint16_t KVT_PTP_RX_RATE_PERIOD_SEC = 8;
struct kvt_PtpEventRxRateS {
    uint32_t streamHandle;
    void *streamExtData;
    uint32_t messageType;
    uint16_t period;
    uint32_t rxCount;
    uint32_t expectedCount;
};

/* Event 12. */
struct kvt_PtpEventSquelchS {
    uint32_t clockHandle;
    void *hwContext;
    uint32_t squelch; /* 1 output clocks enabled, 0 squelched */
};

/* Event 13. */
struct kvt_PtpEventMsgIntervalS {
    uint32_t streamHandle;
    void *streamExtData;
    uint32_t messageType;
    int8_t prevLogInterval;
    int8_t newLogInterval;
};

/* Event 14. */
struct kvt_PtpEventParentDsS {
    uint32_t clockHandle;
    kvt_PtpClockIdentityT clockIdentity;
    void *hwContext;
    kvt_PtpParentDS parentDS;
};

/* Event 15. direction: 0 our receive request granted, 1 we granted. */
struct kvt_PtpEventUnicastGrantS {
    uint32_t streamHandle;
    void *streamExtData;
    uint32_t messageType;
    uint32_t direction;
    int8_t logInterMessagePeriod;
    uint32_t durationField;
    uint32_t renewal;
};

/* Event 16. */
struct kvt_PtpEventContractExpiredS {
    uint32_t streamHandle;
    void *streamExtData;
    uint32_t messageType;
    uint32_t direction; /* 0 receive, 1 transmit */
};

/* Event 17. */
struct kvt_PtpEventMultiplePeerRespS {
    uint32_t streamHandle;
    void *streamExtData;
    kvt_PtpPortIdentityS portIdentity; /* the receiving port */
    void *portExtData;
    kvt_TimeStampS rxTs;
    uint16_t sequenceId;
    kvt_PtpPortIdentityS requestingPortIdentity;
    kvt_PtpPortIdentityS sourcePortIdentity;
};

/* Event 18. */
struct kvt_PtpEventTlvS {
    uint32_t clockHandle;
    uint32_t portHandle;
    uint32_t streamHandle;
    kvt_PtpPortIdentityS portIdentity;
    void *hwContext;
    void *portExtData;
    kvt_PtpV2MsgS msg;
    uint16_t tlvLength; /* lengthField + 4 */
    const uint8_t *tlv;
};

/* Event 26: the management form. */
struct kvt_PtpEventMgmtTlvS {
    uint32_t clockHandle;
    uint32_t portHandle;
    uint32_t streamHandle; /* -1 when none */
    kvt_PtpPortIdentityS portIdentity;
    uint16_t managementId;
    kvt_PtpV2MsgS msg;
    uint16_t tlvLength;
    const uint8_t *tlv;
};

/* Events 19 and 20. */
struct kvt_PtpEventTimePropertiesS {
    uint32_t clockHandle;
    kvt_PtpTimePropertiesDS configTimeProperties;
    kvt_PtpTimePropertiesDS currentTimeProperties;
    union {
        struct {
            uint32_t leap59;
            uint32_t leap61;
        } leap; /* event 19 */
        struct {
            uint16_t currentUtcOffset;
            uint32_t currentUtcOffsetValid;
        } utc; /* event 20 */
    } previous;
    kvt_TimeStampS clockTime;
    void *hwContext;
};

/* Event 21. */
struct kvt_PtpEventMaxStepsRemovedS {
    uint32_t clockHandle;
    kvt_PtpV2MsgS announce;
    kvt_PtpPortIdentityS portIdentity;
    uint16_t maxStepsRemoved;
    void *hwContext;
};

/* Event 24. */
struct kvt_PtpEventPortFaultS {
    uint32_t portHandle;
    void *portExtData;
    uint32_t faultType;
    uint32_t status;
};

/* Event 25. */
struct kvt_PtpEventStreamDisqualifiedS {
    uint32_t streamHandle;
    uint32_t clockHandle;
};

/* Event 28: 802.1AS Follow_Up information. */
struct kvt_Ptp802p1FollowUpInfoS {
    int32_t cumulativeScaledRateOffset;
    uint16_t gmTimeBaseIndicator;
    uint32_t lastGmPhaseChange[3]; /* most significant word first */
    int32_t scaledLastGmFreqChange;
};
struct kvt_PtpEventFollowUpInfoS {
    uint32_t streamHandle; /* the best stream, -1 when the clock's own data is used */
    kvt_PtpClockIdentityT grandmasterIdentity; /* the parent's grandmaster; zero with the own data */
    kvt_Ptp802p1FollowUpInfoS previous;
    kvt_Ptp802p1FollowUpInfoS current;
};

/* Port fault types 0..9 and their texts. */
enum : uint32_t {
    KVT_PTP_PORT_FAULT_TX_FOLLOW_UP = 0,
    KVT_PTP_PORT_FAULT_TX_SYNC = 1,
    KVT_PTP_PORT_FAULT_TX_ANNOUNCE = 2,
    KVT_PTP_PORT_FAULT_TX_DELAY_REQ = 3,
    KVT_PTP_PORT_FAULT_TX_DELAY_RESP = 4,
    KVT_PTP_PORT_FAULT_TX_PDELAY_REQ = 5,
    KVT_PTP_PORT_FAULT_TX_PDELAY_RESP = 6,
    KVT_PTP_PORT_FAULT_TX_SIGNALING = 7,
    KVT_PTP_PORT_FAULT_TX_MANAGEMENT = 8,
    KVT_PTP_PORT_FAULT_USER = 9,
    KVT_PTP_PORT_FAULT_TYPE_MAX = 9,
};
/* The text of a fault type; NULL above 9. */
const char *kvt_PtpPortFaultTypeToStr(uint32_t faultType);

/* ---- Hardware commands ------------------------------------------------------------------ */
enum : kvt_PtpHwCmdE {
    KVT_PTP_HW_CMD_CLOCK_TIME_GET = 0,
    KVT_PTP_HW_CMD_CLOCK_TIME_SET = 1,
    KVT_PTP_HW_CMD_PHYSICAL_ADDR_GET = 2,
    KVT_PTP_HW_CMD_LOCK_STATUS_GET = 3,
    KVT_PTP_HW_CMD_CLOCK_STABILITY_GET = 4,
    KVT_PTP_HW_CMD_TIMESET_STATUS_GET = 5,
    KVT_PTP_HW_CMD_PLL_PERF_DATA_GET = 6,
    KVT_PTP_HW_CMD_NUM = 7,
};

/* purpose of CLOCK_TIME_GET. */
enum : uint32_t { KVT_PTP_TIME_GET_ORIGIN_TS = 0, KVT_PTP_TIME_GET_OTHER = 1 };

struct kvt_PtpHwCmdTimeGetS {
    uint32_t clockHandle;
    uint32_t twoStepFlag;
    uint32_t purpose;
    void *hwContext;
    kvt_TimeStampS time; /* out */
};

struct kvt_PtpHwCmdTimeSetS {
    uint32_t clockHandle;
    void *hwContext;
    kvt_TimeStampS time;
};

constexpr uint32_t KVT_PTP_PHYS_PROTOCOL_LEN = 32;
constexpr uint32_t KVT_PTP_PHYS_ADDRESS_LEN = 16;
struct kvt_PtpHwCmdPhysAddrS {
    uint32_t portHandle;
    void *portExtData;
    char physicalLayerProtocol[KVT_PTP_PHYS_PROTOCOL_LEN]; /* out */
    uint16_t physicalAddressLength;                        /* out */
    uint8_t physicalAddress[KVT_PTP_PHYS_ADDRESS_LEN];     /* out */
};

struct kvt_PtpHwCmdLockStatusS {
    uint32_t clockHandle;
    void *hwContext;
    uint32_t phaseLockRequired; /* 1 for profiles 3, 4 and 5 */
    uint32_t profile;
    uint32_t lockStatus; /* out, nonzero = locked */
};

struct kvt_PtpHwCmdStabilityS {
    uint32_t clockHandle;
    void *hwContext;
    uint32_t serverStability; /* out */
    uint32_t phaseStability;  /* out */
};

struct kvt_PtpHwCmdTimeSetStatusS {
    uint32_t clockHandle;
    void *hwContext;
    uint32_t status; /* out, nonzero = the time has been set */
};

struct kvt_PtpPllPerfDataS {
    uint32_t pllMode;
    uint32_t hwState;
    uint32_t swState;
    uint32_t hldQual;
    uint32_t hldSpec;
    uint32_t syncETrace;
    uint32_t settlingTimeActive;
};

struct kvt_PtpHwCmdPllPerfS {
    uint32_t clockHandle;
    void *hwContext;
    kvt_PtpPllPerfDataS perf; /* out */
};

/* Wrappers: KVT_NOT_INITIALISED without a command function, KVT_HW_CMD_FAILED
 * (out values untouched) when it fails, else KVT_OK with the out values;
 * KVT_INVALID_POINTER for a NULL object or out pointer. */
kvt_StatusE kvt_PtpClockTimeGet(kvt_PtpClockS *clock, uint32_t purpose, kvt_TimeStampS *pTime);
kvt_StatusE kvt_PtpClockTimeSet(kvt_PtpClockS *clock, const kvt_TimeStampS *pTime);
/* protocol: at least 32 bytes (at most 31 characters and a terminator);
 * address: 16 bytes. */
kvt_StatusE kvt_PtpPortPhysicalAddrGet(kvt_PtpPortS *port, char *protocol, uint16_t *length, uint8_t *address);
kvt_StatusE kvt_PtpClockLockStatusGet(kvt_PtpClockS *clock, uint32_t *pStatus);
kvt_StatusE kvt_PtpClockStabilityStatusGet(kvt_PtpClockS *clock, uint32_t *pOut1, uint32_t *pOut2);
kvt_StatusE kvt_PtpClockTimeSetStatusGet(kvt_PtpClockS *clock, uint32_t *pStatus);
kvt_StatusE kvt_PtpClockPerformanceGet(kvt_PtpClockS *clock, kvt_PtpPllPerfDataS *pPerf);

/* ---- Transmit -------------------------------------------------------------------------- */
enum : uint32_t { KVT_PTP_MSG_CLASS_EVENT = 0, KVT_PTP_MSG_CLASS_GENERAL = 1 };

struct kvt_PtpTxInfoS {
    uint32_t portHandle;
    uint32_t streamHandle; /* -1 for a message of the port */
    void *hwContext;
    void *portExtData;
    void *streamExtData; /* NULL without a stream */
    kvt_PtpPortAddressS localAddr;
    kvt_PtpPortAddressS destAddr;
    uint32_t msgClass; /* 0 event, 1 general */
    uint32_t messageType;
    uint16_t sequenceId; /* from the packed header */
    uint16_t flagField;  /* header bytes 6-7 in host order */
};

/* The port's transmit function: sends length bytes of buffer; KVT_OK or a
 * failure status. KVT_PTP_TX_BUSY says the message was not sent because the
 * socket could not take it for now (its send buffer full): a transient loss
 * the engine counts and drops; any other failure status is a real one. */
typedef kvt_StatusE (*kvt_PtpTxFnT)(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS *txInfo);

/* A transmit function's status for a message dropped because the socket
 * had no room for it at the moment (a send that would have waited). */
constexpr kvt_StatusE KVT_PTP_TX_BUSY = KVT_MSGQ_SEND_FAILED;

/* Bytes kvt_PtpTransmitMsg appends for a UDP/IPv6 destination (the message
 * is then copied into a buffer of the transmit path first). */
constexpr uint16_t KVT_PTP_TX_TRAILER_LEN = 2;
constexpr uint16_t KVT_PTP_TX_MAX_LEN = 1500;

/* Sends a packed message through the port's transmit function: 0 when
 * handled (sent, failed to send, or messaging disabled; a KVT_PTP_TX_BUSY
 * of the transmit function is counted in the port's txDropped), 1 when the port is
 * NULL or has no transmit function. A NULL buffer or a length below the
 * 34-byte header or above 1500 (a message that could not be packed) is
 * traced and not sent (0: the port is not at fault). stream and dest may be
 * NULL (dest NULL: the stream's far end). */
uint32_t kvt_PtpTransmitMsg(const uint8_t *buffer, uint16_t length, uint32_t msgClass, kvt_PtpPortS *port,
                            const kvt_PtpPortAddressS *dest, kvt_PtpStreamS *stream, uint32_t messageType);

/* ---- Event senders -------------------------------------------------------------------------
 * Each builds its record and calls the clock's event callback; nothing
 * without a callback (or without the objects it needs). */

/* Calls the clock's callback with a record built by the caller. */
void kvt_PtpEventSend(kvt_PtpClockS *clock, kvt_PtpEventE eventId, void *record);

void kvt_PtpEventUnicastRequest(kvt_PtpClockS *clock, uint32_t handle, uint32_t messageType, uint32_t errorType);
void kvt_PtpEventClockCreate(kvt_PtpClockS *clock);
/* Event 27 (kvt_PtpPortEventS of the port module). */
void kvt_PtpEventPortCreate(kvt_PtpPortS *port);
/* Event 5 (kvt_PtpEventStreamCreateS of the stream module): answer is the
 * writable copy of the stream's configuration handed to the application;
 * creatorData 8 bytes or NULL. */
void kvt_PtpEventStreamConfig(kvt_PtpStreamS *stream, const uint8_t *creatorData, kvt_PtpStreamCreateS *answer);
/* Event 3 is sent after the clock is gone: from the values kept at delete. */
void kvt_PtpEventClockDelete(kvt_PtpEventFnT callback, kvt_PtpClockHandleT clockHandle, void *hwContext);
void kvt_PtpEventStreamStateChange(kvt_PtpStreamS *stream, uint32_t newState);
void kvt_PtpEventStreamKeepAlive(kvt_PtpStreamS *stream);
void kvt_PtpEventStreamDisqualified(kvt_PtpStreamS *stream);
void kvt_PtpEventClockBmcaUpdate(kvt_PtpClockS *clock, uint32_t force);
void kvt_PtpEventServoData(kvt_PtpStreamS *stream, kvt_PtpEventServoDataS *servo);
void kvt_PtpEventRxMsgRateTooLow(kvt_PtpStreamS *stream, uint32_t messageType, uint32_t rxCount,
                                 uint32_t expectedCount);
void kvt_PtpEventSquelch(kvt_PtpClockS *clock, uint32_t squelch);
void kvt_PtpEventMsgIntervalChange(kvt_PtpStreamS *stream, uint32_t messageType, int8_t prevLogInterval,
                                   int8_t newLogInterval);
void kvt_PtpEventParentDsChange(kvt_PtpClockS *clock, const kvt_PtpParentDS *parentDS);
void kvt_PtpEventUnicastGrant(kvt_PtpStreamS *stream, uint32_t messageType, uint32_t direction,
                              int8_t logInterMessagePeriod, uint32_t durationField, uint32_t renewal);
void kvt_PtpEventUnicastContractExpired(kvt_PtpStreamS *stream, uint32_t messageType, uint32_t direction);
void kvt_PtpEventPdelayResp(kvt_PtpStreamS *stream, const kvt_TimeStampS *rxTs, uint16_t sequenceId,
                            const kvt_PtpPortIdentityS *requestingPortIdentity,
                            const kvt_PtpPortIdentityS *sourcePortIdentity);
void kvt_PtpEventTlvReceived(kvt_PtpPortS *port, kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *msg,
                             const uint8_t *tlv, uint16_t tlvLength);
void kvt_PtpEventTimePropertiesChange(kvt_PtpClockS *clock, const kvt_PtpTimePropertiesDS *current,
                                      uint32_t prevLeap59, uint32_t prevLeap61);
void kvt_PtpEventUtcOffsetChange(kvt_PtpClockS *clock, const kvt_PtpTimePropertiesDS *current,
                                 uint16_t prevCurrentUtcOffset, uint32_t prevCurrentUtcOffsetValid);
void kvt_PtpEventAnnounceReceived(kvt_PtpPortS *port, const kvt_PtpV2MsgS *announce);
void kvt_PtpEventMgmtTlvReceived(kvt_PtpPortS *port, kvt_PtpStreamS *stream, uint16_t managementId,
                                 const kvt_PtpV2MsgS *msg, const uint8_t *tlv, uint16_t tlvLength);
void kvt_PtpEventFollowUpInfoChange(kvt_PtpClockS *clock, uint32_t streamHandle,
                                    const kvt_Ptp802p1FollowUpInfoS *previous, const kvt_Ptp802p1FollowUpInfoS *current);

/* Records a port fault and sends event 24; a NULL port does nothing. */
void kvt_PtpPortFaultSet(kvt_StatusE status, uint32_t faultType, kvt_PtpPortS *port);

/* A send of the port failed with status. The message is counted as dropped
 * (port txDropped) and the port stays up when the send went to one unicast
 * peer (a unicast stream, or an answer to the sender of a message: a peer
 * that cannot be reached, its datagrams filling the send buffer, must not
 * take the port from every other peer), or when status is KVT_PTP_TX_BUSY
 * (the socket had no room for now). true when dropped so. */
bool kvt_PtpPortTxDrop(kvt_StatusE status, kvt_PtpPortS *port, bool unicastPeer);

/* A send of the port failed: a drop as kvt_PtpPortTxDrop, any other failure
 * faults the port (kvt_PtpPortFaultSet, state FAULTY). true when faulted. */
bool kvt_PtpPortTxFailed(kvt_StatusE status, uint32_t faultType, kvt_PtpPortS *port, bool unicastPeer);

/* Runs a best-master update event even when the clock's update setting is 3
 * (events off). */
kvt_StatusE kvt_PtpClockForceBmcaUpdateEvent(kvt_PtpClockHandleT clockHandle);

#endif
