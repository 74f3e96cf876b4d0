/* The configuration interfaces of the unicast service, on a clock with one
 * negotiating port whose sends are kept: the clock's grant-count and
 * packet-rate limits and totals change what the next request is granted;
 * the port's limits and grant table alike. Requests arrive as Signaling
 * packets through the receive path. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kvt_PtpArray.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpControl.h"
#include "kvt_PtpPortSettings.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpUmt.h"
#include "kvt_TestPtpUniNeg.h"

namespace {

const kvt_PtpPortAddressS SLAVE = kvt_TestIpv4(10, 0, 2, 1);
const kvt_PtpPortAddressS OTHER = kvt_TestIpv4(10, 0, 2, 2);
constexpr uint32_t SYNC = KVT_PTP_V2_MSG_SYNC;
constexpr uint32_t ANNC = KVT_PTP_V2_MSG_ANNOUNCE;
constexpr uint32_t DRESP = KVT_PTP_V2_MSG_DELAY_RESP;

class PtpConfigUniNeg : public kvt_TestUniNegFixture {
protected:
    /* Sends one REQUEST and returns the granted duration (0 for a denial or no answer). */
    uint32_t request(uint32_t type, int8_t period, uint32_t duration, const kvt_PtpPortAddressS &src = SLAVE)
    {
        kvt_TestTx::instance().clear();
        feed(kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_REQUEST_UNICAST_TX, type, period, duration)}), src);
        const auto tlvs = sentTlvs();
        return tlvs.empty() ? 0 : tlvs.back().durationField;
    }
    /* A stream of the address that has its Announce granted and runs. */
    kvt_PtpStreamS *served(const kvt_PtpPortAddressS &src)
    {
        EXPECT_EQ(request(ANNC, 0, 60, src), 60u);
        kvt_PtpStreamS *s = streamOf(src);
        if (s != nullptr) {
            Lock l(clock);
            kvt_PtpV2DoStreamState(s);
            kvt_PtpV2DoStreamState(s);
        }
        return s;
    }
};

TEST_F(PtpConfigUniNeg, ClockGrantLimitCountAndTotals)
{
    ASSERT_NE(served(SLAVE), nullptr);
    ASSERT_NE(served(OTHER), nullptr);
    uint32_t count = 9;
    ASSERT_EQ(kvt_PtpClockUniNegGrantCountGet(0, ANNC, &count), KVT_OK);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(kvt_PtpClockUniNegGrantCountGet(0, SYNC, &count), KVT_OK);
    EXPECT_EQ(count, 0u);

    /* One Sync grant allowed on the clock: the first asker gets it, the
     * second is refused; the limit reads back. */
    ASSERT_EQ(kvt_PtpClockUniNegGrantLimitSet(0, SYNC, 1), KVT_OK);
    uint32_t limit = 0;
    ASSERT_EQ(kvt_PtpClockUniNegGrantLimitGet(0, SYNC, &limit), KVT_OK);
    EXPECT_EQ(limit, 1u);
    ASSERT_EQ(kvt_PtpClockUniNegGrantLimitGet(0, ANNC, &limit), KVT_OK);
    EXPECT_EQ(limit, KVT_PTP_UNI_NEG_NO_LIMIT) << "the other types keep theirs";
    EXPECT_EQ(request(SYNC, -3, 60, SLAVE), 60u);
    EXPECT_EQ(request(SYNC, -3, 60, OTHER), 0u);
    ASSERT_EQ(kvt_PtpClockUniNegGrantCountGet(0, SYNC, &count), KVT_OK);
    EXPECT_EQ(count, 1u);

    /* Totals of granted packets per second at their messageType positions. */
    uint32_t totals[KVT_PTP_NUM_MSG_TYPES];
    memset(totals, 0xA5, sizeof totals);
    ASSERT_EQ(kvt_PtpClockMsgTypeTotalsGet(0, totals), KVT_OK);
    EXPECT_EQ(totals[SYNC], 8u);
    EXPECT_EQ(totals[ANNC], 2u);
    for (uint32_t type = 0; type < KVT_PTP_NUM_MSG_TYPES; ++type) {
        if (type != SYNC && type != ANNC) {
            EXPECT_EQ(totals[type], 0u) << type;
        }
    }

    /* The limit lifted: the second asker is served. */
    ASSERT_EQ(kvt_PtpClockUniNegGrantLimitSet(0, SYNC, KVT_PTP_UNI_NEG_NO_LIMIT), KVT_OK);
    EXPECT_EQ(request(SYNC, -3, 60, OTHER), 60u);
}

