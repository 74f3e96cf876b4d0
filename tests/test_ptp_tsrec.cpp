/* Time-stamp records: completion of each record type in the orders the
 * messages allow, refusals (stale, duplicate, unreserved, early, invalid),
 * two-step Sync/Follow_Up pairing, and the table copy. */
#include <gtest/gtest.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "kvt_PtpClock.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTsRec.h"
#include "kvt_PtpClockTask.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPtpPort.h"
#include "kvt_Trace.h"

namespace {

/* ---- What completed records lead to ---------------------------------------------------- */
std::vector<kvt_PtpTsRecordS> ready;
// A completed pair as the tests compare it. The fields are filled by position in twoStepRegister,
// so their order must stay as it is: t1 takes the Follow_Up's precise origin time and t2 the
// receive time of the Sync. Both have the same type, so swapping them would still compile.
struct OffsetCall {
    kvt_TimeStampS t1, t2;
    kvt_TimeIntervalT correction;
    uint16_t sequenceId;
    kvt_PtpPortIdentityS master;
};
std::vector<OffsetCall> offsets; /* the pairs the two-step registrations completed */
std::vector<kvt_PtpEventMultiplePeerRespS> extraResponses;

// Stores a copy rather than the pointer, because the record lives in a ring slot that a later
// reservation may overwrite. Each call adds one element, so the size of ready tells how often a
// record completed.
void onReady(kvt_PtpStreamS *, const kvt_PtpTsRecordS *r)
{
    ready.push_back(*r);
}
/* A two-step half registered; a pair it completed is kept in offsets. */
kvt_StatusE twoStepRegister(kvt_PtpStreamS *stream, bool sync, uint16_t seq, const kvt_TimeStampS &t,
                            kvt_TimeIntervalT correction, const kvt_PtpPortIdentityS *source)
{
    kvt_PtpTwoStepPairS pair{};
    pair.paired = KVT_TRUE; /* must be cleared by the call */
    // A Sync goes in through the Rx call with its receive time, a Follow_Up through the Tx call
    // with its precise origin time. The caller therefore has to pass the time that belongs to the
    // half it names.
    const kvt_StatusE status = sync ? kvt_PtpTwoStepRecordRegisterRx(stream, seq, &t, correction, source, &pair)
                                    : kvt_PtpTwoStepRecordRegisterTx(stream, seq, &t, correction, source, &pair);
    // A refused half must still clear the flag set to true above, so that a caller who looks at
    // the pair without the status finds none.
    if (status != KVT_OK) {
        EXPECT_EQ(KVT_FALSE, pair.paired);
    }
    if (status == KVT_OK && pair.paired == KVT_TRUE)
        offsets.push_back({pair.preciseOriginTimestamp, pair.syncRxTimestamp, pair.correction, pair.sequenceId,
                           pair.sourcePortIdentity});
    return status;
}
// Event callback of the fixture's clock. The type behind data follows from the event id, so the
// cast is valid only inside this branch; other events are ignored.
void onEvent(kvt_PtpEventE id, void *data)
{
    if (id == KVT_PTP_EVENT_MULTIPLE_PEER_RESP)
        extraResponses.push_back(*static_cast<kvt_PtpEventMultiplePeerRespS *>(data));
}

// The seconds go into the low part with the high part zero. The nanoseconds are passed on
// unchecked, which lets the refusal test build times with 10^9 or more.
kvt_TimeStampS ts(uint32_t s, uint32_t ns)
{
    return {{0, s}, ns};
}
/* correctionField of n nanoseconds (scaled by 2^16). */
kvt_TimeIntervalT corrNs(int64_t n)
{
    // For example 7 ns becomes 7 * 65536 = 458752. A negative n passes through the cast as its
    // two's complement pattern, which nsOf turns back.
    return kvt_U64FromNative(static_cast<uint64_t>(n * 65536));
}
// Inverse of corrNs. The value is made signed before the division, so negative corrections keep
// their sign, and any fraction of a nanosecond is cut off toward zero.
int64_t nsOf(kvt_TimeIntervalT c)
{
    return static_cast<int64_t>(kvt_U64ToNative(c)) / 65536;
}

// The two identities differ in their first octet alone and share the port number, so telling them
// apart needs the clock identity. PEER_A is the requester in the Pdelay responses and the expected
// master in the pairing cases.
const kvt_PtpPortIdentityS PEER_A = {{0xA0, 1, 2, 3, 4, 5, 6, 7}, 1};
const kvt_PtpPortIdentityS PEER_B = {{0xB0, 1, 2, 3, 4, 5, 6, 7}, 1};

// These values also index the per-type arrays stream->ts.record and stream->ts.lastIndex, so 4 is
// the first value outside them.
constexpr uint32_t SYNC = 0, DELAY_REQ = 1, PDELAY_REQ = 2, PDELAY_RESP = 3;

/* A stream with its rings on a port of a clock with an event callback (no
 * node, no task). */
class TsRec : public ::testing::Test {
protected:
    kvt_TestLogFile log;
    kvt_PtpClockS *clock = nullptr;
    // Value-initialised, so fields SetUp does not touch are zero. The stream keeps a plain pointer
    // to it; as a fixture member it is destroyed after TearDown has freed the stream.
    std::unique_ptr<kvt_PtpPortS> port{new kvt_PtpPortS{}};
    kvt_PtpStreamS *stream = nullptr;

