/* IEEE C37.238 power profiles: row 6 (edition 2011) and row 7 (edition
 * 2017) of the profile table.
 *
 * The hooks give the create records the power-profile defaults, check
 * priorities, domain numbers and message intervals (an error in a strict
 * clock; otherwise a warning and the allowed value written back), require
 * a minimum length of received Announce messages, append the IEEE_C37_238
 * organization-extension TLV to sent Announce messages and take it from
 * received ones. A received TLV whose far-end inaccuracy exceeds the
 * stream's limit raises PTSF networkTimeInaccuracyExceeded and disqualifies
 * the stream's foreign masters. The application operations read and change
 * the clock's and the streams' settings at run time; they also accept the
 * IEC 61850-9-3 profile (row 9).
 *
 * Inaccuracy sums saturate at 0xFFFFFFFF: a far end that sends huge values
 * is never taken for an accurate one by a wrapped sum. */
#ifndef KVT_PTP_C37P238_H
#define KVT_PTP_C37P238_H

#include <cstdint>

#include "kvt_PtpClock.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTlv.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_PTP_C37P238_VERSION_2011 = 2011;
constexpr uint32_t KVT_PTP_C37P238_VERSION_2017 = 2017;

constexpr uint16_t KVT_PTP_C37P238_TLV_LEN = 22;
constexpr uint16_t KVT_PTP_C37P238_TLV_LENGTH_FIELD = 18;
constexpr uint16_t KVT_PTP_C37P238_TLV_DATA_LEN = 12; /* bytes 10..21 of the TLV */
constexpr uint32_t KVT_PTP_C37P238_OUI = 0x1C129D;

/* Lowest and highest grandmasterId of the 2011 edition. */
constexpr uint16_t KVT_PTP_C37P238_GM_ID_MIN = 3;
constexpr uint16_t KVT_PTP_C37P238_GM_ID_MAX = 254;

/* The clock's settings: the profile block of the clock create record. */
struct kvt_PtpC37p238ClockConfigS {
    uint16_t grandmasterId;         /* 0; sent as grandmaster */
    uint32_t localTimeInaccuracy;   /* 50 ns; this clock's own */
    uint32_t networkTimeInaccuracy; /* 0 ns; sent as grandmaster, 2011 only */
};
static_assert(sizeof(kvt_PtpC37p238ClockConfigS) <= KVT_PTP_CLOCK_PROFILE_DATA_SIZE, "clock block");

/* The data of an IEEE_C37_238 TLV (host form). The second and third
 * fields carry other meanings in the two editions. */
struct kvt_PtpC37p238TlvDataS {
    uint16_t grandmasterId;
    union {
        uint32_t grandmasterTimeInaccuracy; /* 2011 */
        uint32_t reserved;                  /* 2017: sent as 0 */
    };
    union {
        uint32_t networkTimeInaccuracy; /* 2011 */
        uint32_t totalTimeInaccuracy;   /* 2017 */
    };
};

struct kvt_PtpC37p238ClockPerfDataS {
    uint16_t grandmasterId;       /* configured */
    uint16_t parentGrandmasterId; /* the grandmaster stream's far end, else the configured one */
    uint8_t grandmasterIdentity[KVT_PTP_CLOCK_IDENTITY_LEN];
    uint32_t totalTimeInaccuracy;
    uint32_t timeTraceable;
    kvt_TimeIntervalT offsetFromMaster;
};

/* The stream settings: the profile block of the stream create record. */
constexpr uint32_t KVT_PTP_C37P238_STREAM_WORD_REQUIRED = 0; /* received Announce must carry the TLV */
constexpr uint32_t KVT_PTP_C37P238_STREAM_WORD_APPEND = 1;   /* sent Announce carry it */
constexpr uint32_t KVT_PTP_C37P238_STREAM_WORD_VERSION = 2;  /* 2011 or 2017: the layout sent */
constexpr uint32_t KVT_PTP_C37P238_STREAM_WORD_NTI_MAX = 3;  /* networkTimeInaccuracyMax, ns */

/* Announce lengths the receive check asks for. */
constexpr uint16_t KVT_PTP_C37P238_ANNC_MIN_LEN = 64;
constexpr uint16_t KVT_PTP_C37P238_ANNC_ATOI_LEN = 19;

