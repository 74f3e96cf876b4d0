/* The master side of unicast negotiation: the grant decision with its
 * denial table and event codes, the packet-rate and contract limits, the
 * streams negotiation creates and the limits that keep it from exhausting
 * the engine. Requests arrive as Signaling packets through the receive
 * path; answers are read from what the port sends. */
#include <gtest/gtest.h>

#include <set>

#include "kvt_PtpAcceptTbl.h"
#include "kvt_PtpArray.h"
#include "kvt_TestPtpUniNeg.h"

namespace {

// No stream is configured for this address. The first granted request from it makes the engine
// create one, which most tests here rely on.
const kvt_PtpPortAddressS SLAVE = kvt_TestIpv4(10, 0, 2, 1);
// These are message types, as carried in the TLVs. Contract slots are written out as
// KVT_PTP_UNI_NEG_INDEX_ constants in this file.
constexpr uint32_t SYNC = KVT_PTP_V2_MSG_SYNC;
constexpr uint32_t ANNC = KVT_PTP_V2_MSG_ANNOUNCE;
constexpr uint32_t DRESP = KVT_PTP_V2_MSG_DELAY_RESP;

// Plays the slave against a port that acts as master. The helpers keep to one pattern: feed a
// request, then read the answer from the captured transmissions and the reason for a refusal from
// the events.
class PtpUniNegGrant : public kvt_TestUniNegFixture {
protected:
    /* Sends one REQUEST and returns the GRANT answered (tlvType 0 when none). */
    kvt_PtpV2SignalTlvS request(uint32_t type, int8_t period, uint32_t duration,
                                const kvt_PtpPortAddressS &src = SLAVE)
    {
        // Cleared first, so that the last TLV captured belongs to this request. Anything sent
        // earlier is lost to the caller.
        kvt_TestTx::instance().clear();
        feed(kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_REQUEST_UNICAST_TX, type, period, duration)}), src);
        const auto tlvs = sentTlvs();
        // The empty result has duration 0 as well, just like a denial. A test that must tell
        // silence from refusal has to look at tlvType.
        return tlvs.empty() ? kvt_PtpV2SignalTlvS{} : tlvs.back();
    }
    /* Codes of event 1 since the last clear. */
    std::vector<uint32_t> rejectCodes()
    {
        // Codes are returned in the order raised. request() does not clear the events, so a test
        // clears them itself before the request it wants to judge.
        std::vector<uint32_t> out;
        for (const kvt_TestEvent &e : kvt_TestEvents::instance().of(KVT_PTP_EVENT_CONTRACT_REJECTED))
            out.push_back(e.value);
        return out;
    }
    /* A stream of the slave's address made ready for requests. */
    kvt_PtpStreamS *grantedStream()
    {
        // Creates the stream on first use and renews its Announce contract on later calls, which
        // lets the denial table call this for each row.
        const kvt_PtpV2SignalTlvS g = request(ANNC, 0, 60);
        EXPECT_EQ(60u, g.durationField);
        kvt_PtpStreamS *s = streamOf(SLAVE);
        EXPECT_NE(nullptr, s);
        // The state machine is run by hand because a stream still initializing gives requests no
        // answer. The lock is taken only after request(), which feeds its packet without it.
        Lock l(clock);
        kvt_PtpV2DoStreamState(s);
        kvt_PtpV2DoStreamState(s);
        return s;
    }
};

TEST_F(PtpUniNegGrant, RequestFromANewSlaveCreatesItsStreamAndIsGranted)
{
    // Period 1 is one Announce every 2 s. The grant is expected to repeat the requested period and
    // duration unchanged.
    const kvt_PtpV2SignalTlvS g = request(ANNC, 1, 300);
    ASSERT_EQ(KVT_PTP_TLV_GRANT_UNICAST_TX, g.tlvType);
    EXPECT_EQ(ANNC, g.messageType);
    EXPECT_EQ(1, g.logInterMessagePeriod);
    EXPECT_EQ(300u, g.durationField);
    EXPECT_EQ(1u, g.renewalInvited);
    const auto sent = kvt_TestTx::instance().of(KVT_PTP_V2_MSG_SIGNALING);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(56u, sent[0].bytes.size()); /* 44 + one GRANT */
    EXPECT_EQ(0, memcmp(&sent[0].info.destAddr, &SLAVE, sizeof SLAVE));
    /* targetPortIdentity: the requester's sourcePortIdentity */
    kvt_PtpPortIdentityS target{};
    // The target identity follows the 34-byte common header. It must name the requester, or a
    // slave could not tell that the answer is meant for it.
    kvt_PtpV2PortIdentityUnpack(sent[0].bytes.data() + 34, &target);
    const kvt_PtpPortIdentityS far = kvt_TestFarIdentity();
    EXPECT_EQ(0, memcmp(target.clockIdentity, far.clockIdentity, 8));
    // Bytes 6 and 7 are the flagField, high byte first; the unicast bit has to be set in the
    // answer.
    EXPECT_EQ((sent[0].bytes[6] << 8 | sent[0].bytes[7]) & KVT_PTP_FLAG_UNICAST, KVT_PTP_FLAG_UNICAST);

    kvt_PtpStreamS *s = streamOf(SLAVE);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(KVT_PTP_CONTRACT_TX_ACTIVE, s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].state);
    EXPECT_EQ(300u, s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].secondsRemaining);
    // This mark separates streams made on request from configured ones. The flood test below
    // counts by it, against maxNegotiatedStreams.
    EXPECT_EQ(KVT_TRUE, s->unicastData.createdByNegotiation);
    EXPECT_EQ(1u, s->counters.msg[KVT_PTP_V2_MSG_SIGNALING].accepted);
    EXPECT_EQ(1u, kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_CREATE).size());
    const auto grants = kvt_TestEvents::instance().of(KVT_PTP_EVENT_UNICAST_GRANT);
    ASSERT_EQ(1u, grants.size());
    // The same event carries 0 on the slave side, where the grant is one received.
    EXPECT_EQ(1u, grants[0].value); /* we granted */
}

