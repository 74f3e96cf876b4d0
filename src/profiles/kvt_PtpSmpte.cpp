/* SMPTE ST 2059-2 and AES R16-2016 profiles. */
#include "kvt_PtpSmpte.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpMgmt.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfileIntervals.h"
#include "kvt_PtpShowOut.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpWire.h"
#include "kvt_Trace.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP;
constexpr kvt_TraceModIdT MOD_TLV = KVT_TRACE_MOD_PTP_TLV;
constexpr uint16_t TLV_ORGANIZATION_EXTENSION = 3;
// Bytes of a management message ahead of its TLVs. The receive handler subtracts this from
// messageLength to learn how much room the TLV has.
constexpr uint16_t MGMT_HEAD_LEN = 48;

constexpr kvt_PtpProfileInfoS INFO_SMPTE = {
    "SMPTE profile for synchronization in a professional broadcast environment", "Version 1.0",
    {0x68, 0x97, 0xE8, 0x00, 0x01, 0x00},
    "This profile is specified by Society of Motion Picture and Television Engineers (SMPTE)",
    "SMPTE standards may be obtained from SMPTE, https://www.smpte.org"};
constexpr kvt_PtpProfileInfoS INFO_AES_R16 = {
    "PTP profile for media applications", "Version 1.0", {0x00, 0x0B, 0x5E, 0x00, 0x01, 0x00},
    "This profile is specified by the AES Standards Committee.",
    "AES standards may be obtained from the Audio Engineering Society, https://www.aes.org/standards"};

// Both profiles send under this OUI, because their rows share one tlvAppend hook.
constexpr uint8_t SMPTE_OUI[3] = {0x68, 0x97, 0xE8};
// Most significant byte first, the order in which the receive handler puts the subtype together
// again: these bytes give 1.
constexpr uint8_t SM_SUBTYPE[3] = {0x00, 0x00, 0x01};

// Each profile has bounds of its own, so refusals under one do not use up the log lines of the
// other. They stand outside the tables because those are constant, while the rate state has to
// change.
kvt_PtpIntervalRatesS smpteRates;
kvt_PtpIntervalRatesS aesR16Rates;

// Value initialisation leaves checked false for the message types not named here, so their
// intervals pass unchanged. An Announce interval of 2 lies outside -3 to 1 and becomes 0 unless
// the check is strict.
constexpr kvt_PtpIntervalTableS SMPTE_INTERVALS = [] {
    kvt_PtpIntervalTableS t{};
    t.rule[KVT_PTP_V2_MSG_SYNC] = kvt_PtpIntervalRange(-7, -1, -3);
    t.rule[KVT_PTP_V2_MSG_DELAY_REQ] = kvt_PtpIntervalRange(-7, 4, -3);
    t.rule[KVT_PTP_V2_MSG_PDELAY_REQ] = kvt_PtpIntervalRange(-7, 4, -3);
    t.rule[KVT_PTP_V2_MSG_PDELAY_RESP] = kvt_PtpIntervalRange(-7, 4, -3);
    t.rule[KVT_PTP_V2_MSG_ANNOUNCE] = kvt_PtpIntervalRange(-3, 1, 0);
    t.errorText = "(ERROR) kvt_PtpSmpteMsgIntervalCheck: %s Interval = %d is invalid for SMPTE-2019 Profile.";
    t.warningText =
        "(WARNING) kvt_PtpSmpteMsgIntervalCheck: %s Interval = %d is invalid for SMPTE-2019 Profile. Defaulting to %d.";
    t.peerRates = &smpteRates;
    return t;
}();

constexpr kvt_PtpIntervalTableS AES_R16_INTERVALS = [] {
    kvt_PtpIntervalTableS t{};
    // Minimum and maximum are equal, so -1 (two Sync messages per second) is the one accepted
    // value; a check that is not strict turns any other into -1.
    t.rule[KVT_PTP_V2_MSG_SYNC] = kvt_PtpIntervalRange(-1, -1, -1);
    t.rule[KVT_PTP_V2_MSG_DELAY_REQ] = kvt_PtpIntervalRange(0, 4, 0);
    t.rule[KVT_PTP_V2_MSG_PDELAY_REQ] = kvt_PtpIntervalRange(0, 4, 0);
    t.rule[KVT_PTP_V2_MSG_PDELAY_RESP] = kvt_PtpIntervalRange(0, 4, 0);
    t.rule[KVT_PTP_V2_MSG_ANNOUNCE] = kvt_PtpIntervalRange(0, 1, 1);
    t.errorText = "(ERROR) kvt_PtpAesR16MsgIntervalCheck: %s Interval = %d is invalid for AES R16-2016 Profile.";
    t.warningText = "(WARNING) kvt_PtpAesR16MsgIntervalCheck: %s Interval = %d is invalid for AES R16-2016 Profile. "
                    "Defaulting to %d.";
    t.peerRates = &aesR16Rates;
    return t;
}();

