/* G.8275.1 (editions 1 and 2) and G.8275.2 telecom phase profiles: rows 3,
 * 4 and 5 of the profile table.
 *
 * The hooks give the create records their telecom defaults per clock type,
 * check settings against what the profiles allow (an error in a strict
 * clock; otherwise a warning and, where said, the allowed value written
 * back), check received Announce messages, set the flags and body of
 * transmitted Announce messages from the clock's G.8275 state, limit the
 * message intervals and append the G.8275.2 interface-rate TLV to grants.
 * The application operations set the G.8275 clock, port and stream
 * settings at run time. The clock-class evaluation that keeps the G.8275
 * state is kvt_PtpG8275Class. */
#ifndef KVT_PTP_G8275_H
#define KVT_PTP_G8275_H

#include <cstdint>

#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpG8275Data.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpProfile.h"
#include "kvt_Status.h"

/* Clock types the hooks tell apart; any other value is a boundary clock. */
constexpr uint16_t KVT_PTP_G8275_CLOCK_TYPE_SLAVE = 0x4001;
constexpr uint16_t KVT_PTP_G8275_CLOCK_TYPE_GM = 0x1001;

typedef uint32_t kvt_PtpG8275ClockStateE;
enum : kvt_PtpG8275ClockStateE {
    KVT_PTP_G8275_CLOCK_STATE_FREERUN = 0,
    KVT_PTP_G8275_CLOCK_STATE_ACQUIRING = 1,
    KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_OUT_SPEC = 2,
    KVT_PTP_G8275_CLOCK_STATE_HOLDOVER_IN_SPEC = 3,
    KVT_PTP_G8275_CLOCK_STATE_LOCKED = 4,
};
typedef uint32_t kvt_PtpG8275ClassDescE;
enum : kvt_PtpG8275ClassDescE {
    KVT_PTP_G8275_CLASS_DESC_FREERUN = 0,
    KVT_PTP_G8275_CLASS_DESC_HOLDOVER = 1,
    KVT_PTP_G8275_CLASS_DESC_LOCKED = 2,
    KVT_PTP_G8275_CLASS_DESC_UNKNOWN = 3,
};
typedef uint32_t kvt_PtpG8275ClassEvalMethodE;
enum : kvt_PtpG8275ClassEvalMethodE {
    KVT_PTP_G8275_CLASS_EVAL_TABLE_6_2 = 0,
    KVT_PTP_G8275_CLASS_EVAL_TABLE_6_4 = 1,
    KVT_PTP_G8275_CLASS_EVAL_MOBILE = 2,
    KVT_PTP_G8275_CLASS_EVAL_NUM = 3,
};

/* The G.8275 settings of the clock create record (its profile block). */
struct kvt_PtpG8275ClockSettingsS {
    kvt_BooleanE enableBypass;   /* FALSE */
    uint8_t localPriority;       /* 128 */
    kvt_PtpG8275ClassEvalMethodE classEvalMethod; /* 0 */
    uint8_t equipmentClass;      /* 8 */
    kvt_BooleanE holdoverSupported; /* FALSE */
};
static_assert(sizeof(kvt_PtpG8275ClockSettingsS) <= KVT_PTP_CLOCK_PROFILE_DATA_SIZE, "clock block");

/* The G.8275 run-time data of a clock (its profile state; the advertised
 * class is the engine's advertisedClockClass). */
struct kvt_PtpG8275ClockDataS {
    kvt_PtpG8275ClockStateE clockState;
    kvt_PtpG8275ClassDescE classDesc;
    kvt_BooleanE frequencyTraceable;
    kvt_BooleanE timeSet;
    uint8_t fallbackClass; /* as advertised: the method's name of fallbackCategory */
    /* The category the clock has fallen back to, named by its method-0
     * class (7, 135, 140, 150, 160, 165, 248, or the configured class until
     * the first evaluation). The evaluation keeps and compares this one: a
     * method's class can equal another category's (an equipment class of
     * 248 or 52), so the category is never read back from fallbackClass. */
    uint8_t fallbackCategory;
    kvt_BooleanE prtcHoldover;
    kvt_PtpPllPerfDataS pll;
};
static_assert(sizeof(kvt_PtpG8275ClockDataS) <= sizeof(kvt_PtpClockProfileStateS::raw), "clock state");

