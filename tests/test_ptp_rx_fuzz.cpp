/* The receive-path fuzz body as a plain test: a fixed corpus of crafted
 * packets under every control byte pattern of interest, then 20000 inputs
 * from a fixed seed (mutations of the corpus and plain random bytes), all
 * under the sanitizers. The libFuzzer program (fuzz_ptp_rx.cpp) runs the
 * same body for as long as it is asked to. */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kvt_FuzzPtpRx.h"
#include "kvt_PtpMgmt.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpRx.h"
#include "kvt_TestPtpNode.h"
#include "kvt_TestPtpRx.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes input(uint8_t ctl, uint8_t sel, const Bytes &pkt)
{
    Bytes in{ctl, sel};
    in.insert(in.end(), pkt.begin(), pkt.end());
    return in;
}

/* A MANAGEMENT request: action, id and dataField to the target (all ones
 * by default); an odd sequenceId lets the fuzz clock take SET and COMMAND. */
Bytes mgmt(uint8_t action, uint16_t id, const Bytes &data, uint16_t seq, uint16_t tlvType = 1,
           const Bytes &target = Bytes(10, 0xFF), uint8_t hops = 1)
{
    Bytes p = kvt_TestPacket(KVT_PTP_V2_MSG_MANAGEMENT, seq, 48);
    std::copy(target.begin(), target.end(), p.begin() + 34);
    p[44] = hops;
    p[45] = hops;
    p[46] = action;
    const Bytes head = {static_cast<uint8_t>(tlvType >> 8), static_cast<uint8_t>(tlvType),
                        static_cast<uint8_t>((data.size() + 2) >> 8), static_cast<uint8_t>(data.size() + 2),
                        static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    p.insert(p.end(), head.begin(), head.end());
    p.insert(p.end(), data.begin(), data.end());
    kvt_TestPut16(p, 2, static_cast<uint16_t>(p.size()));
    return p;
}

/* One sound packet of every type, Signaling with TLVs, management requests
 * and answers, and a few lies. */
std::vector<Bytes> corpus()
{
    std::vector<Bytes> pkts;
    for (uint32_t t : {0u, 1u, 2u, 3u, 8u, 9u, 10u, 11u, 12u, 13u})
        pkts.push_back(kvt_TestPacket(t, static_cast<uint16_t>(t + 1)));
    Bytes sig = kvt_TestPacket(KVT_PTP_V2_MSG_SIGNALING, 1, 44);
    for (int i = 0; i < 8; i++) {
        const uint8_t tlv[10] = {0, static_cast<uint8_t>(4 + i % 4), 0, 6, 0xB0, 0, 0, 0, 0, 60};
        sig.insert(sig.end(), tlv, tlv + sizeof tlv);
    }
    kvt_TestPut16(sig, 2, static_cast<uint16_t>(sig.size()));
    pkts.push_back(sig);
    Bytes overrun = sig;
    kvt_TestPut16(overrun, 46, 0xFFFF);
    pkts.push_back(overrun);
    Bytes liar = kvt_TestPacket(KVT_PTP_V2_MSG_ANNOUNCE);
    kvt_TestPut16(liar, 2, 1500);
    pkts.push_back(liar);
    const Bytes port1 = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55, 0x00, 0x01};
    pkts.push_back(mgmt(0, 0x2000, {}, 2));
    pkts.push_back(mgmt(0, 0x2004, {}, 4));
    pkts.push_back(mgmt(1, 0x2005, {42, 0}, 3));
    pkts.push_back(mgmt(1, 0x2018, {2, 0, 1, 0, 1, 0, 4, 10, 0, 5, 1, 0}, 5, 1, port1));
    pkts.push_back(mgmt(3, 0x200E, {}, 7, 1, port1, 0));
    pkts.push_back(mgmt(0, 0x0000, {}, 8, 1, Bytes(10, 0xFF), 3));
    pkts.push_back(mgmt(0, 0x0001, {}, 10, 1, port1));
    pkts.push_back(mgmt(2, 0xC401, {0, 0, 0, 0, 1, 2, 1, 9, 3, 4, 4, 0, 0, 0, 1, 0}, 12, 1, port1));
    pkts.push_back(mgmt(2, 0x0000, {0, 6, 0, 0x20, 0, 0}, 14, 2, port1));
    pkts.push_back(mgmt(1, 0x2014, {1, 0}, 15));
    pkts.push_back(Bytes(33, 0x02));
    pkts.push_back(Bytes(1500, 0xFF));
    pkts.push_back(Bytes());

    std::vector<Bytes> inputs;
    const uint8_t ctls[] = {0x00, 0x80, 0xB8, 0xB1, 0x31, 0x35, 0x83, 0xC0, 0xBE, 0x39};
    for (const Bytes &p : pkts)
        for (uint8_t ctl : ctls)
            for (uint8_t sel : {0x00, 0x01, 0x43, 0x02})
                inputs.push_back(input(ctl, sel, p));
    /* The far end of one-step and two-step Sync exchanges in SLAVE. */
    for (uint16_t seq = 1; seq < 40; seq++) {
        inputs.push_back(input(0xB8, 0x00, kvt_TestPacket(KVT_PTP_V2_MSG_SYNC, seq)));
        inputs.push_back(input(0xB8, 0x00, kvt_TestPacket(KVT_PTP_V2_MSG_FOLLOW_UP, seq)));
        inputs.push_back(input(0xB8, 0x00, kvt_TestPacket(KVT_PTP_V2_MSG_DELAY_RESP, seq)));
    }
    return inputs;
}

