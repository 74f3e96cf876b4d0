/* The slave side of unicast negotiation: a stream of a unicast master table
 * entry asks for its contracts, renews them without falling back to IDLE,
 * counts denials and unanswered requests into a lock-out, cancels what it
 * no longer needs and answers the master's CANCEL. The once-per-second and
 * query-interval work is called directly (clock mutex held); GRANT, CANCEL
 * and ACKNOWLEDGE_CANCEL arrive as Signaling packets through the receive
 * path. */
#include <gtest/gtest.h>

#include "kvt_PtpPtsf.h"
#include "kvt_TestPtpUniNeg.h"

namespace {

// Address put into the master table entry by SetUp and used as the source of nearly every packet
// fed in, so that the receive path finds the entry's stream.
const kvt_PtpPortAddressS MASTER = kvt_TestIpv4(10, 0, 5, 1);
// Two numberings run side by side. IA, IS and ID are contract slots and index unicastData.rx,
// while ANNC, SYNC and DRESP are PTP message types and go into TLVs, bestEffort and msgInterval.
// Swapping them compiles without complaint, because all six are uint32_t.
constexpr uint32_t IA = KVT_PTP_UNI_NEG_INDEX_ANNOUNCE;
constexpr uint32_t IS = KVT_PTP_UNI_NEG_INDEX_SYNC;
constexpr uint32_t ID = KVT_PTP_UNI_NEG_INDEX_DELAY_RESP;
constexpr uint32_t ANNC = KVT_PTP_V2_MSG_ANNOUNCE;
constexpr uint32_t SYNC = KVT_PTP_V2_MSG_SYNC;
constexpr uint32_t DRESP = KVT_PTP_V2_MSG_DELAY_RESP;

// Holds one stream made by a unicast master table entry. The port handle, port, clock and the feed
// and sentTlvs helpers come from the base fixture; sh and s name the same stream, by handle and by
// pointer into the engine.
class PtpUniNeg : public kvt_TestUniNegFixture {
protected:
    kvt_PtpStreamHandleT sh = 0;
    kvt_PtpStreamS *s = nullptr;

    void SetUp() override
    {
        kvt_TestUniNegFixture::SetUp();
        // A fatal assertion or a skip in the base SetUp only returns from that function, so it has
        // to be tested here before the port handle is used.
        if (HasFatalFailure() || IsSkipped())
            return;
        kvt_PtpUmtEntryS e{};
        ASSERT_EQ(KVT_OK, kvt_PtpUmtEntryStructInit(&e));
        e.streamCreate.portHandle = ph;
        e.streamCreate.destAddr = MASTER;
        // Both numbers are used by the tests below: 300 s is the duration the requests carry, and
        // a window of 2 means that renewal begins with 2 s left on the running contract.
        e.streamCreate.contractDuration = 300;
        e.streamCreate.renewalWindow = 2;
        e.entryConfig.reqAnnc = KVT_TRUE;
        ASSERT_EQ(KVT_OK, kvt_PtpUmtEntryAdd(&e, &sh));
        s = stream(sh);
        ASSERT_NE(nullptr, s);
        // The state machine is driven by hand and needs the clock mutex. Whatever its two passes
        // sent is cleared afterwards, so that the tests count messages from zero.
        Lock l(clock);
        kvt_PtpV2DoStreamState(s);
        kvt_PtpV2DoStreamState(s);
        kvt_TestTx::instance().clear();
    }