    // Builds the smallest set of objects the record functions need. The result vectors are at
    // namespace scope and outlive a test, so they are emptied first; without that, records of an
    // earlier test would be counted in this one.
    void SetUp() override
    {
        ready.clear();
        offsets.clear();
        extraResponses.clear();
        ASSERT_EQ(kvt_TraceInit(log.file()), KVT_OK);
        kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP_TS, 3);
        kvt_TestTraceBufferText();
        clock = kvt_PtpClockAlloc();
        ASSERT_NE(clock, nullptr);
        kvt_PtpClockCreateStructInit(&clock->config);
        // Set after the init call, which fills the same config structure and could otherwise
        // overwrite the callback.
        clock->config.eventCallback = onEvent;
        port->handle = 1;
        port->clock = clock;
        kvt_PtpStreamCreateS create{};
        ASSERT_EQ(KVT_OK, kvt_PtpStreamCreateStructInit(&create));
        ASSERT_EQ(KVT_OK, kvt_PtpStreamStructAlloc(&create, &stream));
        // The number appears in the expected trace texts (\"Stream 9: ...\") and in the
        // extra-response event, so changing it means changing those checks too.
        stream->handle = 9;
        stream->port = port.get();
        const kvt_PtpTsRecordOpsS hooks{onReady};
        kvt_PtpTsRecordOpsSet(&hooks);
    }
    // The hook is taken out first, so nothing can call onReady while the objects go away. The
    // stream is freed before the clock that it reaches through its port.
    void TearDown() override
    {
        kvt_PtpTsRecordOpsSet(nullptr);
        kvt_PtpStreamStructFree(&stream);
        kvt_PtpClockFree(clock);
        kvt_TraceBufferLevelSetAll(0);
        kvt_TraceClose(log.file());
    }

    // Gives the slot that the sequenceId maps to, whoever holds it now. SequenceIds 32 apart share
    // a slot, so slot(DELAY_REQ, 1) shows the record of 33 once that has been reserved. A test
    // that cares must check the stored sequenceId as well.
    kvt_PtpTsRecordS &slot(uint32_t type, uint16_t seq)
    {
        return *kvt_PtpStreamTsRecordSlot(stream, type, seq);
    }

    // Builds a Pdelay_Resp from PEER_B to PEER_A. The two-step flag decides whether the record is
    // done with this message or has to wait for the follow-up; t2 is the responder's receive time,
    // and the correction is given in whole nanoseconds.
    kvt_PtpV2MsgS pdelayResp(uint16_t seq, bool twoStep, kvt_TimeStampS t2, int64_t correction)
    {
        kvt_PtpV2MsgS m{};
        m.header.messageType = 3;
        m.header.sequenceId = seq;
        m.header.flagField = twoStep ? KVT_PTP_FLAG_TWO_STEP : 0;
        m.header.correctionField = corrNs(correction);
        m.header.sourcePortIdentity = PEER_B;
        m.body.resp.timestamp = t2;
        m.body.resp.requestingPortIdentity = PEER_A;
        return m;
    }
};

/* ---- Completion in each order the messages allow ------------------------------------------ */
enum Step { RESERVE, EGRESS, INGRESS, RESP_1STEP, RESP_2STEP, FUP_RAW, FUP_RESIDENT };