kvt_PtpC37p238ClockConfigS *kvt_PtpC37p238Config(kvt_PtpClockCreateS *record);
const kvt_PtpC37p238ClockConfigS *kvt_PtpC37p238Config(const kvt_PtpClockCreateS *record);

/* ---- Hooks of rows 6 and 7 ------------------------------------------------------------------ */
kvt_StatusE kvt_PtpC37p238ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_PtpC37p238v2ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_PtpC37p238ClockStructInit(kvt_PtpClockCreateS *pClockInitS);
kvt_StatusE kvt_PtpC37p238v2ClockStructInit(kvt_PtpClockCreateS *pClockInitS);
kvt_StatusE kvt_PtpC37p238PortStructInit(kvt_PtpPortCreateS *pPortInitS);
kvt_StatusE kvt_PtpC37p238v2PortStructInit(kvt_PtpPortCreateS *pPortInitS);
kvt_StatusE kvt_PtpC37p238StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS);
kvt_StatusE kvt_PtpC37p238v2StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS);
/* Registers the TLV handler on the clock. */
kvt_StatusE kvt_PtpC37p238ClockPostCreate(kvt_PtpClockS *pClockS);
kvt_StatusE kvt_PtpC37p238v2ClockDomainRangeCheck(uint8_t *domainNumber, kvt_BooleanE strict);
kvt_StatusE kvt_PtpC37p238ClockPriorityCheck(uint8_t *priority1, uint8_t *priority2, kvt_BooleanE slaveOnly,
                                             kvt_BooleanE strict);
kvt_StatusE kvt_PtpC37p238AnncRxCheck(kvt_PtpStreamS *pStreamS, kvt_PtpV2MsgS *pMsg, void *pData);
kvt_StatusE kvt_PtpC37p238MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict);
/* The IEEE_C37_238 TLV behind an Announce: 22 bytes, 0 for none. */
uint32_t kvt_PtpC37p238TlvAppend(kvt_PtpStreamS *pStreamS, uint32_t messageType, kvt_PtpV2MsgS *pMsg,
                                 uint8_t *pTlvBuf);
kvt_StatusE kvt_PtpC37p238ClockShow(kvt_PtpClockS *pClockS);
kvt_StatusE kvt_PtpC37p238PortShow(kvt_PtpPortS *pPortS);
kvt_StatusE kvt_PtpC37p238StreamShow(kvt_PtpStreamS *pStreamS);

/* The custom TLV handler of (tlvType 3, organizationId 1C-12-9D): keeps
 * the far end's data and checks its inaccuracy. Always 0. */
uint16_t kvt_PtpC37p238TlvHandle(uint32_t streamHandle, const kvt_PtpV2MsgS *msg, const uint8_t *tlv,
                                 uint8_t *response, uint16_t responseCapacity);

/* The hook slots of rows 6 and 7; binds both rows and the engine's
 * grandmasterId lookup. */
kvt_PtpProfileDefS kvt_PtpC37p238ProfileRow(kvt_PtpProfileE profile);
void kvt_PtpC37p238Register(void);

/* ---- Application operations (clock handle 0, stream handles 0..127) ---------------------------- */
kvt_StatusE kvt_PtpC37p238StreamTlvConfigSet(uint32_t streamHandle, uint32_t required, uint32_t append);
kvt_StatusE kvt_PtpC37p238StreamProfileTlvVersionSet(uint32_t streamHandle, uint32_t version);
kvt_StatusE kvt_PtpC37p238StreamAltTimeOffsetTlvConfigSet(uint32_t streamHandle, uint32_t required, uint32_t append);
kvt_StatusE kvt_PtpC37p238StreamNetworkTimeInaccuracyMaxSet(uint32_t streamHandle, uint32_t networkTimeInaccuracyMax);
kvt_StatusE kvt_PtpC37p238StreamNetworkTimeInaccuracyMaxGet(uint32_t streamHandle,
                                                            uint32_t *pNetworkTimeInaccuracyMax);