/* The metadata last received, per stream handle (clock mutex). */
std::array<kvt_PtpSmpteSmS, KVT_PTP_MAX_STREAMS> rxSm{};

// Both profiles count, since they keep the same metadata structure in the clock record and share
// the TLV code. A null clock gives false, so callers need no test of their own.
bool isSmpte(const kvt_PtpClockS *clock)
{
    return clock != nullptr &&
           (clock->config.profile == KVT_PTP_PROFILE_SMPTE || clock->config.profile == KVT_PTP_PROFILE_AES_R16);
}

// Gives nullptr for a null stream and for a stream without a port, which lets callers fetch the
// clock first and test the pointers afterwards.
kvt_PtpClockS *clockOfStream(const kvt_PtpStreamS *s)
{
    return s != nullptr && s->port != nullptr ? s->port->clock : nullptr;
}

// Guards the application calls: the metadata lies in a block whose meaning depends on the profile,
// so it may be touched only after this returns KVT_OK. A null clock is refused too and is traced
// with KVT_PTP_PROFILE_NUM as its profile.
kvt_StatusE smpteOnly(const char *fn, const kvt_PtpClockS *clock)
{
    if (isSmpte(clock))
        return KVT_OK;
    const kvt_PtpProfileE p = clock != nullptr ? clock->config.profile : KVT_PTP_PROFILE_NUM;
    kvt_TraceAlways("%s: SMPTE profile not in use (%u)(%s).", kvt_W(fn), kvt_W(p), kvt_W(kvt_PtpProfileIdToStr(p)));
    return KVT_NOT_ALLOWED;
}

// The upper 16 bits go first, then the lower 32, six bytes in all. get48 must keep the same split,
// or times would not survive a round trip.
void put48(uint8_t *p, const kvt_PtpSmpteTime48S &t)
{
    kvt_PtpWirePut16(p, t.hi);
    kvt_PtpWirePut32(p + 2, t.lo);
}
kvt_PtpSmpteTime48S get48(const uint8_t *p) { return {kvt_PtpWireGet16(p), kvt_PtpWireGet32(p + 2)}; }

// The two profiles differ here in the domain number alone: 127 for SMPTE, 0 for AES R16. The
// metadata block is also reset to zero, so metadata has to be filled in after this call, not
// before.
kvt_StatusE clockStructInit(kvt_PtpClockCreateS *pClockInitS, uint8_t domainNumber)
{
    KVT_CHECK_POINTER(pClockInitS);
    kvt_PtpDefaultDS &ds = pClockInitS->defaultDS;
    ds.priority1 = 128;
    ds.priority2 = 128;
    ds.domainNumber = domainNumber;
    // Derived from the clock class already in the record, which therefore has to be set before
    // this function runs. Changing the class later does not update slaveOnly.
    ds.slaveOnly = ds.clockQuality.clockClass == KVT_PTP_CLOCK_CLASS_SLAVE_ONLY ? KVT_TRUE : KVT_FALSE;
    *kvt_PtpSmpteClockSm(pClockInitS) = kvt_PtpSmpteSmS{};
    return KVT_OK;
}

// Intervals as base-2 logarithms of seconds: -3 means 0.125 s, 0 means 1 s, 1 means 2 s. Callers
// fill the fields by position, so their order must not change.
struct StreamDefaults {
    int8_t announce, sync, delayReq, pdelayReq;
};