kvt_PtpG8275ClockSettingsS *kvt_PtpG8275Settings(kvt_PtpClockCreateS *record);
const kvt_PtpG8275ClockSettingsS *kvt_PtpG8275Settings(const kvt_PtpClockCreateS *record);
kvt_PtpG8275ClockDataS *kvt_PtpG8275Data(kvt_PtpClockS *clock);
const kvt_PtpG8275ClockDataS *kvt_PtpG8275Data(const kvt_PtpClockS *clock);

/* ---- Hooks ---------------------------------------------------------------------------- */
kvt_StatusE kvt_PtpG8275p1v1ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_PtpG8275p1v2ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_PtpG8275p2ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_PtpG8275p1ClockStructInit(kvt_PtpClockCreateS *pClockCreateS);
kvt_StatusE kvt_PtpG8275p2ClockStructInit(kvt_PtpClockCreateS *pClockCreateS);
kvt_StatusE kvt_PtpG8275p1PortStructInit(kvt_PtpPortCreateS *pPortCreateS);
kvt_StatusE kvt_PtpG8275p2PortStructInit(kvt_PtpPortCreateS *pPortCreateS);
kvt_StatusE kvt_PtpG8275p1StreamStructInit(kvt_PtpStreamCreateS *pStreamCreateS);
kvt_StatusE kvt_PtpG8275p2StreamStructInit(kvt_PtpStreamCreateS *pStreamCreateS);
kvt_StatusE kvt_PtpG8275PortPreCreate(kvt_PtpPortCreateS *pPortCreateS, kvt_PtpClockS *pClockS);
kvt_StatusE kvt_PtpG8275ClockPostCreate(kvt_PtpClockS *pClockS);
kvt_StatusE kvt_PtpG8275p1ClockQualityCheck(kvt_PtpClockQualityS *clockQuality, kvt_BooleanE strict);
kvt_StatusE kvt_PtpG8275ClockPriorityCheck(uint8_t *priority1, uint8_t *priority2, kvt_BooleanE slaveOnly,
                                           kvt_BooleanE strict);
kvt_StatusE kvt_PtpG8275UnicastGrantDenyCheck(kvt_PtpClockS *pClockS, uint32_t *bGrantDeny);
kvt_StatusE kvt_PtpG8275StreamModeCheck(kvt_PtpStreamS *pStreamS, uint32_t *pMode);
kvt_StatusE kvt_PtpG8275PortMasterOnlyCheck(kvt_PtpPortS *pPortS, uint32_t *pMasterOnly);
kvt_StatusE kvt_PtpG8275EgressPktHeaderGet(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgHeaderS *pHeader);
kvt_StatusE kvt_PtpG8275AnncRxCheck(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgS *pMsg, void *pData);
kvt_StatusE kvt_PtpG8275AnncDataGet(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgAnncS *pAnncData);
kvt_StatusE kvt_PtpG8275p1MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict);
kvt_StatusE kvt_PtpG8275p2MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict);
/* Appends the interface-rate TLV to a G.8275.2 Signaling message whose
 * first TLV is a grant, when the port's rate is set. pMsg's messageLength
 * is the number of bytes already packed, which end at pTlvBuf (the first
 * TLV is read there). Bytes appended, 0 for none. */
uint32_t kvt_PtpG8275TlvAppend(kvt_PtpStreamS *pPtpStream, uint32_t messageType, kvt_PtpV2MsgS *pMsg,
                               uint8_t *pTlvBuf);

/* Displays of the G.8275 clock data, port settings and stream settings on
 * the show output (kvt_PtpShowOut.h; the ClockDataShow, PortDataShow and StreamDataShow
 * slots). */
kvt_StatusE kvt_PtpG8275ClockDataShow(kvt_PtpClockS *pClockS);
kvt_StatusE kvt_PtpG8275PortDataShow(kvt_PtpPortS *pPortS);
kvt_StatusE kvt_PtpG8275StreamDataShow(kvt_PtpStreamS *pStreamS);

/* The hook slots of rows 3 (v1), 4 (v2) and 5 (G.8275.2). */
kvt_PtpProfileDefS kvt_PtpG8275ProfileRow(kvt_PtpProfileE profile);

/* ---- Interface-rate TLV ------------------------------------------------------------------- */
constexpr uint16_t KVT_PTP_G8275_TS_IF_RATE_BODY_LEN = 12;
constexpr uint16_t KVT_PTP_G8275_TS_IF_RATE_TLV_LEN = 22;
constexpr uint16_t KVT_PTP_G8275_TS_IF_RATE_LENGTH_FIELD = 18;
/* Body (12 bytes, big-endian) to and from the record; 0 / FALSE when the
 * buffer is short. */