/* A new Announce service asks for the clock's best-master update at once,
 * so that the new stream is decided (MASTER) before its first Announce and
 * not at the next periodic update, up to 8 s later: Announces sent before
 * carry the alternate-master flag and the slave drops them. A renewal asks
 * for none. */
TEST_F(PtpUniNegGrant, NewAnnounceServiceAsksForTheBestMasterUpdateAtOnce)
{
    kvt_TestEvents::instance().clear();
    ASSERT_NE(nullptr, grantedStream());
    EXPECT_EQ(1u, kvt_TestEvents::instance().of(KVT_PTP_EVENT_BMCA_UPDATE).size());
    kvt_TestEvents::instance().clear();
    // An Announce renewal and a first Sync contract both follow, and neither may raise the update
    // event: only the start of Announce service does.
    ASSERT_EQ(90u, request(ANNC, 0, 90).durationField);
    ASSERT_EQ(60u, request(SYNC, -4, 60).durationField);
    EXPECT_EQ(0u, kvt_TestEvents::instance().of(KVT_PTP_EVENT_BMCA_UPDATE).size());
}

TEST_F(PtpUniNegGrant, RenewalOfAnActiveContractIsGrantedAgain)
{
    kvt_PtpStreamS *s = grantedStream();
    ASSERT_NE(nullptr, s);
    const kvt_PtpV2SignalTlvS g = request(ANNC, 0, 90);
    EXPECT_EQ(90u, g.durationField);
    // The renewal sets the remaining time to the new 90 s and does not add it to what was left of
    // the 60.
    EXPECT_EQ(90u, s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].secondsRemaining);
    // The events were never cleared, so this one creation is the first request's; the renewal
    // found the existing stream.
    EXPECT_EQ(1u, kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_CREATE).size());
}

/* The denial table: each row configures one refusal; the answer is a GRANT
 * of duration 0 (or none) and event 1 carries the row's code. */