kvt_StatusE streamStructInit(kvt_PtpStreamCreateS *pStreamInitS, const StreamDefaults &d)
{
    KVT_CHECK_POINTER(pStreamInitS);
    pStreamInitS->logAnnounceInterval = d.announce;
    // Counted in announce intervals: 3 s with the SMPTE default of 0 (1 s each), 6 s with the AES
    // R16 default of 1 (2 s each).
    pStreamInitS->announceReceiptTimeout = 3;
    pStreamInitS->logSyncInterval = d.sync;
    pStreamInitS->logMinDelayReqInterval = d.delayReq;
    pStreamInitS->logMinPdelayReqInterval = d.pdelayReq;
    // kvt_PtpSmpteTlvAppend adds nothing unless this is KVT_TRUE, so without it the stream would
    // send no metadata.
    pStreamInitS->tlvAppend = KVT_TRUE;
    pStreamInitS->tlvProcess = KVT_TRUE;
    return KVT_OK;
}

void smShow(const kvt_PtpSmpteSmS *sm)
{
    // The lower half is padded to eight digits so that both halves read as one number: 0x1e and 1
    // print as 0x1e00000001. Without the padding the halves could not be told apart. The 48-bit
    // times below use the same form.
    kvt_PtpShowPrintf("             defaultSystemFrameRate: 0x%x%08x \n", sm->defaultSystemFrameRateNum,
           sm->defaultSystemFrameRateDen);
    kvt_PtpShowPrintf("             masterLockingStatus: 0x%x \n", static_cast<unsigned>(sm->masterLockingStatus));
    kvt_PtpShowPrintf("             timeAddressFlags: 0x%x \n", static_cast<unsigned>(sm->timeAddressFlags));
    kvt_PtpShowPrintf("             currentLocalOffset: %d \n", sm->currentLocalOffset);
    kvt_PtpShowPrintf("             jumpSeconds: %d \n", sm->jumpSeconds);
    kvt_PtpShowPrintf("             timeOfNextJump: 0x%x%08x \n", static_cast<unsigned>(sm->timeOfNextJump.hi),
           sm->timeOfNextJump.lo);
    kvt_PtpShowPrintf("             timeOfNextJam: 0x%x%08x \n", static_cast<unsigned>(sm->timeOfNextJam.hi), sm->timeOfNextJam.lo);
    kvt_PtpShowPrintf("             timeOfPreviousJam: 0x%x%08x \n", static_cast<unsigned>(sm->timeOfPreviousJam.hi),
           sm->timeOfPreviousJam.lo);
    kvt_PtpShowPrintf("             previousJamLocalOffset: %d \n", sm->previousJamLocalOffset);
    kvt_PtpShowPrintf("             daylightSaving: 0x%x \n", static_cast<unsigned>(sm->daylightSaving));
    kvt_PtpShowPrintf("             leapSecondJump: 0x%x \n", static_cast<unsigned>(sm->leapSecondJump));
}

// The callers pass the result of an OrNull helper, so a missing clock or stream arrives here as a
// null pointer and ends in an error before the title is printed.
kvt_StatusE show(const char *title, const kvt_PtpSmpteSmS *pTlvDataS)
{
    KVT_CHECK_POINTER(pTlvDataS);
    kvt_PtpShowPrintf("%s", title);
    kvt_PtpShowPrintf("------------------------------------------------------------\n");
    smShow(pTlvDataS);
    return KVT_OK;
}

const kvt_PtpSmpteSmS *clockSmOrNull(const kvt_PtpClockS *clock)
{
    return clock != nullptr ? kvt_PtpSmpteClockSm(&clock->config) : nullptr;
}
const kvt_PtpSmpteSmS *streamSmOrNull(const kvt_PtpStreamS *stream)
{
    // The handle is compared with the array size as well, because it is used directly as the index
    // into rxSm.
    return stream != nullptr && stream->handle < rxSm.size() ? &rxSm[stream->handle] : nullptr;
}

} // namespace

// Returns a view into the record's profileData, not a copy: writing through it changes the record
// itself. The bytes are metadata only while the record belongs to one of the two profiles handled
// here.
kvt_PtpSmpteSmS *kvt_PtpSmpteClockSm(kvt_PtpClockCreateS *record)
{
    return reinterpret_cast<kvt_PtpSmpteSmS *>(record->profileData.raw);
}
const kvt_PtpSmpteSmS *kvt_PtpSmpteClockSm(const kvt_PtpClockCreateS *record)
{
    return reinterpret_cast<const kvt_PtpSmpteSmS *>(record->profileData.raw);
}

/* ---- Body codec ---- */

