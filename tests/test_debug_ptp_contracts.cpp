/* Show commands of the unicast negotiation against a running negotiation:
 * two negotiating ports of one clock wired to each other, the master port
 * (10.0.0.1) granting what the slave port's unicast master table entry
 * (10.0.0.2 -> 10.0.0.1) asks for. Every Signaling message one port sends
 * is carried to the other through the receive path, its source clock
 * identity made that of a far clock so that neither end drops it as its
 * own. The printed values are checked against the engine's getters; the
 * shell's contract request against the request that leaves the slave and
 * the contract the master grants. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvt_DebugPtpDs.h"
#include "kvt_DebugPtpTables.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpPortSettings.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_TestDiagOut.h"
#include "kvt_TestPtpUniNeg.h"

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// These message type values also index the totals and limit arrays of the port and the clock. The
// contracts of a stream use the separate KVT_PTP_CONTRACT_INDEX_* numbering, so the two must not
// be mixed.
constexpr uint32_t ANNC = KVT_PTP_V2_MSG_ANNOUNCE;
constexpr uint32_t SYNC = KVT_PTP_V2_MSG_SYNC;
constexpr uint32_t DRESP = KVT_PTP_V2_MSG_DELAY_RESP;
constexpr uint32_t PDRESP = KVT_PTP_V2_MSG_PDELAY_RESP;
// All ones is the engine's "no limit" value. The commands print a word in its place, so the
// expected texts branch on it and don't format the number.
constexpr uint32_t NO_LIMIT = 0xFFFFFFFFu;

/* The negotiable types as the commands show them. */
struct TypeRow {
    uint32_t type;
    const char *blockName;
};
// The row order is part of the expectation: expectedBlock() walks this table to build one
// continuous text, so it has to follow the order in which the command prints the types. The names
// belong to the contract block; the summary lines take theirs from kvt_PtpV2MsgTypeToStr().
constexpr TypeRow TYPES[] = {{ANNC, "ANNOUNCE"}, {SYNC, "SYNC"}, {DRESP, "DELAY"}, {PDRESP, "PEER_DELAY"}};

/* One message carried between the ports. */
struct Carried {
    // The sending port's handle, by which requests() tells the slave's own TLVs from those of the
    // master.
    kvt_PtpPortHandleT from;
    std::vector<kvt_PtpV2SignalTlvS> tlvs;
};

// Builds an expected text with the printf conversions the commands' output is compared against.
// Results longer than 255 characters are cut by snprintf, and arguments go through a variadic
// call, so a std::string has to be passed as c_str().
template <class... A>
std::string fmt(const char *f, A... a)
{
    char buf[256];
    snprintf(buf, sizeof buf, f, a...);
    return buf;
}

// SetUp() builds the slave end, tick() moves the slave's timers by hand and pump() delivers what
// this makes either port send. announce() and negotiate() stack on these to reach a known contract
// state, which the tests then print and compare. Engine state is changed directly under the clock
// mutex, while wire keeps the whole exchange for requests() to search.
class DebugPtpContracts : public kvt_TestUniNegFixture {
protected:
    // The checks count on text() handing over just what was printed since the previous read:
    // several tests expect an empty or exact text after an earlier command has already printed.
    kvt_TestDiagOut diag;
    // Used both as the slave's address on carried messages and as the key by which the master's
    // stream of the slave is looked up.
    const kvt_PtpPortAddressS slaveAddr = kvt_TestIpv4(10, 0, 0, 2);
    kvt_PtpPortHandleT sph = 0;       /* the slave port */
    kvt_PtpStreamHandleT ssh = 0;     /* its stream of the master */
    std::vector<Carried> wire;        /* every Signaling message carried, in order */