// One message order and its outcome. In finalFlags 0x01 is reserved, 0x02 egress, 0x04 the
// received answer, 0x08 the responder times and 0x10 complete. A Sync needs no answer and ends at
// 0x01 + 0x02 + 0x10 = 0x13, a Delay_Req at 0x17, and a Pdelay_Req, which also needs the responder
// times, at 0x1F.
struct CompletionCase {
    const char *name;
    uint32_t type;
    std::vector<Step> steps;
    uint8_t finalFlags;
    int64_t correctionNs; /* of the completed record */
};

TEST_F(TsRec, EachRecordCompletesOnceWithItsRequiredPieces)
{
    /* Pdelay: T1 100.000000500, responder T2 200.000001000, T3 200.000004000,
     * response correction 7 ns, follow-up correction 11 ns. */
    const CompletionCase cases[] = {
        {"Sync", SYNC, {RESERVE, EGRESS}, 0x13, 0},
        {"Delay_Req, stamp first", DELAY_REQ, {RESERVE, EGRESS, INGRESS}, 0x17, 5},
        {"Delay_Req, answer first", DELAY_REQ, {RESERVE, INGRESS, EGRESS}, 0x17, 5},
        {"Pdelay_Req, one-step responder", PDELAY_REQ, {RESERVE, EGRESS, RESP_1STEP}, 0x1F, 7},
        {"Pdelay_Req, one-step responder before the stamp", PDELAY_REQ, {RESERVE, RESP_1STEP, EGRESS}, 0x1F, 7},
        {"Pdelay_Req, two-step raw", PDELAY_REQ, {RESERVE, EGRESS, RESP_2STEP, FUP_RAW}, 0x1F, 7 + 11 + 3000},
        {"Pdelay_Req, two-step resident", PDELAY_REQ, {RESERVE, EGRESS, RESP_2STEP, FUP_RESIDENT}, 0x1F, 7 + 11},
        {"Pdelay_Req, two-step, stamp last", PDELAY_REQ, {RESERVE, RESP_2STEP, FUP_RAW, EGRESS}, 0x1F, 7 + 11 + 3000},
        {"Pdelay_Resp (responder)", PDELAY_RESP, {RESERVE, INGRESS, EGRESS}, 0x17, 5},
    };
    // Raised before each case, so the cases run with 101 to 109 and none meets a slot that an
    // earlier case of the same type has filled.
    uint16_t seq = 100;
    for (const CompletionCase &c : cases) {
        SCOPED_TRACE(c.name);
        ready.clear();
        ++seq;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            // Checked before each step, so together with the count of one after the loop it proves
            // that the last step, and no earlier one, completes the record.
            EXPECT_TRUE(ready.empty()) << "complete before step " << i;
            // Starts as an error so that a step without a branch in the switch fails the check
            // below instead of passing unnoticed.
            kvt_StatusE st = KVT_ERROR;
            switch (c.steps[i]) {
            case RESERVE: st = kvt_PtpTsRecordReserve(stream, c.type, seq); break;
            case EGRESS: {
                const kvt_TimeStampS t1 = ts(100, 500);
                st = kvt_PtpTsRecordRegisterEgress(stream, c.type, seq, &t1);
                break;
            }
            case INGRESS: {
                // The 5 ns passed along with this time is the whole correction expected for
                // Delay_Req and for the responder's Pdelay_Resp record.
                const kvt_TimeStampS t = ts(101, 900);
                st = kvt_PtpTsRecordRegisterIngress(stream, &PEER_B, c.type, seq, &t, corrNs(5));
                break;
            }
            case RESP_1STEP: {
                // T2 is zero for a one-step responder, yet the responder times count as present
                // afterwards: the final flags include 0x08.
                const kvt_PtpV2MsgS m = pdelayResp(seq, false, ts(0, 0), 7);
                const kvt_TimeStampS t4 = ts(100, 9000);
                st = kvt_PtpTsRecordRegisterPdelayResp(stream, &m, &t4);
                break;
            }
            case RESP_2STEP: {
                const kvt_PtpV2MsgS m = pdelayResp(seq, true, ts(200, 1000), 7);
                const kvt_TimeStampS t4 = ts(100, 9000);
                st = kvt_PtpTsRecordRegisterPdelayResp(stream, &m, &t4);
                break;
            }
            case FUP_RAW: {
                const kvt_TimeStampS t3 = ts(200, 4000);
                st = kvt_PtpTsRecordRegisterPdelayFollowUp(stream, seq, corrNs(11), &t3);
                break;
            }
            case FUP_RESIDENT: {
                // A zero T3 stands for a responder that has put its residence time into the
                // correction. Subtracting T2 here would give a wrong time, so the expected sum has
                // no 3000.
                const kvt_TimeStampS t3 = ts(0, 0);
                st = kvt_PtpTsRecordRegisterPdelayFollowUp(stream, seq, corrNs(11), &t3);
                break;
            }
            }
            EXPECT_EQ(KVT_OK, st) << "step " << i;
        }
        ASSERT_EQ(1u, ready.size());
        EXPECT_EQ(seq, ready[0].sequenceId);
        EXPECT_EQ(c.type, ready[0].messageType);
        EXPECT_EQ(c.correctionNs, nsOf(ready[0].correction));
        EXPECT_EQ(c.finalFlags, slot(c.type, seq).flags);
        // The last index is a slot number, not a sequenceId: it equals the sequenceId cut down by
        // the ring's mask.
        EXPECT_EQ(seq & stream->ts.indexMask, stream->ts.lastIndex[c.type]);
    }
}