uint16_t kvt_PtpSmpteSmTlvPack(const kvt_PtpSmpteSmS *metadata, uint8_t *out)
{
    // A return of 0 means that nothing was written. Otherwise out must have room for 42 bytes, as
    // the last field is stored at offset 41.
    if (metadata == nullptr || out == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return 0;
    }
    const kvt_PtpSmpteSmS &m = *metadata;
    // Fields are stored one by one at fixed offsets instead of copying the structure, whose
    // padding and byte order need not match the wire. Offsets here and in kvt_PtpSmpteSmTlvUnpack
    // must change together.
    kvt_PtpWirePut32(out, m.defaultSystemFrameRateNum);
    kvt_PtpWirePut32(out + 4, m.defaultSystemFrameRateDen);
    out[8] = m.masterLockingStatus;
    out[9] = m.timeAddressFlags;
    // The cast keeps the bit pattern of a negative offset: -3600 goes out as 0xFFFFF1F0, and the
    // signed cast in the unpack function turns it back into -3600.
    kvt_PtpWirePut32(out + 10, static_cast<uint32_t>(m.currentLocalOffset));
    kvt_PtpWirePut32(out + 14, static_cast<uint32_t>(m.jumpSeconds));
    put48(out + 18, m.timeOfNextJump);
    put48(out + 24, m.timeOfNextJam);
    put48(out + 30, m.timeOfPreviousJam);
    kvt_PtpWirePut32(out + 36, static_cast<uint32_t>(m.previousJamLocalOffset));
    out[40] = m.daylightSaving;
    out[41] = m.leapSecondJump;
    return KVT_PTP_SMPTE_SM_BODY_LEN;
}

uint16_t kvt_PtpSmpteSmTlvUnpack(const uint8_t *body, kvt_PtpSmpteSmS *out)
{
    if (body == nullptr || out == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return 0;
    }
    // Decoding goes into a local structure that is copied out as a whole at the end. The body
    // length is not known here; the caller must have made sure that 42 bytes can be read.
    kvt_PtpSmpteSmS m{};
    m.defaultSystemFrameRateNum = kvt_PtpWireGet32(body);
    m.defaultSystemFrameRateDen = kvt_PtpWireGet32(body + 4);
    m.masterLockingStatus = body[8];
    m.timeAddressFlags = body[9];
    m.currentLocalOffset = static_cast<int32_t>(kvt_PtpWireGet32(body + 10));
    m.jumpSeconds = static_cast<int32_t>(kvt_PtpWireGet32(body + 14));
    m.timeOfNextJump = get48(body + 18);
    m.timeOfNextJam = get48(body + 24);
    m.timeOfPreviousJam = get48(body + 30);
    m.previousJamLocalOffset = static_cast<int32_t>(kvt_PtpWireGet32(body + 36));
    m.daylightSaving = body[40];
    m.leapSecondJump = body[41];
    *out = m;
    return KVT_PTP_SMPTE_SM_BODY_LEN;
}

/* ---- Hooks ---- */

kvt_StatusE kvt_PtpSmpteProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo)
{
    // The caller receives a pointer to a constant that lives as long as the program, so there is
    // nothing to free.
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &INFO_SMPTE;
    return KVT_OK;
}
kvt_StatusE kvt_PtpAesR16ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo)
{
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &INFO_AES_R16;
    return KVT_OK;
}

kvt_StatusE kvt_PtpSmpteClockStructInit(kvt_PtpClockCreateS *pClockInitS) { return clockStructInit(pClockInitS, 127); }
kvt_StatusE kvt_PtpAesR16ClockStructInit(kvt_PtpClockCreateS *pClockInitS) { return clockStructInit(pClockInitS, 0); }

kvt_StatusE kvt_PtpSmptePortStructInit(kvt_PtpPortCreateS *pPortInitS)
{
    KVT_CHECK_POINTER(pPortInitS);
    // The one port field this profile sets; the others keep what the caller put there. AES R16
    // uses this function as well, so a change here affects both profiles.
    pPortInitS->delayMechanism = KVT_PTP_DELAY_MECHANISM_E2E;
    return KVT_OK;
}
kvt_StatusE kvt_PtpAesR16PortStructInit(kvt_PtpPortCreateS *pPortInitS) { return kvt_PtpSmptePortStructInit(pPortInitS); }