    void SetUp() override
    {
        kvt_TestUniNegFixture::SetUp();
        // A fatal assertion in the base SetUp() returns from that function alone, so its outcome
        // has to be checked here before the clock and the master port are used.
        if (HasFatalFailure() || IsSkipped())
            return;
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(2);
        // Has to be set in the record before the port is created; a port created without it has no
        // granted totals to show, as the test of the plain port checks.
        pc.unicastNegotiation.enabled = KVT_TRUE;
        // Sends of this port go to the shared capture list that pump() empties; without the hook
        // the slave's requests would not be found there.
        pc.txMsgFn = kvt_TestTx::fn;
        sph = portCreate(pc);
        ASSERT_NE(port(sph), nullptr);
        {
            Lock l(clock);
            // The port is made active by assignment, under the clock mutex because the clock's
            // task works on the same data. The lock ends with this block, before the entry is
            // added.
            port(sph)->operState = KVT_PTP_PORT_OPER_ACTIVE;
        }
        kvt_PtpUmtEntryS e{};
        // The record is initialised first and the fields are assigned afterwards, so that the
        // values below stand over whatever the initialisation filled in.
        ASSERT_EQ(kvt_PtpUmtEntryStructInit(&e), KVT_OK);
        e.streamCreate.portHandle = sph;
        e.streamCreate.destAddr = local;
        // This duration comes back in the checks: the master's Sync contract is expected to last
        // the same 300 seconds.
        e.streamCreate.contractDuration = 300;
        e.streamCreate.renewalWindow = 2;
        // Announce is the service asked for from the start. The requests for Sync and Delay_Resp
        // come later, once negotiate() has made the stream a slave.
        e.entryConfig.reqAnnc = KVT_TRUE;
        ASSERT_EQ(kvt_PtpUmtEntryAdd(&e, &ssh), KVT_OK);
        Lock l(clock);
        // The state machine is stepped by hand, two passes in a row under one lock, so the
        // stream's progress does not depend on timing.
        kvt_PtpV2DoStreamState(stream(ssh));
        kvt_PtpV2DoStreamState(stream(ssh));
        // Whatever was sent while setting up is thrown away, so wire starts with what the first
        // tick() brings about.
        kvt_TestTx::instance().clear();
    }