TEST_F(PtpUniNegGrant, DenialTableWithEventCodes)
{
    // One row is one reason to refuse. setup changes the port or clock under the lock just before
    // the request, and may be null where the request itself is at fault.
    struct Row {
        const char *name;
        std::function<void(kvt_PtpPortS *, kvt_PtpClockS *)> setup;
        uint32_t type;
        int8_t period;
        uint32_t duration;
        int32_t code;        /* -1: no event 1 */
        uint32_t rxErrors;   /* port receive errors added */
        int8_t answerPeriod; /* period carried by the denial */
        // Expected renewalInvited. It is 1 only in the row whose denial proposes another period
        // than the one requested.
        uint32_t renewal;
    };
    // Period -4 means 2^4 = 16 packets per second, so limits of 8 and 15 both refuse it. A port
    // limit of 0 refuses even period 1, which counts as 0 packets per second. Period -9 is
    // answered with -7, the shorter step the slave may ask for next.
    const std::vector<Row> rows = {
        {"durationField 0", nullptr, SYNC, -4, 0, -1, 1, -4, 0},
        {"durationMax 0", [](kvt_PtpPortS *p, kvt_PtpClockS *) { p->grantLimit[0].durationMax = 0; }, SYNC, -4, 60, -1,
         0, -4, 0},
        {"port pps limit", [](kvt_PtpPortS *p, kvt_PtpClockS *) { p->config.unicastNegotiation.totalPpsLimit[0] = 8; },
         SYNC, -4, 60, 0, 0, -4, 0},
        {"port pps limit 0", [](kvt_PtpPortS *p, kvt_PtpClockS *) { p->config.unicastNegotiation.totalPpsLimit[0] = 0; },
         SYNC, 1, 60, 0, 0, 1, 0},
        {"clock pps limit 0", [](kvt_PtpPortS *, kvt_PtpClockS *c) { c->config.uniNegPpsLimit[0] = 0; }, SYNC, -4, 60,
         0, 0, -4, 0},
        {"clock pps limit", [](kvt_PtpPortS *, kvt_PtpClockS *c) { c->config.uniNegPpsLimit[0] = 15; }, SYNC, -4, 60, 0,
         0, -4, 0},
        {"denyServiceRequests",
         [](kvt_PtpPortS *p, kvt_PtpClockS *) { p->config.unicastNegotiation.denyServiceRequests = KVT_TRUE; }, SYNC, -4,
         60, 2, 0, -4, 0},
        {"grant table entry without the Sync bit",
         [](kvt_PtpPortS *p, kvt_PtpClockS *) { kvt_PtpPortGrantTblMsgSet(p, &SLAVE, SYNC, KVT_FALSE); }, SYNC, -4, 60, 3,
         0, -4, 0},
        {"acceptable slave table without the sender",
         [](kvt_PtpPortS *p, kvt_PtpClockS *) { p->config.acceptableSlaveTableEnabled = KVT_TRUE; }, SYNC, -4, 60, 0, 0,
         -4, 0},
        {"port contract limit 0", [](kvt_PtpPortS *p, kvt_PtpClockS *) { p->grantLimit[0].limit = 0; }, SYNC, -4, 60, 4,
         0, -4, 0},
        {"clock contract limit 0",
         [](kvt_PtpPortS *, kvt_PtpClockS *c) { c->uniNegGrant[KVT_PTP_UNI_NEG_GRANT_SYNC].limit = 0; }, SYNC, -4,
         60, 4, 0, -4, 0},
        {"duration above durationMax", nullptr, SYNC, -4, 5000, 1, 0, -4, 0},
        {"period below intervalMin", nullptr, SYNC, -9, 60, 0, 0, -7, 1},
        {"slave-only clock", [](kvt_PtpPortS *, kvt_PtpClockS *c) { c->defaultDS.slaveOnly = KVT_TRUE; }, SYNC, -4, 60,
         -1, 0, -4, 0},
    };
    for (const Row &r : rows) {
        kvt_PtpStreamS *s = grantedStream();
        ASSERT_NE(nullptr, s) << r.name;
        // Rows change configuration, data set and limits at will, so all of it is saved here and
        // put back at the end; a row would otherwise be refused for the reason of the one before
        // it.
        const kvt_PtpClockCreateS savedClock = clock->config;
        const kvt_PtpDefaultDS savedDs = clock->defaultDS;
        const kvt_PtpPortCreateS savedPort = p->config;
        kvt_PtpUniNegGrantLimitS savedLimits[4];
        memcpy(savedLimits, p->grantLimit, sizeof savedLimits);
        kvt_PtpClockUniNegGrantS savedGrant[KVT_PTP_UNI_NEG_GRANT_NUM];
        memcpy(savedGrant, clock->uniNegGrant, sizeof savedGrant);
        if (r.setup) {
            Lock l(clock);
            r.setup(p, clock);
        }
        // Comes after grantedStream() and setup, so that the codes read below belong to the Sync
        // request alone.
        kvt_TestEvents::instance().clear();
        const uint32_t errorsBefore = p->rxErrorCount;
        const kvt_PtpV2SignalTlvS g = request(r.type, r.period, r.duration);
        EXPECT_EQ(KVT_PTP_TLV_GRANT_UNICAST_TX, g.tlvType) << r.name;
        EXPECT_EQ(0u, g.durationField) << r.name;
        EXPECT_EQ(r.answerPeriod, g.logInterMessagePeriod) << r.name;
        EXPECT_EQ(r.renewal, g.renewalInvited) << r.name;
        const auto codes = rejectCodes();
        // A negative code stands for a refusal that is answered but raises no rejection event.
        if (r.code < 0) {
            EXPECT_TRUE(codes.empty()) << r.name;
        } else {
            ASSERT_EQ(1u, codes.size()) << r.name;
            EXPECT_EQ(static_cast<uint32_t>(r.code), codes[0]) << r.name;
        }
        EXPECT_EQ(errorsBefore + r.rxErrors, p->rxErrorCount) << r.name;
        // A refusal must leave no trace in the Sync contract, whichever step of the decision made
        // it.
        EXPECT_EQ(KVT_PTP_CONTRACT_TX_IDLE, s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_SYNC].state) << r.name;
        // Taken only now, as request() above feeds its packet without holding the mutex. It stays
        // held until everything is restored.
        Lock l(clock);
        clock->config = savedClock;
        clock->defaultDS = savedDs;
        p->config = savedPort;
        memcpy(p->grantLimit, savedLimits, sizeof savedLimits);
        memcpy(clock->uniNegGrant, savedGrant, sizeof savedGrant);
        // The table is emptied, not restored from a copy: the rows expect no entry for the slave,
        // and an entry left behind would decide the later requests.
        kvt_PtpArrayTblClear(&p->grantTbl);
    }
}