TEST_F(TsRec, TwoStepRawFollowUpKeepsT3AndItsCorrectedForm)
{
    // No egress stamp is registered in this test, so the record stays open and its intermediate
    // values can be read from the slot.
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordReserve(stream, PDELAY_REQ, 5));
    // T2 lies 1000 ns before the end of second 200 and T3 500 ns into second 201, so the
    // nanosecond difference alone is negative and the seconds have to be taken into account.
    const kvt_PtpV2MsgS m = pdelayResp(5, true, ts(200, 999999000), 0);
    const kvt_TimeStampS t4 = ts(100, 9000);
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordRegisterPdelayResp(stream, &m, &t4));
    const kvt_TimeStampS t3 = ts(201, 500);
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordRegisterPdelayFollowUp(stream, 5, corrNs(1000), &t3));
    const kvt_PtpTsRecordS &r = slot(PDELAY_REQ, 5);
    // T3 is kept as received, 201.000000500, while t3Corrected has the follow-up's correction of
    // 1000 ns added, giving 201.000001500.
    EXPECT_EQ(201u, r.t3.secondsField.lo);
    EXPECT_EQ(500u, r.t3.nanosecondsField);
    EXPECT_EQ(201u, r.t3Corrected.secondsField.lo);
    EXPECT_EQ(1500u, r.t3Corrected.nanosecondsField);
    EXPECT_EQ(200u, r.t2.secondsField.lo);
    /* residence 1500 ns across the second, plus the follow-up's 1000 */
    EXPECT_EQ(2500, nsOf(r.correction));
    EXPECT_EQ(0x0D, r.flags); /* reserved, response, responder times; egress still missing */
    EXPECT_TRUE(ready.empty());
}

/* ---- Refusals ---------------------------------------------------------------------------------- */
TEST_F(TsRec, StaleDuplicateAndUnreservedPiecesAreRefused)
{
    const kvt_TimeStampS t = ts(50, 60);
    /* An egress stamp that arrives after 32 newer Delay_Req messages. */
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordReserve(stream, DELAY_REQ, 1));
    // The last of these, 33, falls into the slot of 1 and replaces it.
    for (uint16_t s = 2; s <= 33; ++s)
        ASSERT_EQ(KVT_OK, kvt_PtpTsRecordReserve(stream, DELAY_REQ, s));
    // The slot now belongs to 33, so the late stamp for 1 must not be written there. The flags=0x1
    // in the trace are those of the record found, and the two checks after the trace show that 33
    // is still only reserved.
    EXPECT_EQ(KVT_TABLE_ENTRY_NOT_FOUND, kvt_PtpTsRecordRegisterEgress(stream, DELAY_REQ, 1, &t));
    EXPECT_NE(std::string::npos, kvt_TestTraceBufferText().find("Stream 9: TS record [TX] seqId=1, msgType=1, flags=0x1 error (not reserved, TX or seqId)"));
    EXPECT_EQ(33u, slot(DELAY_REQ, 1).sequenceId);
    EXPECT_EQ(0x01, slot(DELAY_REQ, 1).flags);

    /* A second stamp for the same message. */
    EXPECT_EQ(KVT_OK, kvt_PtpTsRecordRegisterEgress(stream, DELAY_REQ, 33, &t));
    // The first stamp has set the egress flag, and that alone makes the second one fail:
    // sequenceId and reservation still match.
    EXPECT_EQ(KVT_TABLE_ENTRY_NOT_FOUND, kvt_PtpTsRecordRegisterEgress(stream, DELAY_REQ, 33, &t));

    /* A Delay_Resp whose sequenceId was never reserved. */
    EXPECT_EQ(KVT_TABLE_ENTRY_NOT_FOUND,
              kvt_PtpTsRecordRegisterIngress(stream, &PEER_B, DELAY_REQ, 40, &t, corrNs(0)));
    // The slot of 40 is not empty, since the earlier reservation of 8 maps to it. The refusal
    // therefore has to come from comparing the sequenceId, not from finding a free slot.
    EXPECT_NE(std::string::npos, kvt_TestTraceBufferText().find("Stream 9: TS record [RX] seqId=40 error (no reserved entry)"));

    /* Reserving over a record in use overwrites it with the [OV] trace. */
    EXPECT_EQ(KVT_OK, kvt_PtpTsRecordReserve(stream, DELAY_REQ, 65));
    // The 0x3 is reserved plus egress: record 33 had its stamp but no Delay_Resp. It is dropped
    // without completing, and the new reservation still succeeds.
    EXPECT_NE(std::string::npos, kvt_TestTraceBufferText().find("[OV] seqId=65 reserved (overwrite seqId=33, msgType=1 flags=0x3)"));
    EXPECT_TRUE(ready.empty());
}

