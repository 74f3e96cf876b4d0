/* Body of the receive-path fuzz target, shared by the libFuzzer program
 * (fuzz_ptp_rx.cpp) and the GoogleTest replay (test_ptp_rx_fuzz.cpp).
 *
 * One node with clock 0, two ports (end-to-end and peer-to-peer) with a
 * multicast stream each and a unicast stream, is made on the first input
 * and kept. Each input is:
 *   byte 0: bit 0 mixed mode, bit 1 acceptable master table, bit 2
 *           acceptable slave table, bits 3-5 the multicast stream's state,
 *           bit 6 the packet names its stream, bit 7 the far end is one of
 *           the streams' (else an address taken from byte 1);
 *   byte 1: bit 0 the port, bits 1-2 the minor version filter (off, 0, 1,
 *           0xFF), bits 3-7 the source address's last octet;
 *   then the packet.
 * The packet goes through the clock task's RECV_PKT handler with the clock
 * mutex held, and every 64th input also through the real receive entry
 * (queued to the clock task). The end-to-end port negotiates unicast
 * service, so Signaling packets reach the real negotiation (requests,
 * grants, cancels and their answers). Streams that mixed mode or
 * negotiation creates are deleted again when more than 32 have gathered.
 * MANAGEMENT packets reach the management handler; the clock's policy
 * allows SET and COMMAND from the network when bit 0 of the packet's
 * sequenceId is set (read-only otherwise), and the domain, the port states
 * and the priorities that a SET or COMMAND may change are put back before
 * each input.
 * The packet's bytes (from offset 34) also go through every management
 * payload unpacker, the error-status TLV, the PortAddress and address-table
 * codecs and the negotiation TLV unpacker, each handed exactly the bytes
 * there are. */
#ifndef KVT_FUZZ_PTP_RX_H
#define KVT_FUZZ_PTP_RX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kvt_DList.h"
#include "kvt_PtpAcceptTbl.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpMgmt.h"
#include "kvt_PtpMgmtTlv.h"
#include "kvt_PtpPortAddrQueryTbl.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpUniNegTlv.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStream.h"
#include "kvt_Trace.h"

namespace kvt_FuzzPtpRx {

struct World {
    bool ready = false;
    kvt_PtpClockS *clock = nullptr;
    kvt_PtpPortHandleT port[2] = {0, 0};
    kvt_PtpStreamHandleT mcast[2] = {0, 0};
    kvt_PtpStreamHandleT unicast = 0;
    uint32_t inputs = 0;
};

inline World &world()
{
    static World w;
    return w;
}

inline kvt_PtpPortAddressS ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    kvt_PtpPortAddressS addr{};
    addr.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
    addr.addressLength = 4;
    addr.addressField[0] = a;
    addr.addressField[1] = b;
    addr.addressField[2] = c;
    addr.addressField[3] = d;
    return addr;
}

inline kvt_StatusE hwCmd(kvt_PtpHwCmdE, void *) { return KVT_OK; }
inline void onEvent(kvt_PtpEventE, void *) {}
inline kvt_StatusE txNothing(const uint8_t *, uint16_t, const kvt_PtpTxInfoS *) { return KVT_OK; }

/* Every codec of management payloads and negotiation TLVs over the bytes. */
inline void codecs(const uint8_t *data, size_t size)
{
    const uint16_t n = static_cast<uint16_t>(size > 0xFFFF ? 0xFFFF : size);
    kvt_PtpMgmtClockDescriptionS cd{};
    kvt_PtpDefaultDS dds{};
    kvt_PtpMgmtCurrentDsS cds{};
    kvt_PtpParentDS pds{};
    kvt_PtpTimePropertiesDS tp{};
    kvt_PtpMgmtPortDsS pods{};
    uint8_t octet = 0;
    kvt_BooleanE flag = KVT_FALSE;
    uint16_t u16 = 0;
    kvt_TimeStampS ts{};
    uint16_t type = 0, length = 0, id = 0;
    uint32_t err = 0, mid = 0;
    char text[64];
    kvt_PtpV2MgmtTlvHeaderUnpack(data, n, &type, &length, &id);
    kvt_PtpV2MgmtErrorStatusTlvUnpack(data, n, &err, &mid, text, sizeof text);
    kvt_PtpV2TextUnpack(data, n, text, sizeof text);
    kvt_PtpV2MgmtClockDescrUnpack(data, n, &cd);
    kvt_PtpV2MgmtDefaultDsUnpack(data, n, &dds);
    kvt_PtpV2MgmtCurrentDsUnpack(data, n, &cds);
    kvt_PtpV2MgmtParentDsUnpack(data, n, &pds);
    kvt_PtpV2MgmtTimePropertiesDsUnpack(data, n, &tp);
    kvt_PtpV2MgmtPortDsUnpack(data, n, &pods);
    kvt_PtpV2MgmtOctetMemberUnpack(data, n, &octet);
    kvt_PtpV2MgmtFlagUnpack(data, n, &flag);
    kvt_PtpV2MgmtU16MemberUnpack(data, n, &u16);
    kvt_PtpV2MgmtVersionNumberUnpack(data, n, &u16);
    kvt_PtpV2MgmtTimeUnpack(data, n, &ts);
    kvt_PtpV2MgmtUtcPropertiesUnpack(data, n, &tp);
    kvt_PtpV2MgmtTraceabilityUnpack(data, n, &tp);
    kvt_PtpV2MgmtTimescaleUnpack(data, n, &tp);
    kvt_PtpPortAddressS addr{};
    uint16_t used = 0;
    kvt_GenericPortAddrUnpack(&addr, data, n, &used);
    kvt_PtpUmtS umt{};
    if (kvt_PtpUmtTlvUnpack(data, n, &umt) == KVT_OK)
        kvt_PtpUmtDestroy(&umt);
    kvt_PtpV2SignalTlvS sig{};
    kvt_PtpV2SignalTlvUnpack(data, n, &sig);
}