TEST_F(PtpConfigUniNeg, ClockPacketRateLimit)
{
    ASSERT_NE(served(SLAVE), nullptr);
    ASSERT_EQ(kvt_PtpClockUniNegPpsLimitSet(0, DRESP, 4), KVT_OK);
    EXPECT_EQ(request(DRESP, -3, 60), 0u) << "8 per second above the clock's 4";
    EXPECT_EQ(request(DRESP, -2, 60), 60u);
    EXPECT_EQ(clock->config.uniNegPpsLimit[DRESP], 4u);
}

/* Every port service setting refuses a bad handle, a NULL pointer, a type
 * it does not cover and a value out of its range, and leaves the port's
 * limits and grant table as they were. */
TEST_F(PtpConfigUniNeg, PortServiceRefusalTable)
{
    const kvt_PtpPortHandleT plain = portCreate(kvt_TestPortRecord(2)); /* no unicast negotiation */
    uint32_t u = 0;
    int8_t s8 = 0;
    uint32_t totals[KVT_PTP_NUM_MSG_TYPES] = {};
    kvt_PtpPortRateRatioS rr{};
    kvt_PtpGrantConfigS g{};
    ASSERT_EQ(kvt_PtpGrantConfigStructInit(&g), KVT_OK);
    EXPECT_EQ(g.address.networkProtocol, 0xFFFE);
    kvt_PtpGrantConfigS good = g;
    good.address = SLAVE;
    good.msgTypeMask = 1u << SYNC;
    struct Case {
        const char *name;
        std::function<kvt_StatusE()> call;
        kvt_StatusE expected;
    };
    const std::vector<Case> cases = {
        {"rate ratio, NULL", [&] { return kvt_PtpPortNeighborRateRatioGet(ph, nullptr); }, KVT_INVALID_POINTER},
        {"rate ratio, handle 4", [&] { return kvt_PtpPortNeighborRateRatioGet(4, &rr); }, KVT_PARAMETER_INVALID},
        {"prop thresh, not 802.1AS", [&] { return kvt_PtpPortNeighborPropDelayThreshSet(ph, 800); }, KVT_INVALID_OPERATION},
        {"prop thresh get, not 802.1AS", [&] { return kvt_PtpPortNeighborPropDelayThreshGet(ph, &u); }, KVT_INVALID_OPERATION},
        {"prop thresh get, NULL", [&] { return kvt_PtpPortNeighborPropDelayThreshGet(ph, nullptr); }, KVT_INVALID_POINTER},
        {"pps limit, type 4", [&] { return kvt_PtpPortTotalPpsLimitSet(ph, 4, 1); }, KVT_PARAMETER_INVALID},
        {"pps limit, type 7", [&] { return kvt_PtpPortTotalPpsLimitSet(ph, 7, 1); }, KVT_PARAMETER_INVALID},
        {"pps limit, type 14", [&] { return kvt_PtpPortTotalPpsLimitSet(ph, 14, 1); }, KVT_PARAMETER_INVALID},
        {"pps limit, empty slot", [&] { return kvt_PtpPortTotalPpsLimitSet(3, SYNC, 1); }, KVT_PARAMETER_INVALID},
        {"totals, NULL", [&] { return kvt_PtpPortTotalPpsGet(ph, nullptr); }, KVT_INVALID_POINTER},
        {"totals, no negotiation", [&] { return kvt_PtpPortTotalPpsGet(plain, totals); }, KVT_NOT_SUPPORTED},
        {"contract count, Follow_Up", [&] { return kvt_PtpPortContractCountGet(ph, 8, &u); }, KVT_PARAMETER_INVALID},
        {"contract count, NULL", [&] { return kvt_PtpPortContractCountGet(ph, SYNC, nullptr); }, KVT_INVALID_POINTER},
        {"limit get, Delay_Req", [&] { return kvt_PtpPortContractLimitGet(ph, 1, &u); }, KVT_PARAMETER_INVALID},
        {"limit set, Signaling", [&] { return kvt_PtpPortContractLimitSet(ph, 12, 1); }, KVT_PARAMETER_INVALID},
        {"limit set, handle 9", [&] { return kvt_PtpPortContractLimitSet(9, SYNC, 1); }, KVT_PARAMETER_INVALID},
        {"duration get, NULL", [&] { return kvt_PtpPortContractDurationMaxGet(ph, SYNC, nullptr); }, KVT_INVALID_POINTER},
        {"duration set, Management", [&] { return kvt_PtpPortContractDurationMaxSet(ph, 13, 60); }, KVT_PARAMETER_INVALID},
        {"interval get, NULL", [&] { return kvt_PtpPortContractIntervalMinGet(ph, SYNC, nullptr); }, KVT_INVALID_POINTER},
        {"interval set, Pdelay_Req", [&] { return kvt_PtpPortContractIntervalMinSet(ph, 2, -3); }, KVT_PARAMETER_INVALID},
        {"interval get, empty slot", [&] { return kvt_PtpPortContractIntervalMinGet(3, SYNC, &s8); }, KVT_PARAMETER_INVALID},
        {"grant init, NULL", [] { return kvt_PtpGrantConfigStructInit(nullptr); }, KVT_INVALID_POINTER},
        {"grant set, NULL", [&] { return kvt_PtpGrantConfigSet(ph, nullptr); }, KVT_INVALID_POINTER},
        {"grant set, no address", [&] { return kvt_PtpGrantConfigSet(ph, &g); }, KVT_PARAMETER_INVALID},
        {"grant set, empty slot", [&] { return kvt_PtpGrantConfigSet(3, &good); }, KVT_PARAMETER_INVALID},
        {"grant get, NULL address", [&] { return kvt_PtpGrantConfigGet(ph, nullptr, &g); }, KVT_INVALID_POINTER},
        {"grant get, NULL out", [&] { return kvt_PtpGrantConfigGet(ph, &SLAVE, nullptr); }, KVT_INVALID_POINTER},
        {"grant get, no entry", [&] { return kvt_PtpGrantConfigGet(ph, &SLAVE, &g); }, KVT_TABLE_ENTRY_NOT_FOUND},
        {"grant remove, NULL", [&] { return kvt_PtpGrantConfigRemove(ph, nullptr); }, KVT_INVALID_POINTER},
        {"grant clear, handle 4", [] { return kvt_PtpGrantConfigClear(4); }, KVT_PARAMETER_INVALID},
        {"query interval 11", [&] { return kvt_PtpPortLogQueryIntervalSet(ph, 11); }, KVT_PARAMETER_INVALID},
        {"query interval -11", [&] { return kvt_PtpPortLogQueryIntervalSet(ph, -11); }, KVT_PARAMETER_INVALID},
        {"query interval, empty slot", [] { return kvt_PtpPortLogQueryIntervalSet(3, 2); }, KVT_PARAMETER_INVALID},
    };
    kvt_PtpUniNegGrantLimitS limitsBefore[KVT_PTP_NUM_CONTRACT_TYPES];
    memcpy(limitsBefore, p->grantLimit, sizeof limitsBefore);
    const kvt_PtpPortCreateS before = p->config;
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.name;
    Lock l(clock);
    EXPECT_EQ(memcmp(limitsBefore, p->grantLimit, sizeof limitsBefore), 0);
    EXPECT_EQ(memcmp(&before, &p->config, sizeof before), 0);
    EXPECT_EQ(p->grantTbl.count, 0u);
}