// A refused follow-up must leave the record at reserved plus egress (0x03). The same follow-up is
// then accepted once the response is there, and completes the record.
TEST_F(TsRec, PdelayFollowUpBeforeItsResponseIsRefusedAndTheRecordWaits)
{
    const kvt_TimeStampS t1 = ts(100, 0), t3 = ts(200, 4000), t4 = ts(100, 9000);
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordReserve(stream, PDELAY_REQ, 7));
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordRegisterEgress(stream, PDELAY_REQ, 7, &t1));
    EXPECT_EQ(KVT_TABLE_ENTRY_NOT_FOUND, kvt_PtpTsRecordRegisterPdelayFollowUp(stream, 7, corrNs(0), &t3));
    EXPECT_NE(std::string::npos,
              kvt_TestTraceBufferText().find("seqId=7 error (followup rx prior to pdResp):(0x03)"));
    EXPECT_EQ(0x03, slot(PDELAY_REQ, 7).flags);
    const kvt_PtpV2MsgS m = pdelayResp(7, true, ts(200, 1000), 0);
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordRegisterPdelayResp(stream, &m, &t4));
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordRegisterPdelayFollowUp(stream, 7, corrNs(0), &t3));
    ASSERT_EQ(1u, ready.size());
    // Both corrections are zero here, so what is left is T3 - T2 = 4000 - 1000 ns.
    EXPECT_EQ(3000, nsOf(ready[0].correction));
}

// SequenceId 12 was not reserved, so the response finds no record. The caller gets the not-found
// status, and the clock's event callback is told sequenceId, stream and sender as well.
TEST_F(TsRec, ResponseToNoRequestIsReportedAsAnExtraResponse)
{
    const kvt_PtpV2MsgS m = pdelayResp(12, false, ts(0, 0), 0);
    const kvt_TimeStampS t4 = ts(100, 9000);
    EXPECT_EQ(KVT_TABLE_ENTRY_NOT_FOUND, kvt_PtpTsRecordRegisterPdelayResp(stream, &m, &t4));
    ASSERT_EQ(1u, extraResponses.size());
    EXPECT_EQ(12u, extraResponses[0].sequenceId);
    EXPECT_EQ(9u, extraResponses[0].streamHandle);
    EXPECT_EQ(0, memcmp(&PEER_B, &extraResponses[0].sourcePortIdentity, sizeof PEER_B));
    /* A second response to a request that already has one is refused
     * without the event. */
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordReserve(stream, PDELAY_REQ, 13));
    // Without an egress stamp request 13 stays incomplete after its response, so the second
    // response meets a record that is still waiting and already has the response flag.
    const kvt_PtpV2MsgS m13 = pdelayResp(13, false, ts(0, 0), 0);
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordRegisterPdelayResp(stream, &m13, &t4));
    EXPECT_EQ(KVT_TABLE_ENTRY_NOT_FOUND, kvt_PtpTsRecordRegisterPdelayResp(stream, &m13, &t4));
    // Still the one event from sequenceId 12; the status is the same in both situations, and the
    // event is what tells them apart.
    EXPECT_EQ(1u, extraResponses.size());
}