TEST_F(PtpUniNegGrant, GrantTableEntryServesDespiteDenyService)
{
    kvt_PtpStreamS *s = grantedStream();
    ASSERT_NE(nullptr, s);
    {
        Lock l(clock);
        p->config.unicastNegotiation.denyServiceRequests = KVT_TRUE;
        // An entry for the address outranks the general refusal. Its Sync bit is set, so Sync is
        // served although denyServiceRequests is on.
        ASSERT_NE(nullptr, kvt_PtpPortGrantTblMsgSet(p, &SLAVE, SYNC, KVT_TRUE));
        kvt_PtpPortGrantTblMsgSet(p, &SLAVE, DRESP, KVT_FALSE);
    }
    EXPECT_EQ(60u, request(SYNC, -4, 60).durationField);
    kvt_TestEvents::instance().clear();
    EXPECT_EQ(0u, request(DRESP, -4, 60).durationField); /* the entry's Delay_Resp bit is clear */
    // Code 3 tells that the entry refused; the general refusal would have given 2.
    EXPECT_EQ(std::vector<uint32_t>{3}, rejectCodes());
}

TEST_F(PtpUniNegGrant, PortRateLimitCountsOtherStreamsAndPositivePeriodsAddNothing)
{
    {
        Lock l(clock);
        // Room for exactly one Sync contract at period -4, since 2^4 = 16.
        p->config.unicastNegotiation.totalPpsLimit[SYNC] = 16;
    }
    const kvt_PtpPortAddressS other = kvt_TestIpv4(10, 0, 2, 2);
    EXPECT_EQ(60u, request(ANNC, 0, 60, other).durationField);
    kvt_PtpStreamS *o = streamOf(other);
    ASSERT_NE(nullptr, o);
    {
        // This stream was not made by grantedStream(), so it needs the same two passes before it
        // can answer a Sync request.
        Lock l(clock);
        kvt_PtpV2DoStreamState(o);
        kvt_PtpV2DoStreamState(o);
    }
    EXPECT_EQ(60u, request(SYNC, -4, 60, other).durationField); /* 16 pps held by the other stream */
    kvt_PtpStreamS *s = grantedStream();
    ASSERT_NE(nullptr, s);
    kvt_TestEvents::instance().clear();
    // 16 held by the other stream plus 16 requested is 32, above the limit of 16, so the answer is
    // a denial with code 0.
    EXPECT_EQ(0u, request(SYNC, -4, 60).durationField);
    EXPECT_EQ(std::vector<uint32_t>{0}, rejectCodes());
    EXPECT_EQ(60u, request(SYNC, 1, 60).durationField); /* newPps 0 passes the port rate step */
    Lock l(clock);
    // With nullptr no stream is left out of the sum. The rate is 16 + 0, yet two contracts are
    // counted: a slow contract is free in packet rate but still takes a place in the contract
    // limit.
    EXPECT_EQ(16u, kvt_PtpV2GetMsgTypePortTotalPps(p, nullptr, KVT_PTP_UNI_NEG_INDEX_SYNC));
    EXPECT_EQ(2u, kvt_PtpV2GetPortContractCount(p, nullptr, KVT_PTP_UNI_NEG_INDEX_SYNC));
}

TEST_F(PtpUniNegGrant, PacketRateArithmeticSaturates)
{
    struct Row {
        int8_t period;
        uint32_t pps;
    };
    // The rate is 2 to the power of minus the period, so -31 gives 2^31, the largest power that
    // fits 32 bits. From -32 down the result stays at the maximum instead of shifting too far, and
    // positive periods, less than one packet per second, give 0.
    for (const Row r : {Row{0, 1}, Row{-4, 16}, Row{-31, 0x80000000u}, Row{-32, 0xFFFFFFFFu}, Row{-128, 0xFFFFFFFFu},
                        Row{1, 0}, Row{127, 0}})
        EXPECT_EQ(r.pps, kvt_PtpUniNegPeriodToPps(r.period)) << static_cast<int>(r.period);

    kvt_PtpStreamS *s = grantedStream();
    ASSERT_NE(nullptr, s);
    {
        Lock l(clock);
        // The lowest allowed period and the port's rate limit are opened as far as they go.
        // Otherwise the request would be refused for its period and the rate would never be
        // tested.
        p->grantLimit[KVT_PTP_UNI_NEG_INDEX_SYNC].intervalMin = -128;
        p->config.unicastNegotiation.totalPpsLimit[SYNC] = 0xFFFFFFFFu;
    }
    kvt_TestEvents::instance().clear();
    EXPECT_EQ(0u, request(SYNC, -128, 60).durationField); /* 2^128 pps: saturated, over every limit */
    EXPECT_EQ(std::vector<uint32_t>{0}, rejectCodes());
}

