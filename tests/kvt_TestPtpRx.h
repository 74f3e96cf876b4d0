/* Test helpers of the receive-path tests: crafted PTP packets and task
 * messages. */
#ifndef KVT_TEST_PTP_RX_H
#define KVT_TEST_PTP_RX_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "kvt_PtpClockTask.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpTypes.h"

/* The identity the far end sends with (not the test clock's). */
inline kvt_PtpPortIdentityS kvt_TestFarIdentity(uint16_t portNumber = 1)
{
    kvt_PtpPortIdentityS id{};
    const uint8_t far[KVT_PTP_CLOCK_IDENTITY_LEN] = {0xAA, 0xBB, 0xCC, 0xFF, 0xFE, 0xDD, 0xEE, 0x01};
    memcpy(id.clockIdentity, far, sizeof far);
    id.portNumber = portNumber;
    return id;
}

/* A packet of the type with the type's minimum length (at least 34 bytes),
 * version 2, domain 0, sdoId 0, from the far identity. */
inline std::vector<uint8_t> kvt_TestPacket(uint32_t messageType, uint16_t sequenceId = 1, uint16_t length = 0)
{
    uint16_t len = length != 0 ? length : kvt_PtpV2MsgTypeLengthGet(messageType);
    if (len < KVT_PTP_V2_HEADER_LEN)
        len = 64;
    std::vector<uint8_t> p(len, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = static_cast<uint8_t>(messageType & 0x0F);
    h.versionPTP = 2;
    h.messageLength = len;
    h.sourcePortIdentity = kvt_TestFarIdentity();
    h.sequenceId = sequenceId;
    h.logMessageInterval = 0;
    kvt_PtpV2MsgHeaderPack(&h, p.data());
    return p;
}

inline void kvt_TestPut16(std::vector<uint8_t> &p, size_t off, uint16_t v)
{
    p[off] = static_cast<uint8_t>(v >> 8);
    p[off + 1] = static_cast<uint8_t>(v);
}

/* A RECV_PKT task message carrying the bytes (cut at the slot size). */
inline kvt_PtpTaskMsgS kvt_TestRecvMsg(const std::vector<uint8_t> &bytes, uint32_t portHandle,
                                       const kvt_PtpPortAddressS &src, const kvt_PtpPortAddressS &dest)
{
    kvt_PtpTaskMsgS m{};
    m.type = KVT_PTP_TASK_MSG_RECV_PKT;
    m.streamHandle = KVT_PTP_TASK_STREAM_NONE;
    const size_t n = bytes.size() < KVT_PTP_TASK_MSG_PAYLOAD_LEN ? bytes.size() : KVT_PTP_TASK_MSG_PAYLOAD_LEN;
    if (n != 0)
        memcpy(m.payload, bytes.data(), n);
    m.payloadLength = static_cast<uint16_t>(n);
    m.portHandle = portHandle;
    m.srcAddr = src;
    m.destAddr = dest;
    return m;
}

#endif