/* The port's contract limits change what the next request is granted. */
TEST_F(PtpConfigUniNeg, PortContractLimitsSteerTheGrantDecision)
{
    ASSERT_NE(served(SLAVE), nullptr);
    ASSERT_NE(served(OTHER), nullptr);

    /* One Sync contract on the port. */
    ASSERT_EQ(kvt_PtpPortContractLimitSet(ph, SYNC, 1), KVT_OK);
    uint32_t u = 0;
    ASSERT_EQ(kvt_PtpPortContractLimitGet(ph, SYNC, &u), KVT_OK);
    EXPECT_EQ(u, 1u);
    EXPECT_EQ(request(SYNC, -3, 60, SLAVE), 60u);
    EXPECT_EQ(request(SYNC, -3, 60, OTHER), 0u);
    ASSERT_EQ(kvt_PtpPortContractCountGet(ph, SYNC, &u), KVT_OK);
    EXPECT_EQ(u, 1u);
    ASSERT_EQ(kvt_PtpPortContractCountGet(ph, ANNC, &u), KVT_OK);
    EXPECT_EQ(u, 2u);

    /* Granted rates at their messageType positions. */
    uint32_t totals[KVT_PTP_NUM_MSG_TYPES];
    memset(totals, 0xA5, sizeof totals);
    ASSERT_EQ(kvt_PtpPortTotalPpsGet(ph, totals), KVT_OK);
    EXPECT_EQ(totals[SYNC], 8u);
    EXPECT_EQ(totals[ANNC], 2u);
    EXPECT_EQ(totals[DRESP], 0u);
    EXPECT_EQ(totals[1], 0u);

    /* Longest duration 30 s: 60 refused, 30 granted. */
    ASSERT_EQ(kvt_PtpPortContractDurationMaxSet(ph, DRESP, 30), KVT_OK);
    ASSERT_EQ(kvt_PtpPortContractDurationMaxGet(ph, DRESP, &u), KVT_OK);
    EXPECT_EQ(u, 30u);
    EXPECT_EQ(request(DRESP, -3, 60), 0u);
    EXPECT_EQ(request(DRESP, -3, 30), 30u);

    /* Smallest interval -2: a request for -3 is refused. */
    ASSERT_EQ(kvt_PtpPortContractIntervalMinSet(ph, DRESP, -2), KVT_OK);
    int8_t s8 = 0;
    ASSERT_EQ(kvt_PtpPortContractIntervalMinGet(ph, DRESP, &s8), KVT_OK);
    EXPECT_EQ(s8, -2);
    EXPECT_EQ(request(DRESP, -3, 30, OTHER), 0u);
    EXPECT_EQ(request(DRESP, -2, 30, OTHER), 30u);

    /* Packet rate of Delay_Resp on the port: 8 per second granted (4 + 4); a
     * limit of 8 leaves no room for more. */
    ASSERT_EQ(kvt_PtpPortTotalPpsLimitSet(ph, DRESP, 8), KVT_OK);
    EXPECT_EQ(p->config.unicastNegotiation.totalPpsLimit[DRESP], 8u);
    EXPECT_EQ(request(DRESP, -3, 30), 0u) << "8 more per second than the limit allows";
}