    /* Carries the Signaling messages sent so far to the other port, and
     * what they bring about, until nothing more is sent. */
    void pump()
    {
        // A request and a grant that draws no answer take three rounds: the first carries the
        // request, the second the grant, the third finds nothing and returns. The bound of eight
        // keeps an exchange that never settles from hanging the test; messages sent during the
        // eighth round stay in the list for the next call.
        for (int round = 0; round < 8; ++round) {
            std::vector<kvt_TestSent> sent;
            {
                std::lock_guard<std::mutex> g(kvt_TestTx::instance().lock);
                // Swapping leaves an empty list behind and lets the lock go before delivery.
                // Messages sent in answer land in that list and wait for the next round, and the
                // vector being walked does not change underneath the loop.
                sent.swap(kvt_TestTx::instance().sent);
            }
            bool any = false;
            for (kvt_TestSent &m : sent) {
                // A Signaling message has at least the 34 byte common header and the 10 byte
                // target port identity, 44 bytes together. The size is tested first, so byte 0,
                // whose low four bits hold the message type, is not read from an empty message.
                if (m.bytes.size() < 44 || (m.bytes[0] & 0x0F) != KVT_PTP_V2_MSG_SIGNALING)
                    continue;
                const bool fromMaster = m.info.portHandle == ph;
                const bool fromSlave = m.info.portHandle == sph;
                // Messages of any further port have no counterpart here and are left out.
                if (!fromMaster && !fromSlave)
                    continue;
                /* Each end appears as a clock of its own. */
                const kvt_PtpPortIdentityS far = kvt_TestFarIdentity(1);
                // The source port identity starts at byte 20 of the PTP header, and its clock
                // identity fills bytes 20 to 27. The port number behind it stays as sent.
                memcpy(m.bytes.data() + 20, far.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
                // Byte 27 is the last of the clock identity. A different value for each direction
                // makes master and slave look like two different clocks, neither of them the clock
                // under test.
                m.bytes[27] = fromMaster ? 0x0A : 0x0B;
                // Recorded before delivery, so the order in wire is the order of sending, even
                // where a delivery causes further messages.
                wire.push_back({m.info.portHandle, kvt_TestSignalTlvs(m.bytes)});
                // The message goes in at the opposite port, and the two addresses swap with the
                // direction: from the master it runs from local to slaveAddr, from the slave the
                // other way.
                kvt_PtpTaskMsgS msg = fromMaster ? kvt_TestRecvMsg(m.bytes, sph, local, slaveAddr)
                                                 : kvt_TestRecvMsg(m.bytes, ph, slaveAddr, local);
                // Taken anew for each message, so the clock mutex is held for one delivery at a
                // time.
                Lock l(clock);
                EXPECT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &msg), KVT_OK);
                // Set for delivered Signaling messages alone, so captured Announce or Sync
                // messages do not keep the rounds going.
                any = true;
            }
            if (!any)
                return;
        }
    }

    /* One second and one query interval of the slave stream, then the wire. */
    void tick()
    {
        {
            // The timer calls need the clock mutex. The block ends before pump(), which takes the
            // mutex itself for each message.
            Lock l(clock);
            // Only the slave's stream is advanced here; no timer function is called for the
            // master's stream.
            kvt_PtpV2UnicastOncePerSecond(stream(ssh));
            kvt_PtpV2UnicastQueryInterval(stream(ssh));
        }
        pump();
    }

    /* Announce granted and the stream the master made for the slave running. */
    void announce()
    {
        tick();
        // One tick() has to be enough for the request to reach the master and for the grant to
        // come back, since pump() runs the exchange to its end.
        ASSERT_EQ(stream(ssh)->unicastData.rx[KVT_PTP_CONTRACT_INDEX_ANNOUNCE].state, KVT_PTP_CONTRACT_RX_ACTIVE);
        // The stream is found by the slave's address because the master port makes it in response
        // to the negotiation; the fixture does not create it.
        kvt_PtpStreamS *m = streamOf(slaveAddr);
        ASSERT_NE(m, nullptr);
        Lock l(clock);
        kvt_PtpV2DoStreamState(m);
        kvt_PtpV2DoStreamState(m);
    }

    /* Announce granted, the stream made a slave, Sync and Delay_Resp granted. */
    void negotiate()
    {
        announce();
        // The assertions in announce() return from that helper only. Without this check the code
        // below would go on with contracts that were never granted.
        if (HasFatalFailure())
            return;
        {
            Lock l(clock);
            // pump() carries Signaling messages and nothing else, so no Announce arrives from
            // which the stream could be chosen as slave. The state is therefore assigned, and the
            // next tick() asks for Sync and Delay_Resp.
            stream(ssh)->state = KVT_PTP_STREAM_STATE_SLAVE;
        }
        tick();
        ASSERT_EQ(stream(ssh)->unicastData.rx[KVT_PTP_CONTRACT_INDEX_SYNC].state, KVT_PTP_CONTRACT_RX_ACTIVE);
        ASSERT_EQ(stream(ssh)->unicastData.rx[KVT_PTP_CONTRACT_INDEX_DELAY_RESP].state, KVT_PTP_CONTRACT_RX_ACTIVE);
    }

    /* The master port's stream of the slave. */
    kvt_PtpStreamHandleT masterStream()
    {
        kvt_PtpStreamS *s = streamOf(slaveAddr);
        return s != nullptr ? s->handle : KVT_PTP_STREAM_HANDLE_NONE;
    }

    /* The contract block of a stream as the engine's getters give it (the
     * state and the renewal seconds are the stream's own). */
    std::string expectedBlock(kvt_PtpStreamHandleT h)
    {
        const kvt_PtpStreamS *s = stream(h);
        std::string out = fmt(" %4u   |%4u    |\n", h, static_cast<unsigned>(s->state));
        const struct {
            uint32_t flow;
            const char *name;
        } flows[] = {{KVT_PTP_CONTRACT_FLOW_RX, "(RX)"}, {KVT_PTP_CONTRACT_FLOW_TX, "(TX)"}};
        for (const TypeRow &t : TYPES) {
            uint32_t index = 0;
            // The message type has to be turned into a contract index before it can address the
            // stream's rx and tx arrays. These checks are EXPECTs since a fatal assertion needs a
            // function returning void.
            EXPECT_EQ(kvt_PtpV2MessageTypeToIndex(t.type, &index), KVT_OK);
            for (const auto &f : flows) {
                kvt_PtpContractStatusS st{};
                EXPECT_EQ(kvt_PtpContractStatusGet(h, t.type, f.flow, &st), KVT_OK);
                const kvt_PtpStreamContractS &c =
                    f.flow == KVT_PTP_CONTRACT_FLOW_TX ? s->unicastData.tx[index] : s->unicastData.rx[index];
                // The name is padded to ten columns, so SYNC is followed by seven spaces before
                // "(TX)", the same spacing the tests spell out in their fixed texts. The interval
                // is signed and printed with its sign.
                out += fmt("   %-10s %s : state %u, expiry limit %u, logInterval %d, duration %u, remaining %u\n",
                           t.blockName, f.name, c.state, c.renewalSecs, static_cast<int>(st.logInterMessagePeriod),
                           st.durationSec, st.remainingSec);
            }
        }
        return out;
    }

    /* The REQUEST TLVs of a type the slave port sent. */
    std::vector<kvt_PtpV2SignalTlvS> requests(uint32_t type)
    {
        std::vector<kvt_PtpV2SignalTlvS> out;
        for (const Carried &c : wire)
            for (const kvt_PtpV2SignalTlvS &t : c.tlvs)
                if (c.from == sph && t.tlvType == KVT_PTP_TLV_REQUEST_UNICAST_TX && t.messageType == type)
                    out.push_back(t);
        return out;
    }
};