TEST_F(PtpUniNegGrant, ClockTotalThatWouldWrapIsDenied)
{
    kvt_PtpStreamS *s = grantedStream();
    ASSERT_NE(nullptr, s);
    const kvt_PtpPortAddressS other = kvt_TestIpv4(10, 0, 2, 2);
    {
        Lock l(clock);
        // The floor is lowered below -31, so that the period asked for at the end is not itself a
        // reason to refuse.
        for (uint32_t i = 0; i < 4; ++i)
            p->grantLimit[i].intervalMin = -40;
        p->config.unicastNegotiation.totalPpsLimit[SYNC] = 0xFFFFFFFFu;
    }
    EXPECT_EQ(60u, request(ANNC, 0, 60, other).durationField);
    kvt_PtpStreamS *o = streamOf(other);
    ASSERT_NE(nullptr, o);
    {
        Lock l(clock);
        kvt_PtpV2DoStreamState(o);
        kvt_PtpV2DoStreamState(o);
        /* The other stream holds 2^31 + 2^30 pps of Sync. */
        o->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_SYNC].logInterval = -31;
        o->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_SYNC].secondsRemaining = 50;
        // The requester's own Sync contract is emptied, leaving the other stream as the only one
        // that holds Sync rate.
        s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_SYNC] = kvt_PtpStreamContractS{};
        p->config.unicastNegotiation.totalPpsLimit[SYNC] = 0xFFFFFFFFu;
    }
    kvt_TestEvents::instance().clear();
    // 0x80000000 + 0x80000000 is 0 in 32 bits. A sum kept in that width would look like no load at
    // all and pass every limit.
    EXPECT_EQ(0u, request(SYNC, -31, 60).durationField); /* 2^31 + 2^31 wraps 32 bits */
    EXPECT_FALSE(rejectCodes().empty());
}

TEST_F(PtpUniNegGrant, RequestForANonNegotiableTypeGetsNoAnswer)
{
    // Silence, not a denial: tlvType 0 means that no GRANT was sent. The type is refused before a
    // stream is made, so the sender's address leaves nothing behind.
    EXPECT_EQ(0u, request(KVT_PTP_V2_MSG_DELAY_REQ, 0, 60).tlvType);
    EXPECT_TRUE(kvt_TestTx::instance().of(KVT_PTP_V2_MSG_SIGNALING).empty());
    EXPECT_EQ(nullptr, streamOf(SLAVE));
}

TEST_F(PtpUniNegGrant, RequestToAnInitializingStreamGetsNoAnswer)
{
    // The stream is created by this request but not used through grantedStream(), because its
    // state is set by hand next.
    request(ANNC, 0, 60);
    kvt_PtpStreamS *s = streamOf(SLAVE);
    ASSERT_NE(nullptr, s);
    {
        Lock l(clock);
        s->state = KVT_PTP_STREAM_STATE_INITIALIZING;
    }
    // The check is on tlvType, as a denial would also have duration 0. This silence is why
    // grantedStream() runs the state machine before returning.
    EXPECT_EQ(0u, request(SYNC, -4, 60).tlvType);
}

TEST_F(PtpUniNegGrant, CancelIsAcknowledgedAndEndsTheContract)
{
    kvt_PtpStreamS *s = grantedStream();
    ASSERT_NE(nullptr, s);
    kvt_TestTx::instance().clear();
    // The slave ends a contract the master had granted. State and remaining time must both be
    // reset, as the checks below show.
    feed(kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_CANCEL_UNICAST_TX, ANNC)}), SLAVE);
    const auto tlvs = sentTlvs();
    ASSERT_EQ(1u, tlvs.size());
    EXPECT_EQ(KVT_PTP_TLV_CANCEL_UNICAST_TX_ACK, tlvs[0].tlvType);
    EXPECT_EQ(ANNC, tlvs[0].messageType);
    EXPECT_EQ(KVT_PTP_CONTRACT_TX_IDLE, s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].state);
    EXPECT_EQ(0u, s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].secondsRemaining);
    /* A CANCEL without a contract is still acknowledged. */
    kvt_TestTx::instance().clear();
    // A slave whose first acknowledgement was lost repeats its CANCEL when the contract is already
    // gone. Answering again lets it stop.
    feed(kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_CANCEL_UNICAST_TX, SYNC)}), SLAVE);
    ASSERT_EQ(1u, sentTlvs().size());
}

