/* Basic types of the PTP engine shared by the clock, port and stream objects,
 * the message codec, the profiles and the application: time stamps and
 * intervals, identities, port addresses, clock quality, the parent data set
 * and the object handles. */
#ifndef KVT_PTP_TYPES_H
#define KVT_PTP_TYPES_H

#include <cstdint>
#include "kvt_Status.h"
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
 * Signed PTP time stamp: 64-bit seconds magnitude (the wire carries the low
 * 48 bits) and nanoseconds in bits 0-30 of nanosecondsField; bit 31 of
 * nanosecondsField is the sign of the whole value. */
struct kvt_TimeStampS {
    kvt_U64S secondsField;
    uint32_t nanosecondsField;
};

constexpr uint32_t KVT_PTP_TS_SIGN_BIT = 0x80000000u;
constexpr uint32_t KVT_PTP_TS_NS_MASK = 0x7FFFFFFFu;
constexpr uint32_t KVT_PTP_NS_PER_SEC = 1000000000u;

/* IEEE 1588 TimeInterval: signed two's-complement nanoseconds x 2^16 as two
 * words, upper word first, passed by value. 0x7FFF...F is "too large" (and
 * the positive overflow), 0x8000...0 the negative overflow. */
typedef kvt_U64S kvt_TimeIntervalT;

constexpr kvt_TimeIntervalT KVT_PTP_TIME_INTERVAL_MAX = {0x7FFFFFFFu, 0xFFFFFFFFu};
constexpr kvt_TimeIntervalT KVT_PTP_TIME_INTERVAL_MIN = {0x80000000u, 0x00000000u};

/* ---- Identities ------------------------------------------------------------ */
constexpr uint32_t KVT_PTP_CLOCK_IDENTITY_LEN = 8;
typedef uint8_t kvt_PtpClockIdentityT[KVT_PTP_CLOCK_IDENTITY_LEN];

struct kvt_PtpPortIdentityS {
    kvt_PtpClockIdentityT clockIdentity;
    uint16_t portNumber;
};

/* ---- Port addresses ----------------------------------------------------------
 * networkProtocol is the IEEE 1588 networkProtocol enumeration; addressField
 * holds addressLength bytes in network byte order, unused bytes zero. */
typedef uint32_t kvt_PtpNetworkProtocolE;
enum : kvt_PtpNetworkProtocolE {
    KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4 = 1,
    KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6 = 2,
    KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3 = 3,
    KVT_PTP_NETWORK_PROTOCOL_DEVICENET = 4,
    KVT_PTP_NETWORK_PROTOCOL_CONTROLNET = 5,
    KVT_PTP_NETWORK_PROTOCOL_PROFINET = 6,
    /* No address yet: what the StructInit companions leave in a record. */
    KVT_PTP_NETWORK_PROTOCOL_NONE = 0xFFFE,
};

constexpr uint32_t KVT_PTP_PORT_ADDRESS_FIELD_LEN = 16;

struct kvt_PtpPortAddressS {
    uint32_t networkProtocol;
    uint16_t addressLength;
    uint8_t addressField[KVT_PTP_PORT_ADDRESS_FIELD_LEN];
};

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