/* Nanoseconds of 10^9 or more from the wire are no time: refused, nothing stored. */
TEST_F(TsRec, NanosecondsOfOneSecondOrMoreAreRefused)
{
    // The first value is the smallest one refused. The other two have the top bit set and would
    // look negative, and so below the limit, if they were compared as signed 32-bit numbers.
    const kvt_TimeStampS bad[] = {ts(5, KVT_PTP_NS_PER_SEC), ts(5, 0x80000001u), ts(5, 0xFFFFFFFFu)};
    for (const kvt_TimeStampS &b : bad) {
        SCOPED_TRACE(b.nanosecondsField);
        ASSERT_EQ(KVT_OK, kvt_PtpTsRecordReserve(stream, DELAY_REQ, 1));
        EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpTsRecordRegisterIngress(stream, &PEER_B, DELAY_REQ, 1, &b, corrNs(0)));
        EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpTsRecordRegisterEgress(stream, DELAY_REQ, 1, &b));
        // Still reserved only, so neither refused call has left a flag behind.
        EXPECT_EQ(0x01, slot(DELAY_REQ, 1).flags);

        // From the second round on this slot still holds 0x05 from the round before. The
        // reservation has to reset it, or the check for 0x01 below would fail.
        ASSERT_EQ(KVT_OK, kvt_PtpTsRecordReserve(stream, PDELAY_REQ, 2));
        const kvt_PtpV2MsgS m = pdelayResp(2, true, b, 0);
        const kvt_TimeStampS t4 = ts(1, 1);
        // The receive time t4 is valid; the refusal comes from the T2 carried inside the message.
        EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpTsRecordRegisterPdelayResp(stream, &m, &t4));
        EXPECT_EQ(0x01, slot(PDELAY_REQ, 2).flags);
        const kvt_PtpV2MsgS good = pdelayResp(2, true, ts(1, 0), 0);
        ASSERT_EQ(KVT_OK, kvt_PtpTsRecordRegisterPdelayResp(stream, &good, &t4));
        // A valid response is in place by now, so the order is right and the bad T3 is the only
        // reason to refuse. The flags stay at reserved plus response, 0x05, without the responder
        // times.
        EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpTsRecordRegisterPdelayFollowUp(stream, 2, corrNs(0), &b));
        EXPECT_EQ(0x05, slot(PDELAY_REQ, 2).flags);

        EXPECT_EQ(KVT_PARAMETER_INVALID, twoStepRegister(stream, false, 3, b, corrNs(0), &PEER_A));
        EXPECT_EQ(KVT_PARAMETER_INVALID, twoStepRegister(stream, true, 3, b, corrNs(0), &PEER_A));
        // Zero flags mean that neither half was entered, so a later valid Sync or Follow_Up with
        // this sequenceId cannot pair with a refused one.
        EXPECT_EQ(0, kvt_PtpStreamTwoStepRecordSlot(stream, 3)->flags);
    }
    EXPECT_TRUE(ready.empty());
    EXPECT_TRUE(offsets.empty());
}

// On an unknown type the getter still sets the pointer, to a record outside the rings. The loop
// compares it with every slot of all four types, because a caller that writes through it must not
// change a real record.
TEST_F(TsRec, UnknownMessageTypeIsRefusedWithAScratchRecord)
{
    kvt_PtpTsRecordS *r = nullptr;
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpTsRecordGet(stream, 4, 1, 1, "probe", &r));
    ASSERT_NE(nullptr, r);
    for (uint32_t type = 0; type < 4; ++type)
        for (uint32_t i = 0; i < stream->ts.numRecords; ++i)
            EXPECT_NE(r, &stream->ts.record[type][i]);
    EXPECT_NE(std::string::npos,
              kvt_TestTraceBufferText().find("Stream 9: TS record [--] seqId=1 probe (status 2002) Unknown messageType (4)"));
    const kvt_TimeStampS t = ts(1, 1);
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpTsRecordReserve(stream, 4, 1));
    // The largest value would run far out of the arrays if the type were used as an index before
    // its range check.
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpTsRecordRegisterEgress(stream, 0xFFFFFFFFu, 1, &t));
    // A null stream gives the pointer status, distinct from the parameter status of a bad type.
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpTsRecordGet(nullptr, 0, 1, 1, "x", &r));
}

