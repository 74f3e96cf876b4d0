/* Basic types of the PTP engine shared by the clock, port and stream objects,
 * the message codec, the profiles and the application: time stamps and
 * intervals, identities, port addresses, clock quality, the parent data set
 * and the object handles. */
#ifndef KVT_PTP_TYPES_H
#define KVT_PTP_TYPES_H

#include <cstdint>
#include "kvt_Status.h"
#include "kvt_Types.h"
#include "kvt_U64.h"

/* ---- Handles -------------------------------------------------------------
 * Clock 0 only, ports 0..3, streams 0..127: the index of the object in the
 * node's registries. A create record's requested handle of -1 asks for any
 * free handle. */
typedef uint32_t kvt_PtpClockHandleT;
typedef uint32_t kvt_PtpPortHandleT;
typedef uint32_t kvt_PtpStreamHandleT;

constexpr uint32_t KVT_PTP_MAX_CLOCKS = 1;
constexpr uint32_t KVT_PTP_MAX_PORTS = 4;
constexpr uint32_t KVT_PTP_MAX_STREAMS = 128;
constexpr uint32_t KVT_PTP_HANDLE_ANY = 0xFFFFFFFFu;

/* ---- Time ------------------------------------------------------------------
 * kvt_TimeStampS and kvt_TimeIntervalT are in kvt_Types.h. */

constexpr kvt_TimeIntervalT KVT_PTP_TIME_INTERVAL_MAX = {0x7FFFFFFFu, 0xFFFFFFFFu};
constexpr kvt_TimeIntervalT KVT_PTP_TIME_INTERVAL_MIN = {0x80000000u, 0x00000000u};

/* ---- Identities ------------------------------------------------------------ */
constexpr uint32_t KVT_PTP_CLOCK_IDENTITY_LEN = 8;
typedef uint8_t kvt_PtpClockIdentityT[KVT_PTP_CLOCK_IDENTITY_LEN];

struct kvt_PtpPortIdentityS {
    kvt_PtpClockIdentityT clockIdentity;
    uint16_t portNumber;
};

/* ---- Port addresses: kvt_PtpPortAddressS is in kvt_Types.h. ---- */

/* ---- Clock quality and parent data set -------------------------------------- */
struct kvt_PtpClockQualityS {
    uint8_t clockClass;
    uint32_t clockAccuracy;
    uint16_t offsetScaledLogVariance;
};

/* The clock's parent data set. */
struct kvt_PtpParentDS {
    kvt_PtpPortIdentityS parentPortIdentity;
    kvt_BooleanE parentStats;
    uint16_t observedParentOffsetScaledLogVariance;
    int32_t observedParentClockPhaseChangeRate;
    kvt_PtpClockIdentityT grandmasterIdentity;
    kvt_PtpClockQualityS grandmasterClockQuality;
    uint8_t grandmasterPriority1;
    uint8_t grandmasterPriority2;
};

#endif
