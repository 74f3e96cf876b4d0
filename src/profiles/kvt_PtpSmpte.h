/* SMPTE ST 2059-2 broadcast profile (row 13) and AES R16-2016
 * interoperability profile (row 14).
 *
 * Both give their defaults and message-interval limits and exchange the
 * SMPTE synchronization metadata TLV: while the clock is its own
 * grandmaster, every MASTER stream that appends it sends it once a second
 * in a Management message (COMMAND to all clocks, no management TLV);
 * streams that process it keep the last one received. The clock's
 * metadata is the profile block of its create record.
 *
 * The SMPTE operations answer KVT_NOT_ALLOWED for clocks and streams of
 * other profiles: their profile blocks are laid out another way. */
#ifndef KVT_PTP_SMPTE_H
#define KVT_PTP_SMPTE_H

#include <cstdint>

#include "kvt_PtpClock.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_PTP_SMPTE_OUI = 0x6897E8;
constexpr uint16_t KVT_PTP_SMPTE_SM_BODY_LEN = 42;
constexpr uint16_t KVT_PTP_SMPTE_SM_TLV_LEN = 52;
constexpr uint16_t KVT_PTP_SMPTE_SM_LENGTH_FIELD = 48;
constexpr uint16_t KVT_PTP_SMPTE_SM_SUBTYPE = 1;

/* A 48-bit seconds value. */
struct kvt_PtpSmpteTime48S {
    uint16_t hi;
    uint32_t lo;
};

/* Synchronization metadata. */
struct kvt_PtpSmpteSmS {
    uint32_t defaultSystemFrameRateNum;
    uint32_t defaultSystemFrameRateDen;
    uint8_t masterLockingStatus;
    uint8_t timeAddressFlags;
    int32_t currentLocalOffset;
    int32_t jumpSeconds;
    kvt_PtpSmpteTime48S timeOfNextJump;
    kvt_PtpSmpteTime48S timeOfNextJam;
    kvt_PtpSmpteTime48S timeOfPreviousJam;
    int32_t previousJamLocalOffset;
    uint8_t daylightSaving;
    uint8_t leapSecondJump;
};
static_assert(sizeof(kvt_PtpSmpteSmS) <= KVT_PTP_CLOCK_PROFILE_DATA_SIZE, "clock block");

kvt_PtpSmpteSmS *kvt_PtpSmpteClockSm(kvt_PtpClockCreateS *record);
const kvt_PtpSmpteSmS *kvt_PtpSmpteClockSm(const kvt_PtpClockCreateS *record);

/* ---- Hooks of rows 13 and 14 -------------------------------------------------------------- */
kvt_StatusE kvt_PtpSmpteProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_PtpAesR16ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_PtpSmpteClockStructInit(kvt_PtpClockCreateS *pClockInitS);
kvt_StatusE kvt_PtpAesR16ClockStructInit(kvt_PtpClockCreateS *pClockInitS);
kvt_StatusE kvt_PtpSmptePortStructInit(kvt_PtpPortCreateS *pPortInitS);
kvt_StatusE kvt_PtpAesR16PortStructInit(kvt_PtpPortCreateS *pPortInitS);
kvt_StatusE kvt_PtpSmpteStreamStructInit(kvt_PtpStreamCreateS *pStreamInitS);
kvt_StatusE kvt_PtpAesR16StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS);
kvt_StatusE kvt_PtpSmpteClockPostCreate(kvt_PtpClockS *pPtpClock);
kvt_StatusE kvt_PtpAesR16ClockPostCreate(kvt_PtpClockS *pPtpClock);
kvt_StatusE kvt_PtpSmpteMsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict);
kvt_StatusE kvt_PtpAesR16MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict);
/* The metadata TLV behind a Management message of a stream that appends
 * it: 52 bytes, 0 for other messages. */
uint32_t kvt_PtpSmpteTlvAppend(kvt_PtpStreamS *pStreamS, uint32_t messageType, kvt_PtpV2MsgS *pMsg,
                               uint8_t *pTlvBuf);
kvt_StatusE kvt_PtpSmpteClockShow(kvt_PtpClockS *pClockS);
kvt_StatusE kvt_PtpSmpteStreamShow(kvt_PtpStreamS *pStreamS);
kvt_StatusE kvt_PtpAesR16ClockShow(kvt_PtpClockS *pClockS);
kvt_StatusE kvt_PtpAesR16StreamShow(kvt_PtpStreamS *pStreamS);

kvt_PtpProfileDefS kvt_PtpSmpteProfileRow(kvt_PtpProfileE profile);
/* Binds rows 13 and 14 and the stream timers' once-a-second sending. */
void kvt_PtpSmpteRegister(void);

/* ---- TLV ---------------------------------------------------------------------------------- */
/* Registers kvt_PtpSmpteTlvHandle for (tlvType 3, organizationId 68-97-E8). */
kvt_StatusE kvt_PtpSmpteTlvHandlerRegister(kvt_PtpClockS *pPtpClock);
/* Receive side (clock task): a metadata TLV of subtype 1 and lengthField
 * 48 that lies within the message is kept as the stream's; anything else
 * is traced and changes nothing. Always 0. */
uint16_t kvt_PtpSmpteTlvHandle(uint32_t streamHandle, const kvt_PtpV2MsgS *msg, const uint8_t *tlv,
                               uint8_t *response, uint16_t responseCapacity);
/* Once a second per stream (clock task). */
void kvt_PtpSmpteSmTlvSendIfGm(kvt_PtpStreamS *stream);
/* The 42-byte body: 42, or 0 with a report for a NULL argument. */
uint16_t kvt_PtpSmpteSmTlvPack(const kvt_PtpSmpteSmS *metadata, uint8_t *out);
uint16_t kvt_PtpSmpteSmTlvUnpack(const uint8_t *body, kvt_PtpSmpteSmS *out);

/* ---- Application operations ------------------------------------------------------------------ */
kvt_StatusE kvt_PtpSmpteClockSmGet(uint32_t clockHandle, kvt_PtpSmpteSmS *clockProfileCfgS);
kvt_StatusE kvt_PtpSmpteClockSmSet(uint32_t clockHandle, const kvt_PtpSmpteSmS *clockProfileCfgS);
kvt_StatusE kvt_PtpSmpteStreamSmGet(uint32_t streamHandle, kvt_PtpSmpteSmS *syncMetaDataS);
/* Sends the metadata on the stream at once; the send status. */
kvt_StatusE kvt_PtpSmpteSmTlvSend(uint32_t streamHandle);

#endif