/* Outside 10..1000 s a strict clock refuses the longest duration; another
 * stores it. */
TEST_F(PtpConfigUniNeg, PortDurationRangeFollowsStrictness)
{
    uint32_t u = 0;
    EXPECT_EQ(kvt_PtpPortContractDurationMaxSet(ph, SYNC, 5), KVT_OK);
    ASSERT_EQ(kvt_PtpPortContractDurationMaxGet(ph, SYNC, &u), KVT_OK);
    EXPECT_EQ(u, 5u);
    {
        Lock l(clock);
        clock->config.profileStrict = KVT_TRUE;
    }
    for (uint32_t bad : {9u, 1001u})
        EXPECT_EQ(kvt_PtpPortContractDurationMaxSet(ph, SYNC, bad), KVT_PARAMETER_INVALID) << bad;
    for (uint32_t ok : {10u, 1000u})
        EXPECT_EQ(kvt_PtpPortContractDurationMaxSet(ph, SYNC, ok), KVT_OK) << ok;
    ASSERT_EQ(kvt_PtpPortContractDurationMaxGet(ph, SYNC, &u), KVT_OK);
    EXPECT_EQ(u, 1000u);
    Lock l(clock);
    clock->config.profileStrict = KVT_FALSE;
}

/* An entry of the grant table serves its address whatever
 * denyServiceRequests says, with the types of its mask only. */