inline bool setUp()
{
    World &w = world();
    if (w.ready)
        return true;
    kvt_TraceLevelSetAll(0);
    if (kvt_PtpNodeCreate() != KVT_OK)
        return false;
    kvt_PtpClockCreateS cc{};
    kvt_PtpClockCreateStructInit(&cc);
    const uint8_t id[KVT_PTP_CLOCK_IDENTITY_LEN] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
    memcpy(cc.defaultDS.clockIdentity, id, sizeof id);
    cc.hwCmdFn = hwCmd;
    cc.eventCallback = onEvent;
    kvt_PtpClockHandleT ch = 0;
    if (kvt_PtpClockCreate(&cc, &ch) != KVT_OK || kvt_PtpClockDataGet(0, &w.clock) != KVT_OK)
        return false;
    for (uint32_t i = 0; i < 2; i++) {
        kvt_PtpPortCreateS pc{};
        kvt_PtpPortCreateStructInit(&pc);
        pc.localAddr = ipv4(10, 0, 0, static_cast<uint8_t>(1 + i));
        pc.txMsgFn = txNothing;
        pc.delayMechanism = i == 0 ? KVT_PTP_DELAY_MECHANISM_E2E : KVT_PTP_DELAY_MECHANISM_P2P;
        if (kvt_PtpPortCreate(&pc, &w.port[i]) != KVT_OK)
            return false;
        kvt_PtpStreamCreateS sc{};
        kvt_PtpStreamCreateStructInit(&sc);
        sc.portHandle = w.port[i];
        sc.destAddr = ipv4(10, 0, 1, static_cast<uint8_t>(1 + i));
        if (kvt_PtpStreamCreate(&sc, &w.mcast[i]) != KVT_OK)
            return false;
    }
    kvt_PtpStreamCreateS sc{};
    kvt_PtpStreamCreateStructInit(&sc);
    sc.portHandle = w.port[0];
    sc.destAddr = ipv4(10, 0, 2, 1);
    sc.unicast = KVT_TRUE;
    sc.mode = KVT_PTP_STREAM_MODE_SLAVE_ONLY;
    if (kvt_PtpStreamCreate(&sc, &w.unicast) != KVT_OK)
        return false;
    kvt_PtpAcceptableMasterS am{};
    kvt_PtpAcceptableMasterStructInit(&am);
    am.portAddress = ipv4(10, 0, 1, 1);
    am.alternatePriority1 = 5;
    kvt_PtpAcceptableMasterAdd(w.port[0], &am);
    kvt_PtpAcceptableSlaveS as{};
    kvt_PtpAcceptableSlaveStructInit(&as);
    as.portAddress = ipv4(10, 0, 3, 8);
    kvt_PtpAcceptableSlaveAdd(w.port[0], &as);
    kvt_PtpRxSignalingOpsSet(nullptr); /* the real negotiation */
    if (kvt_PtpClockMutexTake(w.clock) == KVT_OK) {
        kvt_PtpPortS *p0 = kvt_PtpNodePortGet(w.port[0]);
        if (p0 != nullptr) {
            p0->config.unicastNegotiation.enabled = KVT_TRUE;
            p0->config.unicastNegotiation.streamCreateRate = 0xFFFF; /* creation every input */
        }
        kvt_PtpClockMutexGive(w.clock, KVT_OK);
    }
    w.ready = true;
    return true;
}

/* Streams beyond the three of the set-up (made by mixed mode) are deleted
 * once more than 32 have gathered; clock mutex held. */