uint16_t kvt_PtpG8275TsIfRatePack(const kvt_PtpG8275TsIfRateS *rate, uint8_t *buf, uint16_t bufLen);
kvt_BooleanE kvt_PtpG8275TsIfRateUnpack(const uint8_t *buf, uint16_t len, kvt_PtpG8275TsIfRateS *rate);
/* A received organisation-extension TLV (whole TLV, len bytes): a G.8275
 * interface-rate TLV is kept as the stream's far-end rate. Always 0. */
uint32_t kvt_PtpG8275TlvHandle(uint32_t streamHandle, const uint8_t *tlv, uint16_t len);
/* The same as the clock's custom handler of ITU-T organisation-extension
 * TLVs (the engine hands over TLVs that fit their message; the TLV's
 * lengthField bounds what is read). Writes no response; always 0. */
uint16_t kvt_PtpG8275TlvHandle(uint32_t streamHandle, const kvt_PtpV2MsgS *rxMsg, const uint8_t *tlv,
                               uint8_t *response, uint16_t responseCapacity);

/* ---- Application operations ---------------------------------------------------------------- */
kvt_StatusE kvt_PtpClockDataGetG8275(uint32_t clockHandle, kvt_PtpClockS **clock);
/* The same under the clock lock (kvt_PtpClockLock), held on KVT_OK. */
kvt_StatusE kvt_PtpClockLockG8275(uint32_t clockHandle, kvt_PtpClockS **clock);
kvt_StatusE kvt_PtpPortDataGetG8275(uint32_t portHandle, kvt_PtpPortS **port);
kvt_StatusE kvt_PtpStreamDataGetG8275(uint32_t streamHandle, kvt_PtpStreamS **stream);
kvt_StatusE kvt_PtpG8275ClockLocalPrioritySet(uint32_t clockHandle, uint8_t localPriority);
kvt_StatusE kvt_PtpG8275ClockEquipmentClassSet(uint32_t clockHandle, uint8_t equipmentClass);
kvt_StatusE kvt_PtpG8275ClockBypassEnable(uint32_t clockHandle, kvt_BooleanE enableBypass);
kvt_StatusE kvt_PtpG8275ClockHoldoverSupportedSet(uint32_t clockHandle, kvt_BooleanE holdoverSupported);
/* TRUE registers the interface-rate TLV handler in the clock's custom TLV
 * handlers (organisation extension, organizationId 00-19-A7), FALSE removes
 * it; the registration's status (KVT_TABLE_ENTRY_DUPLICATE when already
 * registered). */
kvt_StatusE kvt_PtpG8275TsIfRateTlvEnable(uint32_t clockHandle, kvt_BooleanE tsIfRateTlvEn);
kvt_StatusE kvt_PtpG8275PortLocalPrioritySet(uint32_t portHandle, uint8_t localPriority);
kvt_StatusE kvt_PtpG8275PortTsIfRateSet(uint32_t portHandle, const kvt_PtpG8275TsIfRateS *rate);
kvt_StatusE kvt_PtpG8275PortTsIfRateClear(uint32_t portHandle);
kvt_StatusE kvt_PtpG8275StreamLocalPrioritySet(uint32_t streamHandle, uint8_t localPriority);
/* Any profile's stream: the mode becomes MASTER_ONLY (TRUE) or USE_BMC
 * (FALSE) after the profile's mode check; the G.8275 masterOnly flag is
 * written only on a stream of a G.8275 clock (other profiles lay out that
 * block their own way). BMCA update on success. */
kvt_StatusE kvt_PtpG8275StreamMasterOnlySet(uint32_t streamHandle, kvt_BooleanE bMasterOnly);
kvt_StatusE kvt_PtpG8275StreamTsIfRateGet(uint32_t streamHandle, kvt_PtpG8275TsIfRateS *tsIfRateS);

const char *kvt_PtpG8275ClockStateToStr(kvt_PtpG8275ClockStateE state);
const char *kvt_PtpG8275ClassDescToStr(kvt_PtpG8275ClassDescE desc);
const char *kvt_PtpG8275ClassEvalMethodToStr(kvt_PtpG8275ClassEvalMethodE method);

#endif