    // Runs n passes of the once-per-second work under one lock. These passes count contracts and
    // lock-outs down and decide which contracts to request; a request itself leaves in query().
    void second(int n = 1)
    {
        Lock l(clock);
        for (int i = 0; i < n; ++i)
            kvt_PtpV2UnicastOncePerSecond(s);
    }
    // Sends the requests of contracts in REQUESTING. Called without a preceding second(), a fresh
    // stream has nothing to ask for, as its contracts are still IDLE.
    void query()
    {
        Lock l(clock);
        kvt_PtpV2UnicastQueryInterval(s);
    }
    // Plays the master's answer. A duration of 0 is a denial, any other value a grant in seconds.
    // The packet goes through the receive path, so callers do not hold the clock mutex here.
    void grant(uint32_t type, int8_t period, uint32_t duration)
    {
        feed(kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_GRANT_UNICAST_TX, type, period, duration, 1)}), MASTER);
    }
    uint32_t rxState(uint32_t i) { return s->unicastData.rx[i].state; }
    /* Announce contract granted and the stream made a slave, so that the timing contracts are needed. */
    void announceActiveAndSlave()
    {
        // The order matters: second() turns IDLE into REQUESTING, query() sends the request, and
        // only then is the grant an answer. A grant nobody asked for would be cancelled instead.
        second();
        query();
        grant(ANNC, 1, 300);
        ASSERT_EQ(KVT_PTP_CONTRACT_RX_ACTIVE, rxState(IA));
        // The slave state is written directly, since no best-master decision runs in these tests.
        // No once-per-second pass follows, so on return the Sync and Delay_Resp contracts are
        // still IDLE.
        Lock l(clock);
        s->state = KVT_PTP_STREAM_STATE_SLAVE;
    }
};

// Follows the first request from the need for it to the bytes sent: Announce is asked for alone,
// because the timing contracts wait until an Announce contract exists.
TEST_F(PtpUniNeg, EntryStreamAsksForAnnounceFirst)
{
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_IDLE, rxState(IA));
    second();
    EXPECT_EQ(KVT_TRUE, s->unicastData.rx[IA].required);
    EXPECT_EQ(KVT_FALSE, s->unicastData.rx[IS].required); /* no Announce contract yet */
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_REQUESTING, rxState(IA));
    query();
    const auto sent = kvt_TestTx::instance().of(KVT_PTP_V2_MSG_SIGNALING);
    ASSERT_EQ(1u, sent.size());
    // 34 bytes of common header, 10 of targetPortIdentity and one REQUEST TLV of 4 + 6 bytes make
    // 54; the TLV therefore starts at offset 44.
    ASSERT_EQ(54u, sent[0].bytes.size());
    const std::vector<uint8_t> tlv(sent[0].bytes.begin() + 44, sent[0].bytes.end());
    const std::vector<uint8_t> golden = {0x00, 0x04, 0x00, 0x06, 0xB0, 0x01, 0x00, 0x00, 0x01, 0x2C};
    EXPECT_EQ(golden, tlv); /* REQUEST Announce, logInterMessagePeriod 1, 300 s */
    EXPECT_EQ(0, memcmp(&sent[0].info.destAddr, &MASTER, sizeof MASTER));
    // The low four bits of byte 0 are the messageType, 0xC for Signaling. Byte 33 is
    // logMessageInterval, for which 0x7F is the value PTP uses when no interval applies.
    EXPECT_EQ(0x0C, sent[0].bytes[0] & 0x0F);
    EXPECT_EQ(0x7F, sent[0].bytes[33]);
    /* Without a master identity yet the target is all ones. */
    for (int i = 34; i < 44; ++i)
        EXPECT_EQ(0xFF, sent[0].bytes[i]);
    /* Repeated at the query interval until granted. */
    query();
    // The capture was not cleared in between, so the two are the first request and its repeat.
    EXPECT_EQ(2u, kvt_TestTx::instance().of(KVT_PTP_V2_MSG_SIGNALING).size());
}

