/* IEEE 802.1AS (gPTP) time transport over peer-to-peer links: row 8 of the
 * profile table.
 *
 * Beyond the usual hooks (defaults, information record, BMCA data, the
 * Follow_Up information and message interval request TLVs, displays) the
 * module keeps what the engine asks of it through kvt_Ptp802p1Ops: the
 * neighbour rate ratio and propagation delay of each peer-delay exchange,
 * the packet-timing-signal-fail flags of lost Follow_Up and lost peer-delay
 * responses, the clock's Follow_Up information and the time transport of
 * a time-aware relay (a Sync received upstream is passed on downstream
 * with the residence time and link delay in its Follow_Up's correction).
 *
 * Rate offsets: a scaled rate offset is (rate ratio - 1) x 2^41 as a signed
 * 32-bit value: one part per billion counts as 2199. Offsets beyond plus or
 * minus 976572 ppb are out of range; they are carried as 0x7FFFFFFF (too
 * high) or 0x80000000 (too low) and read back as plus or minus 976573 ppb.
 *
 * All data of the module lives in tables by clock, port and stream handle
 * and is touched with the clock mutex held. */
#ifndef KVT_PTP_802P1_H
#define KVT_PTP_802P1_H

#include <cstdint>

#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

constexpr int32_t KVT_PTP_802P1_SCALED_PER_PPB = 2199;
constexpr int32_t KVT_PTP_802P1_PPB_LIMIT = 976572;
constexpr int32_t KVT_PTP_802P1_SCALED_TOO_HIGH = 0x7FFFFFFF;
constexpr int32_t KVT_PTP_802P1_SCALED_TOO_LOW = static_cast<int32_t>(0x80000000u);

/* ppb -> scaled rate offset; valid (may be NULL) is TRUE within the limit. */
int32_t kvt_Ptp802p1PpbToScaledRateOffset(int32_t ppb, kvt_BooleanE *valid);
/* scaled rate offset -> ppb, clamped to plus or minus 976573; valid (may
 * be NULL) is TRUE within plus or minus 976572. */
int32_t kvt_Ptp802p1ScaledRateOffsetToPpb(int32_t scaledRateOffset, kvt_BooleanE *valid);

/* ---- Records ------------------------------------------------------------------------------------ */

/* Message interval request: log2 seconds; -128 no change, 126 back to the
 * initial value, 127 stop sending. flags bit 0 computeNeighborRateRatio,
 * bit 1 computeNeighborPropDelay. */
constexpr int8_t KVT_PTP_802P1_MIR_NO_CHANGE = -128;
constexpr int8_t KVT_PTP_802P1_MIR_INITIAL = 126;
constexpr int8_t KVT_PTP_802P1_MIR_STOP = 127;
constexpr uint8_t KVT_PTP_802P1_MIR_FLAG_RATE_RATIO = 0x01;
constexpr uint8_t KVT_PTP_802P1_MIR_FLAG_PROP_DELAY = 0x02;
struct kvt_Ptp802p1MsgIntvlReqS {
    int8_t linkDelayInterval;
    int8_t timeSyncInterval;
    int8_t announceInterval;
    uint8_t flags;
    uint16_t reserved;
};

/* The clock create record's profile block. */
struct kvt_Ptp802p1ClockSettingsS {
    kvt_BooleanE gmCapable; /* TRUE */
};
static_assert(sizeof(kvt_Ptp802p1ClockSettingsS) <= KVT_PTP_CLOCK_PROFILE_DATA_SIZE, "clock block");

/* The port create record's profile block. */
struct kvt_Ptp802p1PortSettingsS {
    uint32_t neighborPropDelayThresh; /* ns, 0xFFFFFFFF */
    uint8_t allowedLostResponses;     /* 3 */
};
static_assert(sizeof(kvt_Ptp802p1PortSettingsS) <= KVT_PTP_PORT_PROFILE_DATA_SIZE, "port block");

/* Upstream Sync data a relay passes on. */
struct kvt_Ptp802p1TimeTransportS {
    kvt_BooleanE valid;
    kvt_TimeStampS preciseOriginTimestamp;
    kvt_TimeIntervalT correctionField;
    kvt_TimeStampS rxTs; /* local receive time of the Sync */
    uint16_t sequenceId;
};

struct kvt_Ptp802p1ClockDataS {
    kvt_Ptp802p1FollowUpInfoS local;  /* used while the clock is its own source */
    kvt_Ptp802p1FollowUpInfoS egress; /* carried by every Follow_Up sent */
    kvt_Ptp802p1FollowUpInfoS source; /* what egress was last made from ("ingress") */
    kvt_BooleanE sourceValid;
    kvt_BooleanE syntonizedPll;
    kvt_Ptp802p1TimeTransportS timeTransport;
};