/* ---- Two-step pairing ---------------------------------------------------------------------------- */
struct PairStep {
    bool sync; /* else Follow_Up */
    uint16_t seq;
    const kvt_PtpPortIdentityS *source;
};
// The field pairedSeq is read only when one pair is expected; the cases without a pair carry 0 as
// a filler.
struct PairCase {
    const char *name;
    std::vector<PairStep> steps;
    size_t offsets;   /* pairs completed */
    uint16_t pairedSeq;
};

TEST_F(TsRec, TwoStepSyncAndFollowUpPairByIdAndSource)
{
    // A pair needs the same sequenceId and the same source, in either order. SequenceId 36 shares
    // the slot of 4 and must not match it. A repeated Sync or Follow_Up must not produce a second
    // pair, whether it comes before or after the first.
    const PairCase cases[] = {
        {"Sync then Follow_Up", {{true, 4, &PEER_A}, {false, 4, &PEER_A}}, 1, 4},
        {"early Follow_Up", {{false, 4, &PEER_A}, {true, 4, &PEER_A}}, 1, 4},
        {"Sync of another source", {{false, 4, &PEER_A}, {true, 4, &PEER_B}}, 0, 0},
        {"Follow_Up of another source", {{true, 4, &PEER_A}, {false, 4, &PEER_B}}, 0, 0},
        {"same slot, other sequenceId", {{true, 4, &PEER_A}, {false, 36, &PEER_A}}, 0, 0},
        {"two Syncs, one Follow_Up", {{true, 4, &PEER_A}, {true, 4, &PEER_A}, {false, 4, &PEER_A}}, 1, 4},
        {"duplicate Follow_Up after the pair", {{true, 4, &PEER_A}, {false, 4, &PEER_A}, {false, 4, &PEER_A}}, 1, 4},
        {"duplicate Sync after the pair", {{false, 4, &PEER_A}, {true, 4, &PEER_A}, {true, 4, &PEER_A}}, 1, 4},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse sequenceId 4, so a half left by one case could pair with the first step
        // of the next if the table were not cleared.
        memset(stream->ts.twoStep, 0, sizeof(kvt_PtpTwoStepRecordS) * stream->ts.numTwoStep);
        offsets.clear();
        for (const PairStep &s : c.steps) {
            // The two times differ so that a swap of origin and receive time shows up in the
            // checks below.
            const kvt_TimeStampS syncRx = ts(300, 2000), precise = ts(300, 1000);
            if (s.sync)
                EXPECT_EQ(KVT_OK, twoStepRegister(stream, true, s.seq, syncRx, corrNs(3), s.source));
            else
                EXPECT_EQ(KVT_OK, twoStepRegister(stream, false, s.seq, precise, corrNs(40), s.source));
        }
        ASSERT_EQ(c.offsets, offsets.size());
        if (c.offsets == 1) {
            EXPECT_EQ(c.pairedSeq, offsets[0].sequenceId);
            EXPECT_EQ(1000u, offsets[0].t1.nanosecondsField);
            EXPECT_EQ(2000u, offsets[0].t2.nanosecondsField);
            // The corrections of both messages are added: 3 ns from the Sync and 40 ns from the
            // Follow_Up.
            EXPECT_EQ(43, nsOf(offsets[0].correction));
            EXPECT_EQ(0, memcmp(&PEER_A, &offsets[0].master, sizeof PEER_A));
        }
    }
    EXPECT_NE(std::string::npos, kvt_TestTraceBufferText().find("Stream 9: Two-step record [TX] seqId=4 added (early Follow_Up)"));
    const kvt_TimeStampS t = ts(1, 2);
    // The place for the result is mandatory in both calls, even for a half that could not complete
    // a pair.
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpTwoStepRecordRegisterRx(stream, 5, &t, corrNs(0), &PEER_A, nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpTwoStepRecordRegisterTx(stream, 5, &t, corrNs(0), &PEER_A, nullptr));
}