// The limits are changed after the contracts have been granted, so they alter what is printed and
// play no part in the negotiation itself.
TEST_F(DebugPtpContracts, MasterPortSummaryMatchesTheEngine)
{
    negotiate();
    const kvt_PtpStreamHandleT msh = masterStream();
    ASSERT_NE(msh, KVT_PTP_STREAM_HANDLE_NONE);
    ASSERT_EQ(kvt_PtpPortStackedTlvEnSet(ph, KVT_TRUE), KVT_OK);
    // Pairs no limit with a type that has nothing granted, which yields the line with "   0 (pps)"
    // and "unlimited" checked below.
    ASSERT_EQ(kvt_PtpPortTotalPpsLimitSet(ph, PDRESP, NO_LIMIT), KVT_OK);
    ASSERT_EQ(kvt_PtpPortTotalPpsLimitSet(ph, DRESP, 77), KVT_OK);
    ASSERT_EQ(kvt_PtpPortContractLimitSet(ph, SYNC, NO_LIMIT), KVT_OK);
    ASSERT_EQ(kvt_PtpPortContractLimitSet(ph, ANNC, 9), KVT_OK);

    EXPECT_EQ(kvt_DebugPtpPortContracts(ph), KVT_OK);
    const std::string text = diag.text();
    EXPECT_THAT(text, StartsWith(fmt("Port %u: Unicast Negotiation Contract Summary\n", ph)));
    EXPECT_THAT(text, HasSubstr("   Unicast Stacked-TLV setting: ENABLED\n"));

    /* Granted rates against the limits, as the engine's totals give them. */
    uint32_t totals[KVT_PTP_NUM_MSG_TYPES] = {};
    // One slot per message type, filled by the same engine getter a user of the API would call, so
    // the printed rates are compared with the engine's own figures.
    ASSERT_EQ(kvt_PtpPortTotalPpsGet(ph, totals), KVT_OK);
    EXPECT_GT(totals[SYNC], 0u);
    EXPECT_GT(totals[DRESP], 0u);
    for (const uint32_t type : {ANNC, SYNC, DRESP}) {
        kvt_PtpContractStatusS tx{};
        ASSERT_EQ(kvt_PtpContractStatusGet(msh, type, KVT_PTP_CONTRACT_FLOW_TX, &tx), KVT_OK);
        // The port serves a single slave, so its total for a type has to equal the rate of that
        // one contract.
        EXPECT_EQ(totals[type], kvt_PtpUniNegPeriodToPps(tx.logInterMessagePeriod)) << type;
    }
    const uint32_t *limits = port(ph)->config.unicastNegotiation.totalPpsLimit;
    // The space after "(max)" is part of the printed line. Names are padded to 21 columns and
    // rates to four.
    EXPECT_THAT(text, HasSubstr(fmt("   %-21s : %4u (pps) granted, limit %u (max) \n", kvt_PtpV2MsgTypeToStr(ANNC),
                                    totals[ANNC], limits[ANNC])));
    EXPECT_THAT(text, HasSubstr(fmt("   %-21s : %4u (pps) granted, limit %u (max) \n", kvt_PtpV2MsgTypeToStr(SYNC),
                                    totals[SYNC], limits[SYNC])));
    EXPECT_THAT(text, HasSubstr(fmt("   %-21s : %4u (pps) granted, limit 77 (max) \n", kvt_PtpV2MsgTypeToStr(DRESP),
                                    totals[DRESP])));
    EXPECT_THAT(text, HasSubstr(fmt("   %-21s :    0 (pps) granted, limit unlimited \n", kvt_PtpV2MsgTypeToStr(PDRESP))));

    /* Contract limits through the engine's getters; no limit shows as such. */
    for (const TypeRow &t : TYPES) {
        uint32_t contracts = 0;
        uint32_t duration = 0;
        int8_t interval = 0;
        ASSERT_EQ(kvt_PtpPortContractLimitGet(ph, t.type, &contracts), KVT_OK);
        ASSERT_EQ(kvt_PtpPortContractDurationMaxGet(ph, t.type, &duration), KVT_OK);
        ASSERT_EQ(kvt_PtpPortContractIntervalMinGet(ph, t.type, &interval), KVT_OK);
        // The summary puts the word in brackets in the contract limits but not in the rate limits
        // above, so the two need separate texts.
        const std::string c = contracts == NO_LIMIT ? "(unlimited)" : std::to_string(contracts);
        EXPECT_THAT(text, HasSubstr(fmt("   %-21s : maxContracts %s, maxDuration %u sec, minInterval %d\n",
                                        kvt_PtpV2MsgTypeToStr(t.type), c.c_str(), duration, static_cast<int>(interval))))
            << t.blockName;
    }
    // Fixed values for both forms, the limit of 9 set above and no limit at all. They hold the
    // output to what was set, independently of the getter used in the loop.
    EXPECT_THAT(text, HasSubstr(fmt("   %-21s : maxContracts 9, ", kvt_PtpV2MsgTypeToStr(ANNC))));
    EXPECT_THAT(text, HasSubstr(fmt("   %-21s : maxContracts (unlimited), ", kvt_PtpV2MsgTypeToStr(SYNC))));

    /* The master's stream of the slave carries the granted contracts. */
    const std::string block = expectedBlock(msh);
    EXPECT_THAT(text, HasSubstr(block));
    kvt_PtpContractStatusS sync{};
    ASSERT_EQ(kvt_PtpContractStatusGet(msh, SYNC, KVT_PTP_CONTRACT_FLOW_TX, &sync), KVT_OK);
    EXPECT_EQ(sync.durationSec, 300u);
    EXPECT_EQ(totals[SYNC], kvt_PtpUniNegPeriodToPps(sync.logInterMessagePeriod));
    EXPECT_THAT(block, HasSubstr(fmt("   SYNC       (TX) : state %u, ", KVT_PTP_CONTRACT_TX_ACTIVE)));
    /* Only the master port's streams. */
    EXPECT_THAT(text, Not(HasSubstr(fmt(" %4u   |", ssh))));
}

