/* Records every layer shares: the PTP time stamp and the port address. They
 * are part of the platform's receive road (time-stamped sockets hand them
 * up) as well as of the PTP engine's and the application's interfaces. */
#ifndef KVT_TYPES_H
#define KVT_TYPES_H

#include <cstdint>
#include "kvt_U64.h"

/* ---- Time ------------------------------------------------------------------
 * Signed PTP time stamp: 64-bit seconds magnitude (the wire carries the low
 * 48 bits) and nanoseconds in bits 0-30 of nanosecondsField; bit 31 of
 * nanosecondsField is the sign of the whole value. */
struct kvt_TimeStampS {
    kvt_U64S secondsField;
    uint32_t nanosecondsField;
};

/* IEEE 1588 TimeInterval: signed two's-complement nanoseconds x 2^16 as two
 * words, upper word first, passed by value. 0x7FFF...F is "too large" (and
 * the positive overflow), 0x8000...0 the negative overflow. Shared by the
 * PTP engine and the clock-recovery engine's time-stamp pairs. */
typedef kvt_U64S kvt_TimeIntervalT;

constexpr uint32_t KVT_PTP_TS_SIGN_BIT = 0x80000000u;
constexpr uint32_t KVT_PTP_TS_NS_MASK = 0x7FFFFFFFu;
constexpr uint32_t KVT_PTP_NS_PER_SEC = 1000000000u;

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

#endif
