/* Big-endian field access of the PTP wire forms, for the codecs that walk
 * TLVs and payloads. Callers check the bytes available before each access;
 * these helpers only read and write. */
#ifndef KVT_PTP_WIRE_H
#define KVT_PTP_WIRE_H

#include <cstdint>

constexpr uint16_t kvt_PtpWireGet16(const uint8_t *p)
{
    return static_cast<uint16_t>((static_cast<uint32_t>(p[0]) << 8) | p[1]);
}

constexpr uint32_t kvt_PtpWireGet32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline void kvt_PtpWirePut16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void kvt_PtpWirePut32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

#endif