TEST_F(DebugPtpContracts, SlavePortSummaryShowsTheReceivedContracts)
{
    negotiate();
    EXPECT_EQ(kvt_DebugPtpPortContracts(sph), KVT_OK);
    const std::string text = diag.text();
    EXPECT_THAT(text, StartsWith(fmt("Port %u: Unicast Negotiation Contract Summary\n", sph)));
    EXPECT_THAT(text, HasSubstr("   Unicast Stacked-TLV setting: DISABLED\n"));
    const std::string block = expectedBlock(ssh);
    EXPECT_THAT(text, HasSubstr(block));
    // The slave port has this one stream, so its block has to close the output with nothing
    // printed after it.
    EXPECT_THAT(text, EndsWith(block));
    /* Its RX contracts are the ones the master granted. */
    for (const uint32_t type : {ANNC, SYNC, DRESP}) {
        // The two ends keep separate records of a contract. What the slave stores as received is
        // compared with what the master stores as granted.
        kvt_PtpContractStatusS rx{};
        kvt_PtpContractStatusS tx{};
        ASSERT_EQ(kvt_PtpContractStatusGet(ssh, type, KVT_PTP_CONTRACT_FLOW_RX, &rx), KVT_OK);
        ASSERT_EQ(kvt_PtpContractStatusGet(masterStream(), type, KVT_PTP_CONTRACT_FLOW_TX, &tx), KVT_OK);
        EXPECT_EQ(rx.logInterMessagePeriod, tx.logInterMessagePeriod) << type;
        EXPECT_EQ(rx.durationSec, tx.durationSec) << type;
    }
    EXPECT_THAT(block, HasSubstr(fmt("   ANNOUNCE   (RX) : state %u, ", KVT_PTP_CONTRACT_RX_ACTIVE)));

    /* The stream's data set shows the same block. */
    EXPECT_EQ(kvt_DebugStreamDataSet(ssh), KVT_OK);
    // Checks that the data set command prints the identical text under its own heading, so a
    // change of the block's layout has to reach both commands.
    EXPECT_THAT(diag.text(), HasSubstr("\nUnicast Negotiation Contracts\n" + block));
}