TEST_F(PtpUniNegGrant, ContractRunsOutWithEventSixteen)
{
    kvt_PtpStreamS *s = grantedStream();
    ASSERT_NE(nullptr, s);
    kvt_TestEvents::instance().clear();
    {
        Lock l(clock);
        // Shortened from 60 so that two passes reach the end: after the first 1 s is left and the
        // contract is still ACTIVE, after the second it is IDLE.
        s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].secondsRemaining = 2;
        EXPECT_EQ(KVT_OK, kvt_PtpV2UnicastOncePerSecond(s));
        EXPECT_EQ(KVT_PTP_CONTRACT_TX_ACTIVE, s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].state);
        EXPECT_EQ(KVT_OK, kvt_PtpV2UnicastOncePerSecond(s));
        EXPECT_EQ(KVT_PTP_CONTRACT_TX_IDLE, s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].state);
    }
    const auto ev = kvt_TestEvents::instance().of(KVT_PTP_EVENT_CONTRACT_EXPIRED);
    ASSERT_EQ(1u, ev.size());
    // As with the grant event on this side, 1 stands for a contract we granted.
    EXPECT_EQ(1u, ev[0].value);
    EXPECT_EQ(ANNC, ev[0].messageType);
}

TEST_F(PtpUniNegGrant, ApplicationCancelSendsFiveCancelsThenGivesUp)
{
    kvt_PtpStreamS *s = grantedStream();
    ASSERT_NE(nullptr, s);
    kvt_TestTx::instance().clear();
    {
        Lock l(clock);
        // Setting the state is what starts the cancelling; the CANCEL messages then leave one by
        // one from the once-per-second work.
        kvt_PtpContractTxStateSet(s, KVT_PTP_UNI_NEG_INDEX_ANNOUNCE, KVT_PTP_CONTRACT_TX_CANCELLING);
        // Eight passes for five CANCELs: the remaining three show that nothing more is sent once
        // the contract has gone to IDLE.
        for (int i = 0; i < 8; ++i)
            kvt_PtpV2UnicastOncePerSecond(s);
    }
    const auto tlvs = sentTlvs();
    ASSERT_EQ(5u, tlvs.size());
    for (const auto &t : tlvs)
        EXPECT_EQ(KVT_PTP_TLV_CANCEL_UNICAST_TX, t.tlvType);
    EXPECT_EQ(KVT_PTP_CONTRACT_TX_IDLE, s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].state);
    /* The grant table now refuses Announce to that address. */
    EXPECT_EQ(KVT_FALSE, kvt_PtpPortGrantTblMsgAllowed(p, &SLAVE, ANNC));
}

TEST_F(PtpUniNegGrant, AcknowledgedCancelEndsAtOnce)
{
    kvt_PtpStreamS *s = grantedStream();
    ASSERT_NE(nullptr, s);
    {
        Lock l(clock);
        kvt_PtpContractTxStateSet(s, KVT_PTP_UNI_NEG_INDEX_ANNOUNCE, KVT_PTP_CONTRACT_TX_CANCELLING);
    }
    // The peer's answer ends the contract without waiting for the next once-per-second pass or the
    // remaining CANCELs.
    feed(kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_CANCEL_UNICAST_TX_ACK, ANNC)}), SLAVE);
    EXPECT_EQ(KVT_PTP_CONTRACT_TX_IDLE, s->unicastData.tx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].state);
}

/* An answer that cannot be sent to one peer (a peer that does not answer
 * ARP, its datagrams filling the send buffer) is counted and dropped: the
 * port stays up for every other peer. */
TEST_F(PtpUniNegGrant, TransmitFailureToOnePeerIsCountedAndLeavesThePortUp)
{
    kvt_PtpStreamS *s = grantedStream();
    ASSERT_NE(nullptr, s);
    // The switch sits in a capture object shared by all tests, so it is turned off again right
    // after the one packet, before any check.
    kvt_TestTx::instance().fail = true;
    const uint32_t faulted = p->disabledFaultyCount;
    const uint32_t faults = p->faultCount;
    const uint32_t dropped = p->txDropped;
    feed(kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_REQUEST_UNICAST_TX, SYNC, -4, 60)}), SLAVE);
    kvt_TestTx::instance().fail = false;
    // Neither fault counter may move. A failed send that counted as a port fault would let one
    // unreachable slave take the service from all others.
    EXPECT_EQ(faulted, p->disabledFaultyCount);
    EXPECT_EQ(faults, p->faultCount);
    EXPECT_GT(p->txDropped, dropped);
    EXPECT_NE(KVT_PTP_PORT_OPER_FAULTY, p->operState);
}