kvt_StatusE kvt_PtpSmpteStreamStructInit(kvt_PtpStreamCreateS *pStreamInitS)
{
    // In order announce, sync, delay request and peer delay request: one Announce per second and
    // eight of each other message. The values equal the defaults in SMPTE_INTERVALS and must stay
    // within its ranges to pass the interval check.
    return streamStructInit(pStreamInitS, {0, -3, -3, -3});
}
kvt_StatusE kvt_PtpAesR16StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS)
{
    // One Announce every two seconds, two Sync messages per second and one delay request per
    // second, the same values as the defaults in AES_R16_INTERVALS.
    return streamStructInit(pStreamInitS, {1, -1, 0, 0});
}

kvt_StatusE kvt_PtpSmpteTlvHandlerRegister(kvt_PtpClockS *pPtpClock)
{
    KVT_CHECK_POINTER(pPtpClock);
    const kvt_StatusE status = kvt_PtpTlvCustomRegistrySet(&pPtpClock->customTlv, TLV_ORGANIZATION_EXTENSION,
                                                           KVT_PTP_SMPTE_OUI, kvt_PtpSmpteTlvHandle);
    // A handler that is already registered counts as success, so calling this again for the same
    // clock does no harm. Other failures go back to the caller.
    return status == KVT_TABLE_ENTRY_DUPLICATE ? KVT_OK : status;
}

kvt_StatusE kvt_PtpSmpteClockPostCreate(kvt_PtpClockS *pPtpClock)
{
    /* A new clock starts without received metadata. */
    rxSm.fill(kvt_PtpSmpteSmS{});
    // The registry is a field of the clock, so the handler has to be entered again for every new
    // clock. A failure here becomes the result of the hook.
    return kvt_PtpSmpteTlvHandlerRegister(pPtpClock);
}
kvt_StatusE kvt_PtpAesR16ClockPostCreate(kvt_PtpClockS *pPtpClock) { return kvt_PtpSmpteClockPostCreate(pPtpClock); }

kvt_StatusE kvt_PtpSmpteMsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict)
{
    return kvt_PtpIntervalTableCheck(SMPTE_INTERVALS, messageType, log2MsgInterval, strict);
}
kvt_StatusE kvt_PtpAesR16MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict)
{
    return kvt_PtpIntervalTableCheck(AES_R16_INTERVALS, messageType, log2MsgInterval, strict);
}

// Returns the number of bytes written to pTlvBuf, with 0 meaning that no TLV was added. The buffer
// must hold the organization header plus the 42-byte body.
uint32_t kvt_PtpSmpteTlvAppend(kvt_PtpStreamS *pStreamS, uint32_t messageType, kvt_PtpV2MsgS *pMsg, uint8_t *pTlvBuf)
{
    kvt_PtpClockS *clock = clockOfStream(pStreamS);
    // A stream without a port also ends here. The trace does not show the clock, so three valid
    // pointers in that line point to a missing port or clock.
    if (pStreamS == nullptr || pMsg == nullptr || pTlvBuf == nullptr || clock == nullptr) {
        kvt_TraceLog(MOD_TLV, 1, "kvt_PtpSmpteTlvAppend: ERROR: NULL Pointer (%p, %p, %p)", kvt_W(pStreamS),
                     kvt_W(pMsg), kvt_W(pTlvBuf));
        return 0;
    }
    // Metadata travels in management messages, the kind started by kvt_PtpSmpteSmTlvSend and
    // kvt_PtpSmpteSmTlvSendIfGm; other message types pass without it.
    if (messageType != KVT_PTP_V2_MSG_MANAGEMENT || pStreamS->config.tlvAppend != KVT_TRUE || !isSmpte(clock))
        return 0;
    uint16_t len = kvt_PtpTlvOrganizationHeaderPack(SMPTE_OUI, SM_SUBTYPE, pTlvBuf);
    // The body comes from the clock's own configured metadata, not from rxSm, so what other nodes
    // sent is not passed on here.
    len = static_cast<uint16_t>(len + kvt_PtpSmpteSmTlvPack(kvt_PtpSmpteClockSm(&clock->config), pTlvBuf + len));
    // Set last because the total is known only now. The length field leaves out the type and
    // length fields themselves: a 10-byte header and a 42-byte body make 52, and 52 - 4 gives 48.
    kvt_PtpTlvLengthSet(static_cast<uint16_t>(len - KVT_PTP_TLV_HEADER_LEN), pTlvBuf);
    kvt_TraceLog(MOD_TLV, 3, "kvt_PtpSmpteTlvAppend: Appended TLV with size %lu", kvt_W(len));
    return len;
}