TEST_F(DebugPtpContracts, ClockServiceLimitsMatchTheEngine)
{
    negotiate();
    // Set once the contracts exist, so that the table holds one limited type among the unlimited
    // ones.
    ASSERT_EQ(kvt_PtpClockUniNegPpsLimitSet(0, SYNC, 64), KVT_OK);
    EXPECT_EQ(kvt_DebugPtpClockUnicastServiceLimits(0), KVT_OK);
    const std::string text = diag.text();
    EXPECT_THAT(text, StartsWith("\nkvt_DebugPtpClockUnicastServiceLimits:: clockHandle[0]\n-----"));
    EXPECT_THAT(text, HasSubstr("\nClock[0]: Unicast Negotiation Contract Limit Summary\n"
                                "Service Limits (PPS)    Configured      GRANTed\n"));
    uint32_t totals[KVT_PTP_NUM_MSG_TYPES] = {};
    ASSERT_EQ(kvt_PtpClockMsgTypeTotalsGet(0, totals), KVT_OK);
    EXPECT_GT(totals[SYNC], 0u);
    for (const TypeRow &t : TYPES) {
        const uint32_t limit = clock->config.uniNegPpsLimit[t.type];
        // The limit 64 becomes "  64 (max)", ten characters, which the 16 column field fills up
        // with six spaces; "unlimited" has nine and gets seven.
        const std::string configured = limit == NO_LIMIT ? "unlimited" : fmt("%4u (max)", limit);
        EXPECT_THAT(text, HasSubstr(fmt("%-24s%-16s%4u (pps)\n", kvt_PtpV2MsgTypeToStr(t.type), configured.c_str(),
                                        totals[t.type])))
            << t.blockName;
    }
    EXPECT_THAT(text, HasSubstr(fmt("%-24s  64 (max)      %4u (pps)\n", kvt_PtpV2MsgTypeToStr(SYNC), totals[SYNC])));
    EXPECT_THAT(text, HasSubstr(fmt("%-24sunlimited       ", kvt_PtpV2MsgTypeToStr(ANNC))));

    /* One line of granted rates per negotiating port, the master's carrying them all. */
    EXPECT_THAT(text, HasSubstr("\n  Port handle       ANNC        SYNC        DELAY       PDELAY \n"));
    // The four rates follow the handle in the order of the column heading: Announce, Sync,
    // Delay_Resp, Pdelay_Resp.
    for (const kvt_PtpPortHandleT h : {ph, sph}) {
        uint32_t pt[KVT_PTP_NUM_MSG_TYPES] = {};
        ASSERT_EQ(kvt_PtpPortTotalPpsGet(h, pt), KVT_OK);
        EXPECT_THAT(text, HasSubstr(fmt("  %-11u       %-5u       %-5u       %-5u       %u\n", h, pt[ANNC], pt[SYNC],
                                        pt[DRESP], pt[PDRESP])))
            << h;
    }
    // The newline in front and the space behind tie the search to the start of a table row, so a
    // handle does not match inside some other number.
    EXPECT_LT(text.find(fmt("\n  %-11u ", ph)), text.find(fmt("\n  %-11u ", sph))) << "in the order of the handles";
    uint32_t mt[KVT_PTP_NUM_MSG_TYPES] = {};
    ASSERT_EQ(kvt_PtpPortTotalPpsGet(ph, mt), KVT_OK);
    // The slave port grants nothing, so the clock's Sync total has to be the master port's alone.
    EXPECT_EQ(mt[SYNC], totals[SYNC]);
    EXPECT_THAT(text, EndsWith("\n---------------------- END -----------------------\n\n"));
}

/* The shell's contract request: what the slave asks for and what the
 * master grants, case after case on the Sync service. */