/* Requests with bad TLVs in the middle: the sound ones are still answered. */
TEST_F(PtpUniNegGrant, MalformedTlvsAreDroppedAndCounted)
{
    std::vector<uint8_t> m = kvt_TestSignaling({kvt_TestTlv(KVT_PTP_TLV_REQUEST_UNICAST_TX, ANNC, 0, 60)});
    // The REQUESTs of these tests have a lengthField of 6, so 2 is too short for the fields to be
    // read. It is placed after a sound TLV, whose answer must not be lost.
    const uint8_t badLen[] = {0x00, 0x04, 0x00, 0x02, 0xB0, 0x00}; /* REQUEST with lengthField 2 */
    m.insert(m.end(), badLen, badLen + sizeof badLen);
    // messageLength has to cover the bytes added. If it did not, the test would be about the
    // message length and not about the one bad TLV.
    kvt_TestPut16(m, 2, static_cast<uint16_t>(m.size()));
    const uint32_t errors = p->rxErrorCount;
    kvt_TestTx::instance().clear();
    feed(m, SLAVE);
    const auto tlvs = sentTlvs();
    ASSERT_EQ(1u, tlvs.size());
    EXPECT_EQ(60u, tlvs[0].durationField);
    EXPECT_GT(p->rxErrorCount, errors);
}

/* A flood of 10,000 REQUESTs from 1,000 forged source addresses: the
 * configured stream keeps working and no more streams are created than the
 * limits allow. */
TEST_F(PtpUniNegGrant, FloodFromForgedAddressesStaysWithinTheLimits)
{
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, 200);
    // Made before the flood, so that its survival can be checked afterwards.
    const kvt_PtpStreamHandleT configured = streamCreate(sc);
    ASSERT_NE(nullptr, stream(configured));
    const kvt_PtpPortUniNegConfigS &uc = p->config.unicastNegotiation;
    uint32_t granted = 0;
    for (uint32_t i = 0; i < 10000; ++i) {
        // The low two address bytes come from the index: 999 is 0x3E7, giving 172.16.3.231. After
        // 1,000 requests the same addresses come round again.
        const uint32_t a = i % 1000;
        const kvt_PtpPortAddressS forged = kvt_TestIpv4(172, 16, static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a));
        // The type changes with each round of 1,000: requests 0 to 999 ask for Announce, 1,000 to
        // 1,999 for Sync. Every address thus asks for both, five times each.
        const uint32_t type = (i / 1000) % 2 == 0 ? ANNC : SYNC;
        if (request(type, type == SYNC ? -4 : 0, 300, forged).durationField != 0)
            ++granted;
    }
    uint32_t negotiated = 0, total = 0;
    {
        Lock l(clock);
        // The whole handle range is walked, with null for handles not in use, so the count does
        // not depend on any counter the engine keeps itself.
        for (uint32_t h = 0; h < KVT_PTP_MAX_STREAMS; ++h) {
            kvt_PtpStreamS *s = kvt_PtpNodeStreamGet(h);
            if (s == nullptr)
                continue;
            ++total;
            if (s->unicastData.createdByNegotiation == KVT_TRUE)
                ++negotiated;
        }
    }
    // Two separate bounds: the port's own limit on negotiated streams, and a total that leaves
    // reservedStreamHandles free for configured ones.
    EXPECT_LE(negotiated, uc.maxNegotiatedStreams);
    EXPECT_LE(total, KVT_PTP_MAX_STREAMS - uc.reservedStreamHandles);
    // Together with the next check this keeps the bounds from holding by accident: some requests
    // were served, and the limit was really reached.
    EXPECT_GT(granted, 0u);
    EXPECT_GT(p->uniNegStreamsRefused, 0u);
    /* The configured stream is still there and a configured stream can still be made. */
    EXPECT_NE(nullptr, stream(configured));
    // Uses one of the reserved handles. Had the flood been able to take them all, this creation
    // would fail.
    kvt_PtpStreamCreateS more = kvt_TestStreamRecord(ph, 201);
    const kvt_PtpStreamHandleT another = streamCreate(more);
    EXPECT_NE(nullptr, stream(another));
}

TEST_F(PtpUniNegGrant, AcceptableSlaveTableRefusalCreatesNothing)
{
    {
        Lock l(clock);
        // The table is switched on while the slave is not listed in it. The refusal has to come
        // before a stream is created, or unknown senders could still use up handles.
        p->config.acceptableSlaveTableEnabled = KVT_TRUE;
    }
    EXPECT_EQ(0u, request(ANNC, 0, 60).durationField);
    EXPECT_EQ(nullptr, streamOf(SLAVE));
    kvt_PtpAcceptableSlaveS listed{};
    kvt_PtpAcceptableSlaveStructInit(&listed);
    listed.portAddress = SLAVE;
    ASSERT_EQ(KVT_OK, kvt_PtpAcceptableSlaveAdd(ph, &listed));
    // The same request as before, so the new table entry is the only difference between refusal
    // and grant.
    EXPECT_EQ(60u, request(ANNC, 0, 60).durationField);
    EXPECT_NE(nullptr, streamOf(SLAVE));
}