TEST_F(PtpConfigUniNeg, GrantTableThroughTheInterface)
{
    ASSERT_NE(served(SLAVE), nullptr);
    ASSERT_EQ(kvt_PtpPortDenyServiceRequestsSet(ph, KVT_TRUE), KVT_OK);
    kvt_PtpGrantConfigS g{};
    ASSERT_EQ(kvt_PtpGrantConfigStructInit(&g), KVT_OK);
    g.address = SLAVE;
    g.msgTypeMask = 1u << SYNC;
    ASSERT_EQ(kvt_PtpGrantConfigSet(ph, &g), KVT_OK);
    EXPECT_EQ(request(SYNC, -3, 60), 60u);
    EXPECT_EQ(request(DRESP, -3, 60), 0u) << "not in the mask";
    EXPECT_EQ(request(ANNC, 0, 60, OTHER), 0u) << "no entry, service denied";
    kvt_PtpGrantConfigS back{};
    ASSERT_EQ(kvt_PtpGrantConfigGet(ph, &SLAVE, &back), KVT_OK);
    EXPECT_EQ(back.msgTypeMask, 1u << SYNC);

    /* The same address again replaces the mask. */
    g.msgTypeMask = (1u << SYNC) | (1u << DRESP);
    ASSERT_EQ(kvt_PtpGrantConfigSet(ph, &g), KVT_OK);
    EXPECT_EQ(request(DRESP, -3, 60), 60u);

    /* Removed: denied like everyone else; removing again is no error. */
    ASSERT_EQ(kvt_PtpGrantConfigRemove(ph, &SLAVE), KVT_OK);
    EXPECT_EQ(kvt_PtpGrantConfigRemove(ph, &SLAVE), KVT_OK);
    EXPECT_EQ(kvt_PtpGrantConfigGet(ph, &SLAVE, &back), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(request(SYNC, -3, 60), 0u);

    /* Capacity maxContractTableSize (5): the sixth address is refused;
     * Clear empties the table. */
    for (uint8_t i = 0; i < 5; ++i) {
        g.address = kvt_TestIpv4(10, 0, 3, i + 1);
        ASSERT_EQ(kvt_PtpGrantConfigSet(ph, &g), KVT_OK) << int{i};
    }
    g.address = kvt_TestIpv4(10, 0, 3, 6);
    EXPECT_EQ(kvt_PtpGrantConfigSet(ph, &g), KVT_TABLE_FULL);
    ASSERT_EQ(kvt_PtpGrantConfigClear(ph), KVT_OK);
    Lock l(clock);
    EXPECT_EQ(p->grantTbl.count, 0u);
}

/* The query interval sets the renewal window of the port's unicast
 * streams (3 x 2^interval) and the running query timers' period; an
 * interval whose window does not fit a stream's contracts changes nothing. */
TEST_F(PtpConfigUniNeg, QueryIntervalRenewsTheUnicastStreams)
{
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, 9);
    sc.unicast = KVT_TRUE;
    kvt_PtpStreamS *u = stream(streamCreate(sc));
    ASSERT_NE(u, nullptr);
    kvt_PtpStreamS *m = stream(streamCreate(kvt_TestStreamRecord(ph, 10))); /* multicast: no contracts */
    ASSERT_NE(m, nullptr);
    {
        Lock l(clock);
        ASSERT_EQ(kvt_PtpStreamTimerStart(u, UNI_QUERY_TIMER), KVT_OK);
    }
    ASSERT_EQ(kvt_PtpPortLogQueryIntervalSet(ph, 3), KVT_OK);
    {
        Lock l(clock);
        EXPECT_EQ(p->unicastMasterTable.logQueryInterval, 3);
        EXPECT_EQ(u->config.renewalWindow, 24);
        for (const kvt_PtpStreamContractS &c : u->unicastData.rx)
            EXPECT_EQ(c.renewalSecs, 24u);
        EXPECT_EQ(u->timers[UNI_QUERY_TIMER].interval.secondsField.lo, 8u);
        EXPECT_EQ(kvt_PtpTimerActive(&m->timers[UNI_QUERY_TIMER]), KVT_FALSE) << "not started by the setter";
    }
    /* 3 x 2^7 = 384 s does not fit contracts of 300 s; -10 gives no whole second. */
    EXPECT_EQ(kvt_PtpPortLogQueryIntervalSet(ph, 7), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpPortLogQueryIntervalSet(ph, -10), KVT_PARAMETER_INVALID);
    Lock l(clock);
    EXPECT_EQ(p->unicastMasterTable.logQueryInterval, 3);
    EXPECT_EQ(u->config.renewalWindow, 24);
    EXPECT_EQ(u->timers[UNI_QUERY_TIMER].interval.secondsField.lo, 8u);
}