struct kvt_Ptp802p1RateRatioS {
    int32_t offsetPpb;
    int32_t scaledRateOffset;
    kvt_BooleanE rateRatioValid;
    uint16_t sequenceIdN; /* the latest Pdelay_Resp used */
    uint16_t sequenceId0; /* the earlier one */
    kvt_TimeStampS numerator;   /* T3n - T3_0 */
    kvt_TimeStampS denominator; /* T4n - T4_0 */
};
struct kvt_Ptp802p1PropDelayS {
    kvt_BooleanE propDelayValid;
    int32_t neighborPropDelay; /* ns, responder's time base */
    int32_t localPropDelay;    /* ns, local time base */
    uint16_t sequenceId;
};
struct kvt_Ptp802p1PortDataS {
    uint32_t lostResponses;
    kvt_Ptp802p1RateRatioS rateRatio;
    kvt_Ptp802p1PropDelayS propDelay;
};

struct kvt_Ptp802p1StreamDataS {
    kvt_BooleanE computeNeighborRateRatio;
    kvt_BooleanE computeNeighborPropDelay;
    int8_t initialLogMinPdelayReqInterval;
    int8_t initialLogSyncInterval;
    int8_t initialLogAnnounceInterval;
    kvt_Ptp802p1MsgIntvlReqS lastSent;
    uint32_t txCount;
    kvt_Ptp802p1MsgIntvlReqS egressTotal;
    kvt_Ptp802p1MsgIntvlReqS ingressTotal;
    uint32_t rxCount;
    kvt_Ptp802p1FollowUpInfoS rxFollowUpInfo;
    uint32_t followUpLost;
    kvt_Ptp802p1TimeTransportS timeTransport;
};

/* The module's data of an object (NULL for NULL, a handle out of range or
 * a clock of another profile). Clock mutex held. */
kvt_Ptp802p1ClockDataS *kvt_Ptp802p1ClockData(const kvt_PtpClockS *clock);
kvt_Ptp802p1PortDataS *kvt_Ptp802p1PortData(const kvt_PtpPortS *port);
kvt_Ptp802p1StreamDataS *kvt_Ptp802p1StreamData(const kvt_PtpStreamS *stream);
kvt_Ptp802p1ClockSettingsS *kvt_Ptp802p1Settings(kvt_PtpClockCreateS *record);
kvt_Ptp802p1PortSettingsS *kvt_Ptp802p1PortSettings(kvt_PtpPortCreateS *record);

/* ---- TLVs ---------------------------------------------------------------------------------------- */
constexpr uint16_t KVT_PTP_802P1_FUI_TLV_LEN = 32;
constexpr uint16_t KVT_PTP_802P1_FUI_LENGTH_FIELD = 28;
constexpr uint16_t KVT_PTP_802P1_MIR_TLV_LEN = 16;
constexpr uint16_t KVT_PTP_802P1_MIR_LENGTH_FIELD = 12;
/* Whole TLVs (header included) into buf of bufLen bytes: the bytes
 * written, 0 when the buffer is short or a pointer NULL. */
uint16_t kvt_Ptp802p1FollowUpInfoTlvWrite(const kvt_Ptp802p1FollowUpInfoS *info, uint8_t *buf, uint16_t bufLen);
uint16_t kvt_Ptp802p1MsgIntvlReqTlvWrite(const kvt_Ptp802p1MsgIntvlReqS *req, uint8_t *buf, uint16_t bufLen);
/* Bodies (after the 10 bytes of header, organisation id and subtype) to
 * records; FALSE when len is short or a pointer NULL. */
kvt_BooleanE kvt_Ptp802p1FollowUpInfoBodyRead(const uint8_t *body, uint16_t len, kvt_Ptp802p1FollowUpInfoS *info);
kvt_BooleanE kvt_Ptp802p1MsgIntvlReqBodyRead(const uint8_t *body, uint16_t len, kvt_Ptp802p1MsgIntvlReqS *req);

/* ---- Hooks of row 8 ------------------------------------------------------------------------------------ */
kvt_StatusE kvt_Ptp802p1ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_Ptp802p1ClockStructInit(kvt_PtpClockCreateS *pClockInitS);
kvt_StatusE kvt_Ptp802p1PortStructInit(kvt_PtpPortCreateS *pPortInitS);
kvt_StatusE kvt_Ptp802p1StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS);
kvt_StatusE kvt_Ptp802p1ClockPostCreate(kvt_PtpClockS *pClock);
kvt_StatusE kvt_Ptp802p1PortPostCreate(kvt_PtpPortS *pPort);
kvt_StatusE kvt_Ptp802p1StreamPostCreate(kvt_PtpStreamS *pStream);
kvt_StatusE kvt_Ptp802p1BmcaDataAdd(kvt_PtpBmcaCandidateS *pCandidate, void *pProfileData);
/* The Follow_Up information TLV behind every Follow_Up and the message
 * interval request TLV behind every Signaling message of an 802.1AS
 * clock; bytes appended (pTlvBuf must have room for the TLV). */