TEST_F(PtpUniNegGrant, NegotiatedStreamsAreReclaimedWhenTheirContractsEnded)
{
    {
        Lock l(clock);
        // With room for two, the third slave can be served only if an earlier stream is given up.
        p->config.unicastNegotiation.maxNegotiatedStreams = 2;
    }
    const kvt_PtpPortAddressS a = kvt_TestIpv4(10, 0, 3, 1), b = kvt_TestIpv4(10, 0, 3, 2),
                              c = kvt_TestIpv4(10, 0, 3, 3);
    EXPECT_EQ(60u, request(ANNC, 0, 60, a).durationField);
    EXPECT_EQ(60u, request(ANNC, 0, 60, b).durationField);
    EXPECT_EQ(0u, request(ANNC, 0, 60, c).durationField); /* both still hold contracts */
    kvt_PtpStreamS *sa = streamOf(a);
    ASSERT_NE(nullptr, sa);
    {
        Lock l(clock);
        // Ends the contract of the first slave directly, without CANCEL messages. Its stream now
        // holds nothing and may be reclaimed; the second slave's contract goes on.
        kvt_PtpContractTxStateSet(sa, KVT_PTP_UNI_NEG_INDEX_ANNOUNCE, KVT_PTP_CONTRACT_TX_IDLE);
    }
    // Making room for the third slave deletes the first stream, so sa must not be used from here
    // on.
    EXPECT_EQ(60u, request(ANNC, 0, 60, c).durationField);
    EXPECT_EQ(nullptr, streamOf(a));
    EXPECT_NE(nullptr, streamOf(c));
}

/* Five REQUESTs in one message: the answer message holds four GRANTs (its
 * capacity); the fifth request is not acted on and is counted. */
TEST_F(PtpUniNegGrant, AnswersBeyondTheResponseCapacityAreCounted)
{
    kvt_PtpStreamS *s = grantedStream();
    ASSERT_NE(nullptr, s);
    const auto req = [](uint32_t type) { return kvt_TestTlv(KVT_PTP_TLV_REQUEST_UNICAST_TX, type, 0, 60); };
    kvt_TestTx::instance().clear();
    // Types may repeat within one message: the second Announce request is a renewal and takes the
    // fourth place. The second Sync request finds the answer full.
    feed(kvt_TestSignaling({req(ANNC), req(SYNC), req(DRESP), req(ANNC), req(SYNC)}), SLAVE);
    const auto sent = kvt_TestTx::instance().of(KVT_PTP_V2_MSG_SIGNALING);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(44u + 4 * 12, sent[0].bytes.size());
    EXPECT_EQ(4u, kvt_TestSignalTlvs(sent[0].bytes).size());
    kvt_PtpRxSignalingResultS res{};
    // Reports on the last Signaling message received, so it has to be read before another packet
    // is fed. Four answers plus one dropped account for all five requests.
    kvt_PtpRxSignalingLastResultGet(&res);
    EXPECT_EQ(1u, res.respTlvDropped);
    EXPECT_EQ(4u, res.respTlvCount);
}

TEST_F(PtpUniNegGrant, GrantTableDecision)
{
    Lock l(clock);
    // With no entry for the address the general setting decides: served here, refused two lines on
    // once denyServiceRequests is set.
    EXPECT_EQ(KVT_TRUE, kvt_PtpPortGrantTblMsgAllowed(p, &SLAVE, SYNC));
    p->config.unicastNegotiation.denyServiceRequests = KVT_TRUE;
    EXPECT_EQ(KVT_FALSE, kvt_PtpPortGrantTblMsgAllowed(p, &SLAVE, SYNC));
    // From here an entry exists and takes over from the general setting, with one bit for each
    // message type. Clearing Delay_Resp below leaves Sync as it is.
    ASSERT_NE(nullptr, kvt_PtpPortGrantTblMsgSet(p, &SLAVE, SYNC, KVT_TRUE));
    EXPECT_EQ(KVT_TRUE, kvt_PtpPortGrantTblMsgAllowed(p, &SLAVE, SYNC));
    kvt_PtpPortGrantTblMsgSet(p, &SLAVE, DRESP, KVT_FALSE);
    EXPECT_EQ(KVT_FALSE, kvt_PtpPortGrantTblMsgAllowed(p, &SLAVE, DRESP));
    // Without an address there is no entry to look up, and 40 is beyond the 4-bit messageType
    // range; both are refused.
    EXPECT_EQ(KVT_FALSE, kvt_PtpPortGrantTblMsgAllowed(p, nullptr, SYNC));
    EXPECT_EQ(KVT_FALSE, kvt_PtpPortGrantTblMsgAllowed(p, &SLAVE, 40));
}

} // namespace