/* ---- Table copy ----------------------------------------------------------------------------------- */
TEST_F(TsRec, TableCopyGivesWhatFitsAndTheLastIndex)
{
    // SequenceId 35 maps to slot 3, which is the last index expected from every copy below.
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordReserve(stream, SYNC, 35));
    const uint32_t needed = stream->ts.numRecords * KVT_PTP_TS_RECORD_COPY_SIZE;
    // The 100 bytes beyond the table keep their 0xEE fill and show a copy that runs too far. They
    // also keep buf[c.copied] inside the vector when the whole table is copied.
    std::vector<uint8_t> buf(needed + 100, 0xEE);
    struct Case {
        uint32_t length;
        kvt_StatusE status;
        uint32_t copied;
    };
    // A buffer one record short still receives the records that fit and reports KVT_TABLE_FULL;
    // with length 0 nothing is written.
    const Case cases[] = {
        {needed + 100, KVT_OK, needed},
        {needed, KVT_OK, needed},
        {needed - KVT_PTP_TS_RECORD_COPY_SIZE, KVT_TABLE_FULL, needed - KVT_PTP_TS_RECORD_COPY_SIZE},
        {0, KVT_TABLE_FULL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        // Filled anew each time, since bytes left by the previous, longer copy would hide a wrong
        // end.
        std::fill(buf.begin(), buf.end(), 0xEE);
        uint32_t length = c.length;
        uint16_t last = 0xFFFF;
        EXPECT_EQ(c.status, kvt_PtpTsRecordTableCopy(stream, SYNC, buf.data(), &length, &last));
        EXPECT_EQ(3u, last);
        EXPECT_EQ(0, memcmp(buf.data(), stream->ts.record[SYNC], c.copied));
        EXPECT_EQ(0xEE, buf[c.copied]);
        if (c.status == KVT_OK) {
            // The length is read and written: it goes in as the room available and comes back as
            // the bytes used, so needed + 100 returns as needed.
            EXPECT_EQ(needed, length);
        }
    }
    uint32_t length = needed;
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpTsRecordTableCopy(stream, 4, buf.data(), &length, nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpTsRecordTableCopy(stream, SYNC, nullptr, &length, nullptr));
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpTsRecordTableCopy(stream, SYNC, buf.data(), nullptr, nullptr));
}

/* ---- Through the clock task ------------------------------------------------------------------------ */
/* An egress stamp handed to the engine's entry reaches the stream's record
 * in the clock task and completes it. */
class TsRecClockTask : public kvt_TestPtpClockFixture {};

TEST_F(TsRecClockTask, EgressStampFromTheEngineEntryCompletesTheRecord)
{
    // This fixture does not run the SetUp of TsRec, so the vector is emptied and the hook
    // installed here.
    ready.clear();
    const kvt_PtpTsRecordOpsS hooks{onReady};
    kvt_PtpTsRecordOpsSet(&hooks);
    const kvt_PtpPortHandleT ph = portCreate();
    const kvt_PtpStreamHandleT sh = streamCreate(kvt_TestStreamRecord(ph));
    ASSERT_EQ(KVT_OK, kvt_PtpClockRxEnable(0, KVT_TRUE));
    {
        // The clock task is running, so the stream is touched under the clock lock. The block ends
        // before the stamp is handed over, which lets the task take the lock.
        Lock lock(clock);
        ASSERT_EQ(KVT_OK, kvt_PtpTsRecordReserve(stream(sh), SYNC, 0x4242));
    }
    const kvt_PtpTxTsRecordS rec{sh, SYNC, 0x4242, ts(1234, 5678)};
    // KVT_OK means that the stamp was accepted; the record is completed later in the task, which
    // is why the test polls afterwards.
    ASSERT_EQ(KVT_OK, kvt_PtpTsRecordProcess(&rec));
    bool done = false;
    // Sleeps 10 ms per round, for at most 2000 rounds or 20 s, and ends as soon as a record is
    // there. The lock is taken after the sleep and released at the end of the round, so the task
    // is not held up while the test waits.
    for (int waited = 0; waited < 20000 && !done; waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Lock lock(clock);
        done = !ready.empty();
    }
    // Removed before the first assertion that can leave the test, so a failure does not leave the
    // hook installed for later tests.
    kvt_PtpTsRecordOpsSet(nullptr);
    ASSERT_EQ(1u, ready.size());
    EXPECT_EQ(0x4242u, ready[0].sequenceId);
    EXPECT_EQ(1234u, ready[0].egress.secondsField.lo);
    EXPECT_EQ(5678u, ready[0].egress.nanosecondsField);
}

} // namespace