uint32_t kvt_Ptp802p1TlvAppend(kvt_PtpStreamS *pStream, uint32_t messageType, kvt_PtpV2MsgS *pMsg, uint8_t *pTlvBuf);
kvt_StatusE kvt_Ptp802p1ClockShow(kvt_PtpClockS *pClock);
kvt_StatusE kvt_Ptp802p1PortShow(kvt_PtpPortS *pPort);
kvt_StatusE kvt_Ptp802p1StreamShow(kvt_PtpStreamS *pStream);
kvt_PtpProfileDefS kvt_Ptp802p1ProfileRow(void);

/* The clock's handler of organisation 00-80-C2 TLVs; always 0. */
uint16_t kvt_Ptp802p1TlvHandle(uint32_t streamHandle, const kvt_PtpV2MsgS *rxMsg, const uint8_t *tlv,
                               uint8_t *response, uint16_t responseCapacity);

/* ---- What the engine calls (kvt_Ptp802p1Ops) ------------------------------------------------------------ */
void kvt_Ptp802p1StreamPtsfMaskInit(kvt_PtpStreamHandleT streamHandle);
kvt_StatusE kvt_Ptp802p1ComputePdelayRateRatio(kvt_PtpStreamS *stream);
kvt_StatusE kvt_Ptp802p1ComputeNeighborPropDelay(kvt_PtpStreamS *stream);
kvt_StatusE kvt_Ptp802p1ComputeNeighborPropDelayGm(kvt_PtpStreamS *stream, kvt_TimeIntervalT *delay);
kvt_StatusE kvt_Ptp802p1PtsfEvaluate(kvt_PtpStreamS *stream, uint32_t messageType, uint16_t sequenceId);
kvt_StatusE kvt_Ptp802p1FollowUpInfoTlvPack(kvt_PtpStreamS *stream, uint16_t sequenceId, kvt_TimeStampS *origin,
                                            kvt_U64S *correctionField);
kvt_StatusE kvt_Ptp802p1StreamTimeTransportRx(kvt_PtpStreamS *stream, const kvt_TimeStampS *origin,
                                              const kvt_TimeStampS *rxTs, const kvt_TimeIntervalT *correction,
                                              uint16_t sequenceId);
kvt_StatusE kvt_Ptp802p1ClockTimeTransportUpdate(kvt_PtpClockS *clock);
kvt_BooleanE kvt_Ptp802p1TimeTransportCheck(kvt_PtpStreamS *stream, const char **reason);
kvt_StatusE kvt_Ptp802p1FollowUpInfoTlvUpdateClock(kvt_PtpClockS *clock);
void kvt_Ptp802p1StreamInvalidatePeerData(kvt_PtpStreamS *stream);

/* Binds row 8 and the engine's 802.1AS operations (profile layer start). */
void kvt_Ptp802p1Register(void);

/* ---- Application operations (a clock of profile 8, else KVT_INVALID_OPERATION; clock mutex) ---- */
kvt_StatusE kvt_PtpStream802p1MsgIntvlReqTlvSend(uint32_t streamHandle, const kvt_Ptp802p1MsgIntvlReqS *req);
kvt_StatusE kvt_Ptp802p1StreamMsgIntvlReqGet(uint32_t streamHandle, kvt_Ptp802p1MsgIntvlReqS *pMsgIntvlReqTlv,
                                             kvt_BooleanE egress);
kvt_StatusE kvt_Ptp802p1LocalFollowUpInfoSet(uint32_t clockHandle, const kvt_Ptp802p1FollowUpInfoS *pFollowupInfoTlv);
kvt_StatusE kvt_Ptp802p1LocalFollowUpInfoGet(uint32_t clockHandle, kvt_Ptp802p1FollowUpInfoS *pFollowupInfoTlv);
kvt_StatusE kvt_Ptp802p1EgressFollowUpInfoGet(uint32_t clockHandle, kvt_Ptp802p1FollowUpInfoS *pFollowupInfoTlv,
                                              int32_t *pSourceStream);
kvt_StatusE kvt_Ptp802p1StreamFollowUpInfoGet(uint32_t streamHandle, kvt_Ptp802p1FollowUpInfoS *pFollowupInfoTlv);

#endif