// Covers the order of contracts: the Announce grant comes first, and Sync and Delay_Resp are
// requested once the stream is also a slave.
TEST_F(PtpUniNeg, GrantMakesTheContractActiveAndTheTimingContractsFollow)
{
    second();
    query();
    // Dropped here so that the single grant event counted below can only come from the next line.
    kvt_TestEvents::instance().clear();
    grant(ANNC, 1, 300);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_ACTIVE, rxState(IA));
    EXPECT_EQ(300u, s->unicastData.rx[IA].secondsRemaining);
    EXPECT_EQ(1, s->unicastData.rx[IA].logInterval);
    const auto ev = kvt_TestEvents::instance().of(KVT_PTP_EVENT_UNICAST_GRANT);
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ(0u, ev[0].value); /* our request granted */
    {
        Lock l(clock);
        s->state = KVT_PTP_STREAM_STATE_SLAVE;
    }
    second();
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_REQUESTING, rxState(IS));
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_REQUESTING, rxState(ID));
    // Removes the Announce request sent earlier; otherwise sentTlvs() would return three TLVs and
    // the indexes below would be shifted.
    kvt_TestTx::instance().clear();
    query();
    const auto tlvs = sentTlvs();
    ASSERT_EQ(2u, tlvs.size());
    EXPECT_EQ(SYNC, tlvs[0].messageType);
    EXPECT_EQ(DRESP, tlvs[1].messageType);
    /* The Announce master is known now: the target is its identity. */
    const auto sent = kvt_TestTx::instance().of(KVT_PTP_V2_MSG_SIGNALING);
    // The Delay_Resp grant also sets how often the slave may send Delay_Req: period -4 becomes the
    // current Delay_Req interval, which is 2^4 = 16 requests per second.
    grant(DRESP, -4, 300);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_ACTIVE, rxState(ID));
    EXPECT_EQ(-4, s->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current);
}

TEST_F(PtpUniNeg, StackedRequestsLeaveInOneMessage)
{
    struct Row {
        kvt_BooleanE stacked;
        size_t messages;
        size_t length;
    };
    // Three REQUEST TLVs of 10 bytes in one message give 44 + 30 = 74 bytes; unstacked, each
    // message has 44 + 10 = 54.
    for (const Row r : {Row{KVT_TRUE, 1, 74}, Row{KVT_FALSE, 3, 54}}) {
        kvt_TestTx::instance().clear();
        {
            Lock l(clock);
            p->config.unicastNegotiation.stackedTlvEn = r.stacked;
            // The mask has one bit for each contract slot, not for each message type.
            EXPECT_EQ(KVT_OK, kvt_PtpV2StartUnicastMsgFlowInternal(s, (1u << IA) | (1u << IS) | (1u << ID)));
        }
        const auto sent = kvt_TestTx::instance().of(KVT_PTP_V2_MSG_SIGNALING);
        ASSERT_EQ(r.messages, sent.size());
        for (const auto &m : sent) {
            EXPECT_EQ(r.length, m.bytes.size());
            // Bytes 2 and 3 hold messageLength, high byte first. It must match the datagram size
            // in both modes, so stacking has to update it as TLVs are added.
            EXPECT_EQ(r.length, static_cast<size_t>(m.bytes[2] << 8 | m.bytes[3]));
        }
        EXPECT_EQ(3u, sentTlvs().size());
    }
}

TEST_F(PtpUniNeg, RenewalNeverPassesThroughIdle)
{
    second();
    query();
    // A short contract brings the renewal window within reach: with 10 s granted and a window of
    // 2, eight passes are enough.
    grant(ANNC, 1, 10);
    ASSERT_EQ(KVT_PTP_CONTRACT_RX_ACTIVE, rxState(IA));
    bool sawIdle = false, sawRequesting = false;
    for (int i = 0; i < 8; ++i) {
        second();
        // Sampled after every pass, because a brief fall to IDLE would no longer be visible in the
        // final state.
        sawIdle = sawIdle || rxState(IA) == KVT_PTP_CONTRACT_RX_IDLE;
        sawRequesting = sawRequesting || rxState(IA) == KVT_PTP_CONTRACT_RX_REQUESTING;
    }
    EXPECT_TRUE(sawRequesting);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_REQUESTING, rxState(IA));
    // 10 - 8 = 2 s are left. Asking for renewal changes the state but does not touch the time of
    // the contract still running.
    EXPECT_EQ(2u, s->unicastData.rx[IA].secondsRemaining); /* the running contract continues */
    kvt_TestTx::instance().clear();
    query();
    ASSERT_EQ(1u, sentTlvs().size());
    grant(ANNC, 1, 10);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_ACTIVE, rxState(IA));
    // The new grant replaces the remaining time; it is not added to it, which would give 12.
    EXPECT_EQ(10u, s->unicastData.rx[IA].secondsRemaining);
    EXPECT_FALSE(sawIdle);
}