/* 802.1AS ports keep the threshold in their profile block. */
TEST_F(PtpConfigUniNeg, NeighborSettingsOfAnIeee802p1Port)
{
    {
        Lock l(clock);
        clock->config.profile = KVT_PTP_PROFILE_802_1AS;
        p->rateRatio.neighborRateRatio = 1.5;
        p->rateRatio.rateRatioValid = KVT_TRUE;
    }
    ASSERT_EQ(kvt_PtpPortNeighborPropDelayThreshSet(ph, 800), KVT_OK);
    uint32_t ns = 0;
    ASSERT_EQ(kvt_PtpPortNeighborPropDelayThreshGet(ph, &ns), KVT_OK);
    EXPECT_EQ(ns, 800u);
    uint32_t word = 0;
    memcpy(&word, p->config.profileData.raw, sizeof word);
    EXPECT_EQ(word, 800u);
    kvt_PtpPortRateRatioS rr{};
    ASSERT_EQ(kvt_PtpPortNeighborRateRatioGet(ph, &rr), KVT_OK);
    EXPECT_EQ(rr.neighborRateRatio, 1.5);
    EXPECT_EQ(rr.rateRatioValid, KVT_TRUE);
    Lock l(clock);
    clock->config.profile = KVT_PTP_PROFILE_DEFAULT_E2E;
}

/* ---- Contracts of a stream ---------------------------------------------------------------- */

const kvt_PtpPortAddressS MASTER = kvt_TestIpv4(10, 0, 6, 1);

/* The contract operations refuse a type that is not negotiable before
 * anything else, a flow above 1 before the pointer, a zero duration and a
 * stream without a unicast master table entry. */
TEST_F(PtpConfigUniNeg, ContractRefusalTable)
{
    const kvt_PtpStreamHandleT mh = streamCreate(kvt_TestStreamRecord(ph, 9)); /* multicast, no entry */
    kvt_PtpContractS c{};
    ASSERT_EQ(kvt_PtpContractStructInit(&c), KVT_OK);
    EXPECT_EQ(c.logInterMessagePeriod, 0);
    EXPECT_EQ(c.durationSec, 300u);
    kvt_PtpContractS zero = c;
    zero.durationSec = 0;
    kvt_PtpContractStatusS st{};
    st.destAddr = OTHER;
    st.durationSec = 60;
    struct Case {
        const char *name;
        std::function<kvt_StatusE()> call;
        kvt_StatusE expected;
    };
    const std::vector<Case> cases = {
        {"init, NULL", [] { return kvt_PtpContractStructInit(nullptr); }, KVT_INVALID_POINTER},
        {"request, Delay_Req", [&] { return kvt_PtpContractRequest(mh, 1, &c); }, KVT_PARAMETER_INVALID},
        {"request, empty slot", [&] { return kvt_PtpContractRequest(99, SYNC, &c); }, KVT_PARAMETER_INVALID},
        {"request, duration 0", [&] { return kvt_PtpContractRequest(mh, SYNC, &zero); }, KVT_PARAMETER_INVALID},
        {"request, no entry", [&] { return kvt_PtpContractRequest(mh, SYNC, &c); }, KVT_PARAMETER_INVALID},
        {"duration, no entry", [&] { return kvt_PtpContractDurationSet(mh, 60); }, KVT_PARAMETER_INVALID},
        {"rx cancel, no entry", [&] { return kvt_PtpContractRxCancel(mh, SYNC); }, KVT_PARAMETER_INVALID},
        {"rx cancel, Follow_Up", [&] { return kvt_PtpContractRxCancel(mh, 8); }, KVT_PARAMETER_INVALID},
        {"cancel by address, NULL", [&] { return kvt_PtpContractCancelByAddr(ph, SYNC, nullptr); }, KVT_INVALID_POINTER},
        {"cancel by address, type 2", [&] { return kvt_PtpContractCancelByAddr(ph, 2, &MASTER); }, KVT_PARAMETER_INVALID},
        {"cancel by address, empty port", [&] { return kvt_PtpContractCancelByAddr(3, SYNC, &MASTER); }, KVT_PARAMETER_INVALID},
        {"tx idle, type 12", [&] { return kvt_PtpContractTxIdleSet(mh, 12); }, KVT_PARAMETER_INVALID},
        {"tx cancel, empty slot", [&] { return kvt_PtpContractTxCancel(99, SYNC); }, KVT_PARAMETER_INVALID},
        {"status, flow 2 before the pointer", [&] { return kvt_PtpContractStatusGet(mh, SYNC, 2, nullptr); }, KVT_PARAMETER_INVALID},
        {"status, NULL", [&] { return kvt_PtpContractStatusGet(mh, SYNC, 0, nullptr); }, KVT_INVALID_POINTER},
        {"status, type 1", [&] { return kvt_PtpContractStatusGet(mh, 1, 0, &st); }, KVT_PARAMETER_INVALID},
        {"tx status, NULL", [&] { return kvt_PtpContractTxStatusSet(ph, SYNC, nullptr, nullptr); }, KVT_INVALID_POINTER},
        {"tx status, type 1", [&] { return kvt_PtpContractTxStatusSet(ph, 1, &st, nullptr); }, KVT_PARAMETER_INVALID},
        {"tx status, empty port", [&] { return kvt_PtpContractTxStatusSet(3, SYNC, &st, nullptr); }, KVT_PARAMETER_INVALID},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.call(), k.expected) << k.name;
    EXPECT_EQ(streamOf(OTHER), nullptr) << "no stream made by a refusal";
}