uint16_t kvt_PtpSmpteTlvHandle(uint32_t streamHandle, const kvt_PtpV2MsgS *msg, const uint8_t *tlv, uint8_t *response,
                               uint16_t responseCapacity)
{
    (void)responseCapacity;
    (void)response; /* nothing is answered */
    if (msg == nullptr || tlv == nullptr) {
        kvt_TraceLog(MOD, 1, "kvt_PtpSmpteTlvHandle: ERROR: NULL Pointer (%p, %p, %p)", kvt_W(msg), kvt_W(tlv),
                     kvt_W(response));
        return 0;
    }
    constexpr uint32_t ORG_MIN = KVT_PTP_TLV_ORG_HEADER_LEN;
    // The comparison keeps the unsigned subtraction from wrapping: a length of 44 gives 0 and not
    // a huge number. A 100-byte message leaves 52, just enough for the metadata TLV.
    const uint32_t room = msg->header.messageLength > MGMT_HEAD_LEN ? msg->header.messageLength - MGMT_HEAD_LEN : 0;
    // Has to come before the subtype is read, because those three bytes are the last ones of the
    // organization header.
    if (room < ORG_MIN) {
        kvt_TraceLog(MOD_TLV, 1,
                     "kvt_PtpSmpteTlvHandle: ERROR - TLV buffer on stream %u is too small for an ORG_EXT TLV (length: "
                     "%u, minimum: %u)",
                     kvt_W(streamHandle), kvt_W(room), kvt_W(ORG_MIN));
        return 0;
    }
    kvt_PtpStreamS *stream = nullptr;
    // An unknown stream is dropped without a trace. The handle is also held against the size of
    // rxSm, which it indexes further down.
    if (kvt_PtpStreamDataGet(streamHandle, &stream) != KVT_OK || stream == nullptr || streamHandle >= rxSm.size())
        return 0;
    // Bytes 7 to 9 form a 24-bit number, highest byte first: 00 00 01 gives 1. The OUI in front of
    // them is not compared, as the handler was registered for that OUI.
    const uint32_t subType = static_cast<uint32_t>(tlv[7]) << 16 | static_cast<uint32_t>(tlv[8]) << 8 | tlv[9];
    if (subType != KVT_PTP_SMPTE_SM_SUBTYPE) {
        kvt_TraceLog(MOD_TLV, 2, "kvt_PtpSmpteTlvHandle: Received TLV with unsupported type: %lu", kvt_W(subType));
        return 0;
    }
    const uint16_t lengthField = kvt_PtpWireGet16(tlv + 2);
    // The length must match exactly; a shorter or longer TLV is dropped and the metadata received
    // earlier stays in place.
    if (lengthField != KVT_PTP_SMPTE_SM_LENGTH_FIELD) {
        kvt_TraceLog(MOD_TLV, 1, "kvt_PtpSmpteTlvHandle: ERROR - TLV Length (expected %d: actual %d)",
                     kvt_W(KVT_PTP_SMPTE_SM_LENGTH_FIELD), kvt_W(lengthField));
        return 0;
    }
    /* The body is read only when the whole TLV lies within the message. */
    if (room < KVT_PTP_SMPTE_SM_TLV_LEN) {
        kvt_TraceLog(MOD_TLV, 1,
                     "kvt_PtpSmpteTlvHandle: ERROR - TLV buffer on stream %u is too small for the metadata TLV "
                     "(length: %u, minimum: %u)",
                     kvt_W(streamHandle), kvt_W(room), kvt_W(KVT_PTP_SMPTE_SM_TLV_LEN));
        return 0;
    }
    // Replaces the stream's earlier metadata as a whole; no history is kept.
    // kvt_PtpSmpteStreamSmGet and the stream show functions read it from here.
    kvt_PtpSmpteSmTlvUnpack(tlv + KVT_PTP_TLV_ORG_HEADER_LEN, &rxSm[streamHandle]);
    kvt_TraceLog(MOD_TLV, 3, "kvt_PtpSmpteTlvHandle: TLV decode completed for stream %lu:", kvt_W(streamHandle));
    return 0;
}