inline void trimStreams(World &w)
{
    uint32_t extra = 0;
    for (kvt_PtpStreamHandleT h = 0; h < KVT_PTP_MAX_STREAMS; h++)
        if (kvt_PtpNodeStreamGet(h) != nullptr && h != w.mcast[0] && h != w.mcast[1] && h != w.unicast)
            extra++;
    if (extra <= 32)
        return;
    for (kvt_PtpStreamHandleT h = 0; h < KVT_PTP_MAX_STREAMS; h++) {
        kvt_PtpStreamS *s = kvt_PtpNodeStreamGet(h);
        if (s != nullptr && h != w.mcast[0] && h != w.mcast[1] && h != w.unicast)
            kvt_PtpStreamDeleteInternal(s, nullptr);
    }
}

inline int oneInput(const uint8_t *data, size_t size)
{
    if (!setUp())
        return 0;
    World &w = world();
    if (size < 2)
        return 0;
    const uint8_t ctl = data[0];
    const uint8_t sel = data[1];
    data += 2;
    size -= 2;
    if (size > KVT_PTP_V2_HEADER_LEN) {
        /* Exactly the bytes there are: an overread shows under the sanitizers. */
        std::vector<uint8_t> rest(data + KVT_PTP_V2_HEADER_LEN, data + size);
        codecs(rest.data(), rest.size());
    }

    kvt_PtpTaskMsgS m{};
    m.type = KVT_PTP_TASK_MSG_RECV_PKT;
    const size_t n = size < KVT_PTP_TASK_MSG_PAYLOAD_LEN ? size : KVT_PTP_TASK_MSG_PAYLOAD_LEN;
    if (n != 0)
        memcpy(m.payload, data, n);
    m.payloadLength = static_cast<uint16_t>(n);
    const uint32_t pi = sel & 1u;
    m.portHandle = w.port[pi];
    m.streamHandle = (ctl & 0x40) != 0 ? w.mcast[pi] : KVT_PTP_TASK_STREAM_NONE;
    m.srcAddr = (ctl & 0x80) != 0 ? ipv4(10, 0, 1, static_cast<uint8_t>(1 + pi))
                                  : ipv4(10, 0, 3, static_cast<uint8_t>(sel >> 3));
    m.destAddr = ipv4(224, 0, 1, 129);
    m.rxTs.secondsField.lo = 1000 + w.inputs;
    m.rxTs.nanosecondsField = (w.inputs * 7919u) % 1000000000u;

    static constexpr int32_t FILTERS[4] = {-1, 0, 1, 0xFF};
    if (kvt_PtpClockMutexTake(w.clock) != KVT_OK)
        return 0;
    kvt_PtpPortS *port = kvt_PtpNodePortGet(w.port[pi]);
    kvt_PtpStreamS *mcast = kvt_PtpNodeStreamGet(w.mcast[pi]);
    if (port != nullptr && mcast != nullptr) {
        port->operState = KVT_PTP_PORT_OPER_ACTIVE;
        port->config.mixedMode = (ctl & 0x01) != 0 ? KVT_TRUE : KVT_FALSE;
        port->config.acceptableMasterTableEnabled = (ctl & 0x02) != 0 ? KVT_TRUE : KVT_FALSE;
        port->config.acceptableSlaveTableEnabled = (ctl & 0x04) != 0 ? KVT_TRUE : KVT_FALSE;
        port->config.ingressMinorVersionFilter = FILTERS[(sel >> 1) & 3u];
        mcast->state = static_cast<kvt_PtpStreamStateE>((ctl >> 3) & 7u);
        kvt_PtpMgmtPolicyS policy{};
        policy.networkWriteEnable = n > 31 && (data[31] & 1u) != 0 ? KVT_TRUE : KVT_FALSE;
        kvt_PtpMgmtPolicySet(0, &policy);
        w.clock->config.defaultDS.domainNumber = 0;
        w.clock->defaultDS.domainNumber = 0;
        for (kvt_PtpPortHandleT h : w.port)
            if (kvt_PtpPortS *other = kvt_PtpNodePortGet(h); other != nullptr)
                other->operState = KVT_PTP_PORT_OPER_ACTIVE;
        kvt_PtpTaskMsgRecvPkt(w.clock, &m);
        trimStreams(w);
    }
    kvt_PtpClockMutexGive(w.clock, KVT_OK);

    if ((w.inputs++ & 63u) == 0 && n != 0) {
        kvt_PtpRxMsgDataS d{};
        d.srcAddr = m.srcAddr;
        d.destAddr = ipv4(10, 0, 0, static_cast<uint8_t>(1 + pi));
        kvt_PtpRxMsgProcess(data, static_cast<uint16_t>(n), &d);
    }
    return 0;
}

} // namespace kvt_FuzzPtpRx

#endif