/* A stream of the unicast master table asks for the services through its
 * entry: Delay_Resp only on an end-to-end port; a new period or duration
 * renews at once. The Sync interval setter of such a stream renegotiates. */
TEST_F(PtpConfigUniNeg, ContractRequestsGoThroughTheEntry)
{
    kvt_PtpUmtEntryS e{};
    ASSERT_EQ(kvt_PtpUmtEntryStructInit(&e), KVT_OK);
    e.streamCreate.portHandle = ph;
    e.streamCreate.destAddr = MASTER;
    kvt_PtpStreamHandleT h = 0;
    ASSERT_EQ(kvt_PtpUmtEntryAdd(&e, &h), KVT_OK);
    kvt_PtpStreamS *s = stream(h);
    ASSERT_NE(s, nullptr);
    auto *entry = static_cast<kvt_PtpUmtTblEntryS *>(s->umtEntry);
    ASSERT_NE(entry, nullptr);

    kvt_PtpContractS c{};
    ASSERT_EQ(kvt_PtpContractStructInit(&c), KVT_OK);
    c.logInterMessagePeriod = -3;
    c.durationSec = 120;
    ASSERT_EQ(kvt_PtpContractRequest(h, SYNC, &c), KVT_OK);
    ASSERT_EQ(kvt_PtpContractRequest(h, KVT_PTP_V2_MSG_PDELAY_RESP, &c), KVT_OK);
    {
        Lock l(clock);
        EXPECT_EQ(entry->reqSync, KVT_TRUE);
        EXPECT_EQ(entry->reqPdelayResp, KVT_FALSE) << "end-to-end port";
        const kvt_PtpStreamContractS &rx = s->unicastData.rx[KVT_PTP_UNI_NEG_INDEX_SYNC];
        EXPECT_EQ(rx.requestedPeriod, -3);
        EXPECT_EQ(rx.requestedDuration, 120u);
        const kvt_PtpStreamContractS &pd = s->unicastData.rx[KVT_PTP_UNI_NEG_INDEX_PDELAY_RESP];
        EXPECT_EQ(pd.requestedPeriod, -3) << "period and duration still taken";
        EXPECT_EQ(pd.requestedDuration, 120u);
    }
    ASSERT_EQ(kvt_PtpStreamLogSyncIntervalSet(h, -4), KVT_OK);
    {
        Lock l(clock);
        EXPECT_EQ(s->unicastData.rx[KVT_PTP_UNI_NEG_INDEX_SYNC].requestedPeriod, -4);
        EXPECT_EQ(s->unicastData.rx[KVT_PTP_UNI_NEG_INDEX_SYNC].requestedDuration, 120u);
        EXPECT_EQ(s->config.logSyncInterval, e.streamCreate.logSyncInterval) << "asked for, not taken";
    }
    ASSERT_EQ(kvt_PtpContractDurationSet(h, 200), KVT_OK);
    {
        Lock l(clock);
        for (const kvt_PtpStreamContractS &rx : s->unicastData.rx)
            EXPECT_EQ(rx.requestedDuration, 200u);
        EXPECT_EQ(s->unicastData.rx[KVT_PTP_UNI_NEG_INDEX_SYNC].requestedPeriod, -4);
    }
    /* Renewal window of the stream's contracts. */
    EXPECT_EQ(kvt_PtpStreamUniNegRenewSet(h, 196), KVT_PARAMETER_INVALID) << "above 200 - 5";
    ASSERT_EQ(kvt_PtpStreamUniNegRenewSet(h, 30), KVT_OK);
    {
        Lock l(clock);
        EXPECT_EQ(s->config.renewalWindow, 30);
        EXPECT_EQ(s->unicastData.rx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].renewalSecs, 30u);
    }
    /* Cancel: the entry stops asking for Sync. */
    ASSERT_EQ(kvt_PtpContractRxCancel(h, SYNC), KVT_OK);
    Lock l(clock);
    EXPECT_EQ(entry->reqSync, KVT_FALSE);
}