// Installed as a stream timer operation by kvt_PtpSmpteRegister. It sends nothing unless the clock
// is grandmaster and this stream is in master state, so nodes that follow another clock stay
// silent.
void kvt_PtpSmpteSmTlvSendIfGm(kvt_PtpStreamS *stream)
{
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (stream == nullptr || clock == nullptr) {
        kvt_TraceLog(MOD, 1, "kvt_PtpSmpteSmTlvSendIfGm: ERROR: NULL Pointer passed.");
        return;
    }
    if (kvt_PtpClockIsGrandmaster(clock) != KVT_TRUE || stream->state != KVT_PTP_STREAM_STATE_MASTER)
        return;
    const kvt_PtpPortS *port = stream->port;
    if (port->secondMcastStream == stream) /* the peer-delay stream of a peer-to-peer port */
        return;
    // A port identity of all ones is PTP's wildcard: the message addresses every port of every
    // clock instead of one receiver.
    kvt_PtpPortIdentityS all{};
    memset(all.clockIdentity, 0xFF, sizeof all.clockIdentity);
    all.portNumber = 0xFFFF;
    const kvt_StatusE status = kvt_PtpV2MgmtTlvInitiate(nullptr, stream, &all, KVT_PTP_MGMT_COMMAND, nullptr, 0);
    // The function has no return value, so a failed send can only be traced.
    if (status != KVT_OK)
        kvt_TraceLog(MOD, 1, "kvt_PtpSmpteSmTlvSendIfGm: ERROR sending of  management TLV failed with status %u",
                     kvt_W(status));
}

kvt_StatusE kvt_PtpSmpteClockShow(kvt_PtpClockS *pClockS)
{
    return show("\nSMPTE 2059-2 (Broadcast Profile): Clock Data\n", clockSmOrNull(pClockS));
}
// Shows the metadata last received on the stream, while the clock variant shows what this clock is
// configured to send. The two can differ.
kvt_StatusE kvt_PtpSmpteStreamShow(kvt_PtpStreamS *pStreamS)
{
    return show("\nSMPTE 2059-2 (Broadcast Profile): Stream Data\n", streamSmOrNull(pStreamS));
}
kvt_StatusE kvt_PtpAesR16ClockShow(kvt_PtpClockS *pClockS)
{
    return show("\nAES R16-2016 (Interop Profile Default, AES, SMPTE): Clock Data\n", clockSmOrNull(pClockS));
}
kvt_StatusE kvt_PtpAesR16StreamShow(kvt_PtpStreamS *pStreamS)
{
    return show("\nAES R16-2016 (Interop Profile Default, AES, SMPTE): Stream Data\n", streamSmOrNull(pStreamS));
}

kvt_PtpProfileDefS kvt_PtpSmpteProfileRow(kvt_PtpProfileE profile)
{
    // Any value other than KVT_PTP_PROFILE_AES_R16 yields the SMPTE row, so the caller has to pass
    // one of the two ids. Slots not assigned below stay null.
    const bool aes = profile == KVT_PTP_PROFILE_AES_R16;
    kvt_PtpProfileDefS row{};
    row.infoGet = aes ? kvt_PtpAesR16ProfileInfoGet : kvt_PtpSmpteProfileInfoGet;
    row.clockStructInit = aes ? kvt_PtpAesR16ClockStructInit : kvt_PtpSmpteClockStructInit;
    row.portStructInit = aes ? kvt_PtpAesR16PortStructInit : kvt_PtpSmptePortStructInit;
    row.streamStructInit = aes ? kvt_PtpAesR16StreamStructInit : kvt_PtpSmpteStreamStructInit;
    row.clockPostCreate = aes ? kvt_PtpAesR16ClockPostCreate : kvt_PtpSmpteClockPostCreate;
    row.msgIntervalCheck = aes ? kvt_PtpAesR16MsgIntervalCheck : kvt_PtpSmpteMsgIntervalCheck;
    row.tlvAppend = kvt_PtpSmpteTlvAppend;
    row.clockDataShow = aes ? kvt_PtpAesR16ClockShow : kvt_PtpSmpteClockShow;
    row.streamDataShow = aes ? kvt_PtpAesR16StreamShow : kvt_PtpSmpteStreamShow;
    return row;
}

