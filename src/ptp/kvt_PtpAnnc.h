/* Announce reception: the checks that refuse an Announce, the stream's
 * picture of its far end, the feed of the foreign master table and the
 * Announce receipt timer. Runs in the clock task with the clock mutex held. */
#ifndef KVT_PTP_ANNC_H
#define KVT_PTP_ANNC_H

#include <cstdint>

#include "kvt_PtpMsg.h"
#include "kvt_PtpTypes.h"

struct kvt_PtpPortS;
struct kvt_PtpStreamS;
struct kvt_PtpTaskMsgS;

/* What the last used Announce told a stream about its far end. */
struct kvt_PtpAnncFarEndS {
    kvt_BooleanE valid;
    kvt_PtpPortIdentityS portIdentity;
    uint16_t stepsRemoved; /* the Announce's value + 1 */
    kvt_PtpClockIdentityT grandmasterIdentity;
    kvt_PtpClockQualityS grandmasterClockQuality;
    uint8_t grandmasterPriority1;
    uint8_t grandmasterPriority2;
    int16_t currentUtcOffset;
    uint32_t currentUtcOffsetValid;
    uint32_t leap59;
    uint32_t leap61;
    uint32_t timeTraceable;
    uint32_t frequencyTraceable;
    uint32_t ptpTimescale;
    uint32_t synchronizationUncertain;
    uint32_t timeSource;
};

/* The stream's far-end record (kept in the stream, so a new stream starts
 * without one); NULL for NULL. */
kvt_PtpAnncFarEndS *kvt_PtpAnncFarEndGet(kvt_PtpStreamS *stream);

/* The ANNOUNCE receive handler of the message-type table: messageLength
 * when the Announce was used, 0 when it was ignored. The TLVs after the
 * 64 bytes are read only within both messageLength and the received bytes. */
uint16_t kvt_PtpV2handleAnnounce(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream, kvt_PtpPortS *port);

/* Finds the first TLV of tlvType among the TLVs in tlvs[0..length): its
 * value and lengthField; FALSE when there is none or the TLVs before it
 * (or it) run past length. */
kvt_BooleanE kvt_PtpAnncTlvFind(const uint8_t *tlvs, uint32_t length, uint16_t tlvType, const uint8_t **pValue,
                                uint16_t *pValueLength);

#endif