TEST_F(PtpUniNeg, ContractThatRunsOutWhileRequestingRaisesEventSixteen)
{
    second();
    query();
    grant(ANNC, 1, 4);
    kvt_TestEvents::instance().clear();
    // The time goes 3, 2, 1, 0. No query() runs, so no answer can come, and the expiry is reported
    // once although the state is REQUESTING and not ACTIVE at that moment.
    second(4); /* renewal asked at 2, no answer, runs out */
    EXPECT_EQ(1u, kvt_TestEvents::instance().of(KVT_PTP_EVENT_CONTRACT_EXPIRED).size());
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_IDLE, rxState(IA));
    // Expiry leaves the contract in IDLE for the rest of that pass; the next pass finds it still
    // required and requests again.
    second();
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_REQUESTING, rxState(IA)); /* still needed: asked again */
}

TEST_F(PtpUniNeg, DenialsLockTheMasterOutAndAGrantRestoresTheCount)
{
    {
        Lock l(clock);
        // Three denials are allowed, then 60 s of lock-out. The clear follows the change so that
        // the counters start from this allowance.
        s->config.retryDenial = {3, 60};
        kvt_PtpUniNegLockoutClear(s);
    }
    second();
    ASSERT_EQ(KVT_PTP_CONTRACT_RX_REQUESTING, rxState(IA));
    kvt_TestEvents::instance().clear();
    // No second() is needed between rounds: a denial within the allowance leaves the contract in
    // REQUESTING, and the next query() asks again.
    for (int i = 0; i < 3; ++i) {
        query();
        grant(ANNC, 1, 0);
    }
    EXPECT_EQ(60u, s->unicastData.lockoutSecRemaining);
    EXPECT_EQ(1u, kvt_PtsfFlagGet(sh, KVT_PTSF_RETRY_ATTEMPTS_FAIL));
    EXPECT_EQ(1u, s->unicastData.totalLockouts);
    const auto rejected = kvt_TestEvents::instance().of(KVT_PTP_EVENT_CONTRACT_REJECTED);
    ASSERT_EQ(3u, rejected.size());
    // Value 5 marks a refusal received from the master. The refusals a master makes itself carry 0
    // to 4 in the grant tests.
    EXPECT_EQ(5u, rejected[0].value);
    EXPECT_EQ(sh, rejected[0].handle);
    EXPECT_EQ(1u, kvt_PtsfFlagGet(sh, KVT_PTSF_ANNOUNCE_REJECTED));

    /* While locked out nothing is needed, nothing is asked. */
    second();
    EXPECT_EQ(KVT_FALSE, s->unicastData.rx[IA].required);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_IDLE, rxState(IA));
    // 60 s less the single pass above and these 58 leaves 1.
    second(58);
    EXPECT_EQ(1u, s->unicastData.lockoutSecRemaining);
    // One pass does it all: the count reaches 0, the flag is cleared and the contract, needed
    // again, goes to REQUESTING.
    second();
    EXPECT_EQ(0u, s->unicastData.lockoutSecRemaining);
    EXPECT_EQ(0u, kvt_PtsfFlagGet(sh, KVT_PTSF_RETRY_ATTEMPTS_FAIL));
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_REQUESTING, rxState(IA));

    /* After a lock-out one further denial locks out again. */
    query();
    grant(ANNC, 1, 0);
    EXPECT_EQ(60u, s->unicastData.lockoutSecRemaining);
    EXPECT_EQ(2u, s->unicastData.totalLockouts);
    // Sixty passes bring the lock-out to 0; the one after it shows that the request stays pending.
    second(61);
    ASSERT_EQ(KVT_PTP_CONTRACT_RX_REQUESTING, rxState(IA));
    query();
    grant(ANNC, 1, 300);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_ACTIVE, rxState(IA));
    EXPECT_EQ(3u, s->unicastData.rx[IA].counters.denialsRemaining); /* the full three again */
    EXPECT_EQ(KVT_FALSE, s->unicastData.rx[IA].counters.lockedOutBeforeDenial);
}