class PtpRxFuzz : public ::testing::Test {
protected:
    void SetUp() override { KVT_TEST_NEED_FIFO(); }
};

TEST_F(PtpRxFuzz, CorpusAndSeededInputs)
{
    const std::vector<Bytes> fixed = corpus();
    for (const Bytes &in : fixed)
        kvt_FuzzPtpRx::oneInput(in.data(), in.size());

    std::mt19937 rng(0x5EED1588u);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint32_t i = 0; i < 20000; i++) {
        Bytes in;
        if (i % 4 == 3) {
            in.resize(static_cast<size_t>(rng() % 200));
            for (uint8_t &b : in)
                b = static_cast<uint8_t>(byte(rng));
        } else {
            in = fixed[rng() % fixed.size()];
            const uint32_t edits = 1 + rng() % 6;
            for (uint32_t e = 0; e < edits && !in.empty(); e++) {
                switch (rng() % 4) {
                case 0: /* flip a byte */
                    in[rng() % in.size()] = static_cast<uint8_t>(byte(rng));
                    break;
                case 1: /* truncate */
                    in.resize(rng() % (in.size() + 1));
                    break;
                case 2: /* grow */
                    in.resize(in.size() + rng() % 64, static_cast<uint8_t>(byte(rng)));
                    break;
                default: /* a length field of the header or a TLV */
                    if (in.size() > 4) {
                        const size_t at = (rng() % 2 == 0) ? 4 : 2 + 46;
                        if (at + 1 < in.size()) {
                            in[at] = static_cast<uint8_t>(byte(rng));
                            in[at + 1] = static_cast<uint8_t>(byte(rng));
                        }
                    }
                    break;
                }
            }
        }
        kvt_FuzzPtpRx::oneInput(in.data(), in.size());
    }
    /* Every step of the checks has been reached, and nothing was read
     * beyond a packet (the sanitizers would have stopped the test). */
    EXPECT_GT(kvt_PtpRxStepCountGet(KVT_PTP_RX_DISPATCHED), 0u);
    kvt_PtpMgmtStatsS mgmtStats{};
    kvt_PtpMgmtStatsGet(&mgmtStats);
    EXPECT_GT(mgmtStats.received, 0u);
    EXPECT_GT(mgmtStats.answered, 0u);
    EXPECT_GT(mgmtStats.forwarded, 0u);
    EXPECT_GT(mgmtStats.writeRefused, 0u);
    EXPECT_GT(mgmtStats.notAnswered, 0u);
    EXPECT_GT(mgmtStats.malformed, 0u);
    for (uint32_t step : {KVT_PTP_RX_DROP_TRUNCATED, KVT_PTP_RX_DROP_VERSION, KVT_PTP_RX_DROP_LENGTH,
                          KVT_PTP_RX_DROP_MSG_TYPE, KVT_PTP_RX_DROP_ACCEPT_MASTER, KVT_PTP_RX_DROP_MINOR_VERSION})
        EXPECT_GT(kvt_PtpRxStepCountGet(step), 0u) << kvt_PtpRxStepToStr(step);
}

} // namespace