TEST_F(DebugPtpContracts, ContractRequestAsksForWhatItIsGiven)
{
    /* The Sync service as the entry asks for it by itself, then given up. */
    negotiate();
    // Exactly one Sync request has gone out so far, the one the entry caused. Its period and
    // duration serve as the engine's defaults, and the count of one is the baseline for the checks
    // that follow.
    const auto first = requests(SYNC);
    ASSERT_EQ(first.size(), 1u);
    const int8_t defaultPeriod = first[0].logInterMessagePeriod;
    const uint32_t defaultDuration = first[0].durationField;
    ASSERT_EQ(kvt_PtpContractRxCancel(ssh, SYNC), KVT_OK);
    // Giving up a contract takes an exchange between the ports, so time is moved on until the
    // slave's side is idle, eight ticks at most. The assertion after the loop tells success from
    // running out of ticks.
    for (int i = 0; i < 8 && stream(ssh)->unicastData.rx[KVT_PTP_CONTRACT_INDEX_SYNC].state != KVT_PTP_CONTRACT_RX_IDLE;
         ++i)
        tick();
    ASSERT_EQ(stream(ssh)->unicastData.rx[KVT_PTP_CONTRACT_INDEX_SYNC].state, KVT_PTP_CONTRACT_RX_IDLE);
    ASSERT_EQ(stream(masterStream())->unicastData.tx[KVT_PTP_CONTRACT_INDEX_SYNC].state, KVT_PTP_CONTRACT_TX_IDLE);
    // An extra tick shows that a cancelled service is not requested again. Otherwise the cases
    // below could count a request the shell command did not make.
    tick();
    ASSERT_EQ(requests(SYNC).size(), 1u) << "not asked for again by itself";
    // These need names because the command takes pointers, where NULL stands for a value that was
    // not given.
    const int8_t ivMinus2 = -2;
    const int8_t ivMinus3 = -3;
    const uint32_t d120 = 120;
    const uint32_t d90 = 90;
    // interval and duration are the arguments passed to the command; period and seconds are what
    // the request and both contract records have to show.
    struct Case {
        const char *name;
        const int8_t *interval;
        const uint32_t *duration;
        int8_t period;
        uint32_t seconds;
    };
    const Case cases[] = {
        {"both NULL: the engine's defaults", nullptr, nullptr, defaultPeriod, defaultDuration},
        {"duration only: interval 1", nullptr, &d120, 1, 120},
        {"interval only: 300 s", &ivMinus2, nullptr, -2, 300},
        {"both given", &ivMinus3, &d90, -3, 90},
    };
    // The contract is not given up between cases, so from the second case on the request replaces
    // the terms of a running one: 120 s gives way to 300 s, then to 90 s.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = requests(SYNC).size();
        ASSERT_EQ(kvt_DebugPtpContractRequest(ssh, SYNC, c.interval, c.duration), KVT_OK);
        tick();
        const auto sent = requests(SYNC);
        // Fatal, because back() is read next, and it proves the command led to one request and no
        // more.
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().logInterMessagePeriod, c.period);
        EXPECT_EQ(sent.back().durationField, c.seconds);
        // The terms are checked at three places: in the request on the wire, in the master's
        // granted contract and in the slave's received one.
        kvt_PtpContractStatusS tx{};
        ASSERT_EQ(kvt_PtpContractStatusGet(masterStream(), SYNC, KVT_PTP_CONTRACT_FLOW_TX, &tx), KVT_OK);
        EXPECT_EQ(tx.logInterMessagePeriod, c.period);
        EXPECT_EQ(tx.durationSec, c.seconds);
        kvt_PtpContractStatusS rx{};
        ASSERT_EQ(kvt_PtpContractStatusGet(ssh, SYNC, KVT_PTP_CONTRACT_FLOW_RX, &rx), KVT_OK);
        EXPECT_EQ(rx.logInterMessagePeriod, c.period);
        EXPECT_EQ(rx.durationSec, c.seconds);
    }
}