kvt_StatusE kvt_PtpC37p238StreamFarEndTlvDataGet(uint32_t streamHandle, kvt_PtpC37p238TlvDataS *pTlvData);
kvt_StatusE kvt_PtpC37p238GrandmasterIdSet(uint32_t clockHandle, uint16_t grandmasterId);
kvt_StatusE kvt_PtpC37p238GrandmasterIdGet(uint32_t clockHandle, uint16_t *pC37p238GrandmasterId);
kvt_StatusE kvt_PtpC37p238LocalTimeInaccuracySet(uint32_t clockHandle, uint32_t localTimeInaccuracy);
kvt_StatusE kvt_PtpC37p238LocalTimeInaccuracyGet(uint32_t clockHandle, uint32_t *pLocalTimeInaccuracy);
/* 2011 edition only (KVT_NOT_ALLOWED otherwise). */
kvt_StatusE kvt_PtpC37p238NetworkTimeInaccuracySet(uint32_t clockHandle, uint32_t networkTimeInaccuracy);
kvt_StatusE kvt_PtpC37p238NetworkTimeInaccuracyGet(uint32_t clockHandle, uint32_t *pNetworkTimeInaccuracy);
kvt_StatusE kvt_PtpC37p238ClockConfigGet(uint32_t clockHandle, kvt_PtpC37p238ClockConfigS *clockProfileCfgS);
kvt_StatusE kvt_PtpC37p238ClockEgressTlvDataGet(uint32_t clockHandle, kvt_PtpC37p238TlvDataS *pTlvData);
kvt_StatusE kvt_PtpC37p238ClockPerfDataGet(uint32_t clockHandle, kvt_PtpC37p238ClockPerfDataS *clockPerfDataS);

/* ---- Helpers ------------------------------------------------------------------------------------- */
/* KVT_OK for a clock of profile 6, 7 or 9; otherwise traced and KVT_NOT_ALLOWED. */
kvt_StatusE kvt_PtpC37p238ClockCheck(uint32_t clockHandle, const kvt_PtpClockS *clock);
kvt_StatusE kvt_PtpC37p238StreamCheck(uint32_t streamHandle, const kvt_PtpStreamS *stream);
/* Lookup and check in one. */
kvt_StatusE kvt_PtpC37p238ClockDataGet(uint32_t clockHandle, kvt_PtpClockS **ppClock);
kvt_StatusE kvt_PtpC37p238StreamDataGet(uint32_t streamHandle, kvt_PtpStreamS **ppStream);
/* The TLV data the clock sends (clock mutex held): relayed from the
 * grandmaster stream's far end with this clock's inaccuracy added, or the
 * clock's own as grandmaster. */
void kvt_PtpC37p238ClockTlvDataGet(const kvt_PtpClockS *clock, kvt_PtpC37p238TlvDataS *tlvData);
kvt_StatusE kvt_PtpC37p238ClockTlvDataGetChecked(const kvt_PtpClockS *pPtpClock, kvt_PtpC37p238TlvDataS *pTlvDataS);
/* The 12 data bytes (TLV offsets 10..21): 12, or 0 for a NULL argument. */
uint16_t kvt_PtpC37p238TlvDataPack(const kvt_PtpC37p238TlvDataS *tlvData, uint8_t *buf);
uint16_t kvt_PtpC37p238v2TlvDataPack(const kvt_PtpC37p238TlvDataS *tlvData, uint8_t *buf);
uint16_t kvt_PtpC37p238TlvDataUnpack(const uint8_t *buf, kvt_PtpC37p238TlvDataS *tlvData);
uint16_t kvt_PtpC37p238v2TlvDataUnpack(const uint8_t *pInTlvBuf, kvt_PtpC37p238TlvDataS *pTlvDataS);
/* a + b, 0xFFFFFFFF on overflow. */
uint32_t kvt_PtpC37p238SaturatingAdd(uint32_t a, uint32_t b);
/* The row hooks' defaults for an edition (2011 or 2017). */
kvt_StatusE kvt_PtpC37p238ClockStructInitForVersion(kvt_PtpClockCreateS *pClockInitS, uint32_t edition);
kvt_StatusE kvt_PtpC37p238PortStructInitForVersion(kvt_PtpPortCreateS *pPortInitS);
kvt_StatusE kvt_PtpC37p238StreamStructInitForVersion(kvt_PtpStreamCreateS *pStreamInitS, uint32_t edition);

#endif
