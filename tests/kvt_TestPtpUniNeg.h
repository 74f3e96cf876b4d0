/* Test helpers of the unicast negotiation and unicast master table tests:
 * a clock with one ACTIVE port that negotiates, a transmit function that
 * keeps every message sent, Signaling packets with negotiation TLVs, and
 * the decode of the TLVs of a sent message. */
#ifndef KVT_TEST_PTP_UNI_NEG_H
#define KVT_TEST_PTP_UNI_NEG_H

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "kvt_PtpRx.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpUniNeg.h"
#include "kvt_PtpUniNegGrant.h"
#include "kvt_PtpUniNegMsg.h"
#include "kvt_PtpUniNegTlv.h"
#include "kvt_TestPtpPort.h"
#include "kvt_TestPtpRx.h"

/* Every message the port sends. */
struct kvt_TestSent {
    std::vector<uint8_t> bytes;
    kvt_PtpTxInfoS info{};
};

class kvt_TestTx {
public:
    static kvt_TestTx &instance()
    {
        static kvt_TestTx t;
        return t;
    }
    static kvt_StatusE fn(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS *info)
    {
        kvt_TestTx &t = instance();
        std::lock_guard<std::mutex> l(t.lock);
        if (t.fail)
            return t.failWith;
        kvt_TestSent s;
        s.bytes.assign(buffer, buffer + length);
        s.info = *info;
        t.sent.push_back(s);
        return KVT_OK;
    }
    /* The sent messages of a type. */
    std::vector<kvt_TestSent> of(uint32_t messageType)
    {
        std::lock_guard<std::mutex> l(lock);
        std::vector<kvt_TestSent> out;
        for (const kvt_TestSent &s : sent)
            if (!s.bytes.empty() && (s.bytes[0] & 0x0F) == messageType)
                out.push_back(s);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(lock);
        sent.clear();
        fail = false;
        failWith = KVT_TRANSMIT_FAILED;
    }
    std::mutex lock;
    std::vector<kvt_TestSent> sent;
    bool fail = false;                         /* every send fails with failWith */
    kvt_StatusE failWith = KVT_TRANSMIT_FAILED;
};

/* The negotiation TLVs of a Signaling message (the bytes behind the 44-byte head). */
inline std::vector<kvt_PtpV2SignalTlvS> kvt_TestSignalTlvs(const std::vector<uint8_t> &msg)
{
    std::vector<kvt_PtpV2SignalTlvS> out;
    size_t off = 44;
    while (off + 4 <= msg.size()) {
        kvt_PtpV2SignalTlvS t{};
        const uint16_t n = kvt_PtpV2SignalTlvUnpack(msg.data() + off, static_cast<uint16_t>(msg.size() - off), &t);
        if (n == 0)
            break;
        out.push_back(t);
        off += n;
    }
    return out;
}

inline kvt_PtpV2SignalTlvS kvt_TestTlv(uint16_t type, uint32_t messageType, int8_t period = 0, uint32_t duration = 0,
                                      uint32_t renewal = 0)
{
    kvt_PtpV2SignalTlvS t{};
    t.tlvType = type;
    t.messageType = messageType;
    t.logInterMessagePeriod = period;
    t.durationField = duration;
    t.renewalInvited = renewal;
    return t;
}

/* A unicast Signaling message from the far identity with the TLVs. */
inline std::vector<uint8_t> kvt_TestSignaling(const std::vector<kvt_PtpV2SignalTlvS> &tlvs, uint16_t seq = 1,
                                              uint16_t srcPortNumber = 1)
{
    std::vector<uint8_t> m(44, 0);
    for (const kvt_PtpV2SignalTlvS &t : tlvs) {
        uint8_t buf[KVT_PTP_SIGNAL_TLV_MAX_LEN];
        const uint16_t n = kvt_PtpV2SignalTlvPack(&t, buf, sizeof buf);
        m.insert(m.end(), buf, buf + n);
    }
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = KVT_PTP_V2_MSG_SIGNALING;
    h.versionPTP = 2;
    h.messageLength = static_cast<uint16_t>(m.size());
    h.flagField = KVT_PTP_FLAG_UNICAST;
    h.sourcePortIdentity = kvt_TestFarIdentity(srcPortNumber);
    h.sequenceId = seq;
    h.controlField = 5;
    h.logMessageInterval = 0x7F;
    kvt_PtpV2MsgHeaderPack(&h, m.data());
    memset(m.data() + 34, 0xFF, 10);
    return m;
}

/* A clock with one ACTIVE negotiating port (E2E) at 10.0.0.1 whose sends are kept. */
class kvt_TestUniNegFixture : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortHandleT ph = 0;
    kvt_PtpPortS *p = nullptr;
    const kvt_PtpPortAddressS local = kvt_TestIpv4(10, 0, 0, 1);

    /* Changes of the port record before the create. */
    virtual void portRecordAdjust(kvt_PtpPortCreateS &) {}

    void SetUp() override
    {
        kvt_TestPtpClockFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        kvt_TestTx::instance().clear();
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
        pc.unicastNegotiation.enabled = KVT_TRUE;
        pc.txMsgFn = kvt_TestTx::fn;
        portRecordAdjust(pc);
        ph = portCreate(pc);
        p = port(ph);
        ASSERT_NE(p, nullptr);
        Lock l(clock);
        p->operState = KVT_PTP_PORT_OPER_ACTIVE;
    }

    /* One packet through the clock task's RECV_PKT handling. */
    void feed(const std::vector<uint8_t> &bytes, const kvt_PtpPortAddressS &src)
    {
        kvt_PtpTaskMsgS m = kvt_TestRecvMsg(bytes, ph, src, local);
        Lock l(clock);
        EXPECT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
    }

    /* The stream of a far-end address on the port, or NULL. */
    kvt_PtpStreamS *streamOf(const kvt_PtpPortAddressS &addr)
    {
        Lock l(clock);
        return kvt_PtpPortStreamFindByAddr(p, &addr);
    }

    /* The TLVs of every Signaling message sent, in order. */
    std::vector<kvt_PtpV2SignalTlvS> sentTlvs()
    {
        std::vector<kvt_PtpV2SignalTlvS> all;
        for (const kvt_TestSent &s : kvt_TestTx::instance().of(KVT_PTP_V2_MSG_SIGNALING)) {
            const auto t = kvt_TestSignalTlvs(s.bytes);
            all.insert(all.end(), t.begin(), t.end());
        }
        return all;
    }
};

#endif