/* A granted contract taken over makes the far end's stream and grants it;
 * its status reads back; the application's TX cancel and idle steer it. */
TEST_F(PtpConfigUniNeg, TransmitContractTakenOverAndCancelled)
{
    kvt_PtpContractStatusS st{};
    st.destAddr = OTHER;
    st.logInterMessagePeriod = -3;
    st.durationSec = 60;
    st.remainingSec = 42;
    st.sequenceId = 1234;
    uint32_t h = 0xFFFFFFFFu;
    ASSERT_EQ(kvt_PtpContractTxStatusSet(ph, SYNC, &st, &h), KVT_OK);
    kvt_PtpStreamS *s = streamOf(OTHER);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(h, s->handle);
    kvt_PtpContractStatusS back{};
    ASSERT_EQ(kvt_PtpContractStatusGet(h, SYNC, KVT_PTP_CONTRACT_FLOW_TX, &back), KVT_OK);
    EXPECT_EQ(back.logInterMessagePeriod, -3);
    EXPECT_EQ(back.durationSec, 60u);
    EXPECT_EQ(back.remainingSec, 42u);
    EXPECT_EQ(back.sequenceId, 1234);
    EXPECT_EQ(kvt_PtpPortAddressCompare(&back.destAddr, &OTHER), 0);
    {
        Lock l(clock);
        EXPECT_EQ(s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_SYNC].state, KVT_PTP_CONTRACT_TX_ACTIVE);
    }
    ASSERT_EQ(kvt_PtpContractStatusGet(h, SYNC, KVT_PTP_CONTRACT_FLOW_RX, &back), KVT_OK);
    EXPECT_EQ(back.remainingSec, 0u) << "nothing received";
    EXPECT_EQ(back.sequenceId, 0);

    /* By address: the stream only grants, so its contract goes CANCELLING. */
    ASSERT_EQ(kvt_PtpContractCancelByAddr(ph, SYNC, &OTHER), KVT_OK);
    {
        Lock l(clock);
        EXPECT_EQ(s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_SYNC].state, KVT_PTP_CONTRACT_TX_CANCELLING);
    }
    ASSERT_EQ(kvt_PtpContractTxIdleSet(h, SYNC), KVT_OK);
    {
        Lock l(clock);
        EXPECT_EQ(s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_SYNC].state, KVT_PTP_CONTRACT_TX_IDLE);
    }
    ASSERT_EQ(kvt_PtpContractTxCancel(h, SYNC), KVT_OK);
    Lock l(clock);
    EXPECT_EQ(s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_SYNC].state, KVT_PTP_CONTRACT_TX_CANCELLING);
}

/* A cancel for an address without a stream is sent by the clock task. */
TEST_F(PtpConfigUniNeg, CancelToAnAddressWithoutAStream)
{
    kvt_TestTx::instance().clear();
    ASSERT_EQ(kvt_PtpContractCancelByAddr(ph, ANNC, &MASTER), KVT_OK);
    ASSERT_TRUE(kvt_TestWaitUntil([&] {
        for (const kvt_PtpV2SignalTlvS &t : sentTlvs())
            if (t.tlvType == KVT_PTP_TLV_CANCEL_UNICAST_TX && t.messageType == ANNC)
                return true;
        return false;
    }));
    EXPECT_EQ(streamOf(MASTER), nullptr);
    kvt_PtpPortAddressS bad = MASTER;
    bad.addressLength = 0;
    EXPECT_EQ(kvt_PtpContractCancelByAddr(ph, ANNC, &bad), KVT_PARAMETER_INVALID);
}

} // namespace