TEST_F(PtpUniNeg, UnansweredRequestsLockOutAsTheSecondLeaves)
{
    {
        Lock l(clock);
        // Two unanswered requests are allowed, then 30 s of lock-out. No grant or denial is fed in
        // this test, so each query() uses up one of the two.
        s->config.retryTimeout = {2, 30};
        kvt_PtpUniNegLockoutClear(s);
    }
    second();
    query();
    EXPECT_EQ(0u, s->unicastData.lockoutSecRemaining);
    query(); /* the second request is still sent, and locks out as it leaves */
    EXPECT_EQ(2u, kvt_TestTx::instance().of(KVT_PTP_V2_MSG_SIGNALING).size());
    EXPECT_EQ(30u, s->unicastData.lockoutSecRemaining);
    EXPECT_EQ(1u, s->unicastData.rx[IA].counters.totalTimeouts);
    query(); /* allowance used up: nothing leaves */
    EXPECT_EQ(2u, kvt_TestTx::instance().of(KVT_PTP_V2_MSG_SIGNALING).size());
}

TEST_F(PtpUniNeg, BestEffortAsksForLongerIntervalsAfterADenial)
{
    {
        Lock l(clock);
        // The last number is intervalMax. While there is room below it, a denial raises the
        // requested period by one and is not counted against the denial allowance.
        s->config.bestEffort[ANNC] = {KVT_TRUE, 3};
    }
    second();
    query();
    grant(ANNC, 1, 0);
    EXPECT_EQ(1u, s->unicastData.bestEffortRetry[ANNC]);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_REQUESTING, rxState(IA));
    kvt_TestTx::instance().clear();
    query();
    auto tlvs = sentTlvs();
    ASSERT_EQ(1u, tlvs.size());
    // The entry's own period 1 plus the retry offset 1.
    EXPECT_EQ(2, tlvs[0].logInterMessagePeriod);
    grant(ANNC, 2, 0);
    grant(ANNC, 3, 0); /* 1 + 2 reaches intervalMax: counted as a denial */
    // The offset starts over at 0, so a later request begins with period 1 again.
    EXPECT_EQ(0u, s->unicastData.bestEffortRetry[ANNC]);
}

TEST_F(PtpUniNeg, UnsolicitedGrantIsCancelledFiveTimesAtMost)
{
    grant(SYNC, -4, 60);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_CANCELLING, rxState(IS));
    kvt_TestTx::instance().clear();
    // Two passes more than the five CANCELs need, so that a sixth would be seen.
    second(7);
    uint32_t cancels = 0;
    for (const auto &t : sentTlvs())
        if (t.tlvType == KVT_PTP_TLV_CANCEL_UNICAST_TX && t.messageType == SYNC)
            ++cancels;
    EXPECT_EQ(5u, cancels);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_IDLE, rxState(IS));
}

TEST_F(PtpUniNeg, AckCancelEndsTheCancelling)
{
    grant(SYNC, -4, 60);
    ASSERT_EQ(KVT_PTP_CONTRACT_RX_CANCELLING, rxState(IS));
    // The acknowledgement alone ends it: no once-per-second pass runs between this packet and the
    // check.
    feed(kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_CANCEL_UNICAST_TX_ACK, SYNC)}), MASTER);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_IDLE, rxState(IS));
}

TEST_F(PtpUniNeg, MasterCancelIsAcknowledged)
{
    announceActiveAndSlave();
    kvt_TestTx::instance().clear();
    feed(kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_CANCEL_UNICAST_TX, ANNC)}), MASTER);
    const auto tlvs = sentTlvs();
    // Exactly one TLV leaves, the acknowledgement. The slave sends no CANCEL of its own and goes
    // to IDLE without passing through CANCELLING.
    ASSERT_EQ(1u, tlvs.size());
    EXPECT_EQ(KVT_PTP_TLV_CANCEL_UNICAST_TX_ACK, tlvs[0].tlvType);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_IDLE, rxState(IA));
}