void kvt_PtpSmpteRegister(void)
{
    for (kvt_PtpProfileE p : {KVT_PTP_PROFILE_SMPTE, KVT_PTP_PROFILE_AES_R16}) {
        const kvt_PtpProfileDefS row = kvt_PtpSmpteProfileRow(p);
        kvt_PtpProfileHooksSet(p, &row);
    }
    kvt_PtpStreamTimerOpsS ops{};
    // The current operations are read first and one is replaced, since the set call takes the
    // whole structure. Starting from an empty one would hand over null for operations that other
    // modules had installed.
    kvt_PtpStreamTimerOpsGet(&ops);
    ops.smpteTlvSendIfGm = kvt_PtpSmpteSmTlvSendIfGm;
    kvt_PtpStreamTimerOpsSet(&ops);
}

/* ---- Application operations ---- */

kvt_StatusE kvt_PtpSmpteClockSmGet(uint32_t clockHandle, kvt_PtpSmpteSmS *clockProfileCfgS)
{
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *c) -> kvt_StatusE {
        // The macro returns from the lambda and not from the outer function, so
        // kvt_PtpClockWithMutex regains control after an error too.
        KVT_CHECK_POINTER(clockProfileCfgS);
        const kvt_StatusE st = smpteOnly("kvt_PtpSmpteClockSmGet", c);
        if (st != KVT_OK)
            return st;
        *clockProfileCfgS = *kvt_PtpSmpteClockSm(&c->config);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpSmpteClockSmSet(uint32_t clockHandle, const kvt_PtpSmpteSmS *clockProfileCfgS)
{
    // The new values go into the clock's configuration, from which kvt_PtpSmpteTlvAppend builds
    // the next TLV. Nothing is sent by this call itself.
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *c) -> kvt_StatusE {
        KVT_CHECK_POINTER(clockProfileCfgS);
        /* Another profile keeps other settings in this block. */
        const kvt_StatusE st = smpteOnly("kvt_PtpSmpteClockSmSet", c);
        if (st != KVT_OK)
            return st;
        *kvt_PtpSmpteClockSm(&c->config) = *clockProfileCfgS;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpSmpteStreamSmGet(uint32_t streamHandle, kvt_PtpSmpteSmS *syncMetaDataS)
{
    kvt_PtpStreamS *stream = nullptr;
    kvt_StatusE st = kvt_PtpStreamLockByHandle(streamHandle, &stream);
    // If the lock call fails there is no mutex to give back, so this path returns directly. Every
    // later path has to run through kvt_PtpClockMutexGive.
    if (st != KVT_OK)
        return st;
    kvt_PtpClockS *clock = clockOfStream(stream);
    // The inner lambda catches the early returns, including the one inside the pointer check, so
    // that the mutex is released below in each case. A stream that has received nothing yields all
    // zeros.
    st = [&]() -> kvt_StatusE {
        KVT_CHECK_POINTER(syncMetaDataS);
        const kvt_StatusE s = smpteOnly("kvt_PtpSmpteStreamSmGet", clock);
        if (s != KVT_OK)
            return s;
        *syncMetaDataS = rxSm[streamHandle];
        return KVT_OK;
    }();
    return kvt_PtpClockMutexGive(clock, st);
}

kvt_StatusE kvt_PtpSmpteSmTlvSend(uint32_t streamHandle)
{
    kvt_PtpStreamS *stream = nullptr;
    kvt_StatusE st = kvt_PtpStreamLockByHandle(streamHandle, &stream);
    if (st != KVT_OK)
        return st;
    kvt_PtpClockS *clock = clockOfStream(stream);
    // Unlike the timer path, an application request is not tied to the grandmaster role or the
    // stream state; the profile alone decides. The stream's tlvAppend setting still governs
    // whether metadata is attached.
    st = smpteOnly("kvt_PtpSmpteSmTlvSend", clock);
    if (st == KVT_OK) {
        kvt_PtpPortIdentityS all{};
        memset(all.clockIdentity, 0xFF, sizeof all.clockIdentity);
        all.portNumber = 0xFFFF;
        st = kvt_PtpV2MgmtTlvInitiate(nullptr, stream, &all, KVT_PTP_MGMT_COMMAND, nullptr, 0);
    }
    return kvt_PtpClockMutexGive(clock, st);
}