TEST_F(DebugPtpContracts, BadHandlesAndPortsWithoutNegotiation)
{
    // Created from the record as it comes, without switching negotiation on. The command still
    // prints its heading and the Stacked-TLV line before the totals fail.
    const kvt_PtpPortHandleT plain = portCreate(kvt_TestPortRecord(3));
    ASSERT_NE(port(plain), nullptr);
    EXPECT_EQ(kvt_DebugPtpPortContracts(plain), KVT_NOT_SUPPORTED);
    EXPECT_EQ(diag.text(), fmt("Port %u: Unicast Negotiation Contract Summary\n"
                               "   Unicast Stacked-TLV setting: DISABLED\n"
                               "  >> ERROR (%d): Unable to retrieve Granted PPS totals for portHandle[%u]\n",
                               plain, static_cast<int>(KVT_NOT_SUPPORTED), plain));

    // Unlike the plain port, a handle without a port is refused before anything is printed, hence
    // the empty text after the loop.
    for (const kvt_PtpPortHandleT h : {3u, 4u, 99u, 0xFFFFFFFFu}) {
        EXPECT_EQ(kvt_DebugPtpPortContracts(h), KVT_PARAMETER_INVALID) << h;
    }
    EXPECT_EQ(diag.text(), "");

    for (const kvt_PtpClockHandleT h : {1u, 0xFFFFFFFFu}) {
        kvt_PtpClockS *c = nullptr;
        // The expected status comes from the engine's getter, so the check is that the command
        // passes it on unchanged.
        const kvt_StatusE want = kvt_PtpClockDataGet(h, &c);
        ASSERT_NE(want, KVT_OK);
        EXPECT_EQ(kvt_DebugPtpClockUnicastServiceLimits(h), want);
        // The handle is printed as a signed number, so 0xFFFFFFFF appears as -1.
        EXPECT_EQ(diag.text(), fmt("\nkvt_DebugPtpClockUnicastServiceLimits:: clockHandle[%d]\n"
                                   "-------------------------------------------------------\n"
                                   "  >> ERROR(%d): Unable to retrieve Clock Data for clockHandle[%d]\n",
                                   static_cast<int>(h), static_cast<int>(want), static_cast<int>(h)));
    }

    /* Contract requests: a missing stream, a type that is not negotiated,
     * a stream without a unicast master table entry. */
    const int8_t iv = 0;
    const uint32_t d = 60;
    // Gives the master a stream of the slave, needed below as a stream that exists but has no
    // unicast master table entry.
    announce();
    const kvt_PtpStreamHandleT msh = masterStream();
    ASSERT_NE(msh, KVT_PTP_STREAM_HANDLE_NONE);
    struct Bad {
        const char *name;
        kvt_PtpStreamHandleT stream;
        uint32_t type;
        const int8_t *interval;
        const uint32_t *duration;
    };
    // Missing handles are tried with and without given values, since the command accepts defaults
    // as well as an explicit contract.
    const Bad bad[] = {
        {"no stream, defaults", 127, SYNC, nullptr, nullptr},
        {"no stream, contract", 127, SYNC, &iv, &d},
        {"handle beyond the table", 0xFFFFFFFFu, SYNC, nullptr, &d},
        {"Follow_Up", ssh, KVT_PTP_V2_MSG_FOLLOW_UP, &iv, &d},
        {"type 200", ssh, 200, nullptr, nullptr},
        {"no entry (the master's stream)", msh, SYNC, &iv, nullptr},
    };
    for (const Bad &b : bad) {
        const kvt_StatusE s = kvt_DebugPtpContractRequest(b.stream, b.type, b.interval, b.duration);
        // Any failure will do; the rows fail for different reasons and are not held to one status.
        EXPECT_NE(s, KVT_OK) << b.name;
    }
    const uint32_t zero = 0;
    // A duration of zero that is given explicitly is refused; it does not fall back to the default
    // the way NULL does.
    EXPECT_EQ(kvt_DebugPtpContractRequest(ssh, SYNC, nullptr, &zero), KVT_PARAMETER_INVALID);
    EXPECT_EQ(diag.text(), "");
}

} // namespace

/* A clock without a negotiating port has no granted totals. */
class DebugPtpServiceLimitsPlain : public kvt_TestPtpClockFixture {
protected:
    kvt_TestDiagOut diag;
};

// The port exists but does not negotiate, so the clock is found and the failure comes from the
// totals. The blank after "ERROR" belongs to this message; the one for a missing clock has none.
TEST_F(DebugPtpServiceLimitsPlain, NoNegotiatingPort)
{
    ASSERT_NE(port(portCreate(1)), nullptr);
    EXPECT_EQ(kvt_DebugPtpClockUnicastServiceLimits(0), KVT_NOT_SUPPORTED);
    EXPECT_EQ(diag.text(), fmt("\nkvt_DebugPtpClockUnicastServiceLimits:: clockHandle[0]\n"
                               "-------------------------------------------------------\n"
                               "  >> ERROR (%d): Unable to retrieve Granted PPS totals for clockHandle[0]\n",
                               static_cast<int>(KVT_NOT_SUPPORTED)));
}