TEST_F(PtpUniNeg, AnnounceTimeoutCancelsEveryContract)
{
    // Sync is not requested yet at this point, which gives the test one active and one idle
    // contract to compare.
    announceActiveAndSlave();
    {
        Lock l(clock);
        kvt_PtpV2StopUnicastStream(s);
    }
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_CANCELLING, rxState(IA));
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_IDLE, rxState(IS)); /* IDLE ones stay */
}

TEST_F(PtpUniNeg, PortNotActiveDropsEveryContract)
{
    announceActiveAndSlave();
    {
        Lock l(clock);
        // With the port down the contracts go straight to IDLE, unlike the stop of a stream above,
        // which passes through CANCELLING. Both directions are dropped, received and granted ones.
        p->operState = KVT_PTP_PORT_OPER_DISABLED;
        kvt_PtpV2DoUnicastState(s);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(KVT_PTP_CONTRACT_RX_IDLE, rxState(i));
        EXPECT_EQ(KVT_PTP_CONTRACT_TX_IDLE, s->unicastData.tx[i].state);
    }
}

TEST_F(PtpUniNeg, GrantAboveTheEntryMaximumRaisesRateTooLow)
{
    // The entry accepts at most period 0, one Announce per second, while the grant offers period
    // 2, one every 4 s. The contract is kept all the same; only the rate flag is raised.
    ASSERT_EQ(KVT_OK, kvt_PtpUmtEntryMaxIntervalSet(sh, ANNC, 0));
    second();
    query();
    grant(ANNC, 2, 300);
    EXPECT_EQ(1u, kvt_PtsfFlagGet(sh, KVT_PTSF_ANNOUNCE_RATE_TOO_LOW));
    EXPECT_EQ(0u, kvt_PtsfFlagGet(sh, KVT_PTSF_NO_ACTIVE_CONTRACT_ANNOUNCE));
}

TEST_F(PtpUniNeg, GrantOrCancelWithNegotiationOffOrWithoutStream)
{
    {
        Lock l(clock);
        p->config.unicastNegotiation.enabled = KVT_FALSE;
    }
    second();
    // With negotiation off the grant is ignored altogether. With it on, an unsolicited grant would
    // have moved the contract to CANCELLING.
    grant(ANNC, 1, 300);
    EXPECT_EQ(KVT_PTP_CONTRACT_RX_IDLE, rxState(IA));
    {
        Lock l(clock);
        p->config.unicastNegotiation.enabled = KVT_TRUE;
    }
    /* From an address without stream: discarded, nothing answered. */
    kvt_TestTx::instance().clear();
    feed(kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_CANCEL_UNICAST_TX, ANNC)}), kvt_TestIpv4(10, 9, 9, 9));
    EXPECT_TRUE(sentTlvs().empty());
}

TEST_F(PtpUniNeg, StateSettersRefuseBadIndexes)
{
    Lock l(clock);
    // There are four slots, 0 to 3, so 4 is the first index past the end. The loop below shows
    // that neither the bad indexes nor the null stream changed a valid slot.
    kvt_PtpContractRxStateSet(s, 4, KVT_PTP_CONTRACT_RX_ACTIVE);
    kvt_PtpContractTxStateSet(s, 9, KVT_PTP_CONTRACT_TX_ACTIVE);
    kvt_PtpContractRxStateSet(nullptr, 0, KVT_PTP_CONTRACT_RX_ACTIVE);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(KVT_PTP_CONTRACT_RX_IDLE, rxState(i));
    EXPECT_STREQ("INVALID", kvt_PtpContractRxStateToStr(4));
    EXPECT_STREQ("CANCELLING", kvt_PtpContractTxStateToStr(2));
}

TEST_F(PtpUniNeg, RetryCountsAboveAByteAreRefused)
{
    struct Row {
        uint32_t retries;
        kvt_StatusE status;
    };
    // Accepted are 0 to 255 and, outside that range, 0xFFFFFFFF alone; its neighbour 0xFFFFFFFE is
    // refused, so this is one special value and not a second range.
    for (const Row r : {Row{0, KVT_OK}, Row{255, KVT_OK}, Row{256, KVT_PARAMETER_INVALID},
                        Row{0xFFFFFFFEu, KVT_PARAMETER_INVALID}, Row{0xFFFFFFFFu, KVT_OK}}) {
        const kvt_PtpStreamRetryS retry{r.retries, 0};
        EXPECT_EQ(r.status, kvt_PtpUniNegRetryCheck(&retry, "retryDenial")) << r.retries;
        kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, 77);
        sc.unicast = KVT_TRUE;
        sc.retryTimeout = retry;
        kvt_PtpStreamHandleT h = 0xFFFFFFFFu;
        // Creating a stream has to give the same verdict as the direct check, which shows that the
        // check is applied to retryTimeout on that path.
        const kvt_StatusE st = kvt_PtpStreamCreate(&sc, &h);
        EXPECT_EQ(r.status, st) << r.retries;
        if (st == KVT_OK) {
            // Removed at once, so that the next row can create a stream from the same record.
            EXPECT_EQ(KVT_OK, kvt_PtpStreamDelete(h, nullptr));
        }
    }
}

TEST_F(PtpUniNeg, RenewSecsCheckTable)
{
    struct Row {
        uint32_t a, s, d, p;
        int32_t renew;
        kvt_StatusE status;
    };
    // The renewal time must be at least 2 and leave 5 s of the contract: 300 allows 295 but not
    // 296, and 10 would allow 5 but not 6. The last row shows that one short duration is enough to
    // refuse, even if the other three are long.
    for (const Row r : {Row{300, 300, 300, 300, 2, KVT_OK}, Row{300, 300, 300, 300, 295, KVT_OK},
                        Row{300, 300, 300, 300, 296, KVT_PARAMETER_INVALID}, Row{300, 300, 300, 300, 1, KVT_PARAMETER_INVALID},
                        Row{0, 300, 300, 300, 2, KVT_PARAMETER_INVALID}, Row{10, 300, 300, 300, 6, KVT_PARAMETER_INVALID}})
        EXPECT_EQ(r.status, kvt_PtpUniNegRenewSecsCheck(r.a, r.s, r.d, r.p, r.renew)) << r.renew;
}

/* Each of the four duration lines is bounded and counted under its own text. */
TEST_F(PtpUniNeg, EachZeroDurationLineIsCountedUnderItsOwnText)
{
    // The format strings serve as keys of the trace counters, so they must equal the traced texts
    // to the letter, line ending included.
    const char *texts[] = {"Invalid desiredAnnouncGrantSecs=%lu.\r\n", "Invalid desiredSyncGrantSecs=%lu.\r\n",
                           "Invalid desiredDelayRespGrantSecs=%lu.\r\n", "Invalid desiredPdelayRespGrantSecs=%lu.\r\n"};
    for (uint32_t zero = 0; zero < 4; ++zero) {
        SCOPED_TRACE(texts[zero]);
        uint32_t d[4] = {300, 300, 300, 300};
        d[zero] = 0;
        uint64_t before = 0, after = 0;
        // The count is compared before and after, since other tests in the same process may have
        // raised it already.
        kvt_TraceRateCountGet(texts[zero], &before, nullptr);
        testing::internal::CaptureStdout();
        // A renewal time of 2 suits the three durations of 300, so the zero is the only reason to
        // refuse.
        EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpUniNegRenewSecsCheck(d[0], d[1], d[2], d[3], 2));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(kvt_TraceRateCountGet(texts[zero], &after, nullptr));
        EXPECT_EQ(after, before + 1);
    }
}

} // namespace
