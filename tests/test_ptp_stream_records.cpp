/* What a stream keeps of its past, read through the engine's getters: the
 * state-change history newest first (bounded by its ring), time-stamp
 * records in whole records of the caller's room, and the last received and
 * sent message of a type. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kvt.h"
#include "kvt_PtpStreamRecords.h"
#include "kvt_TestPtpPort.h"
#include "kvt_TestPtpStream.h"


namespace {

// Builds a known past for one stream, through real state changes, time-stamp registration or
// direct writes to the stored messages, and reads it back through the getters. The getters take
// the room available in a count or length and replace it with what was delivered, so the tests set
// that variable again before a call that depends on it.
class PtpStreamRecords : public kvt_TestPtpStreamFixture {
protected:
    /* Starts the stream's history afresh and makes n changes, cycling
     * through LISTENING, MASTER, PASSIVE (clock mutex held by the caller). */
    void changes(uint32_t n)
    {
        kvt_PtpStreamS *s = stream(stream_);
        /* A stream of an active port leaves INITIALIZING through IDLE. */
        port(port_)->operState = KVT_PTP_PORT_OPER_ACTIVE;
        // The state is written directly so that the changes start from a fixed point, whatever an
        // earlier call left behind.
        s->state = KVT_PTP_STREAM_STATE_IDLE;
        memset(s->stateHistory, 0, sizeof s->stateHistory);
        // Ring, index and change count are cleared together. The getter reports both entries and a
        // total, and these would contradict each other if one of them kept its old value.
        s->stateHistoryIndex = 0;
        s->stateChangeCount = 0;
        // Neighbouring entries differ, also from the last back to the first, so each call is a
        // real change and n calls give n history entries.
        static constexpr kvt_PtpStreamStateE cycle[] = {KVT_PTP_STREAM_STATE_LISTENING, KVT_PTP_STREAM_STATE_MASTER,
                                                        KVT_PTP_STREAM_STATE_PASSIVE};
        for (uint32_t i = 0; i < n; ++i)
            kvt_PtpV2ToStreamState(cycle[i % 3], s, i % 2 == 0 ? "EVEN" : "ODD");
    }
};

TEST_F(PtpStreamRecords, HistoryNewestFirstBoundedByTheRing)
{
    Lock l(clock);
    /* Port and stream as found are put back at the end. */
    const kvt_PtpPortOperStateE oper = port(port_)->operState;
    const kvt_PtpStreamStateE was = stream(stream_)->state;
    // These two names are what the clock is working on when a change happens. The history stores
    // them with the change, and they come back as action and action2.
    clock->taskMsgName = "TASK_MSG";
    clock->lastRxMsgName = "ANNOUNCE";
    changes(3);
    kvt_PtpStreamLogRecordS r[20]{};
    // On the way in, count is the room in the array; on the way out, the number of records filled.
    // The total is separate and also covers changes the ring no longer holds.
    uint32_t count = 20, total = 0;
    ASSERT_EQ(kvt_PtpStreamLogRingGet(stream_, r, &count, &total), KVT_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(total, 3u);
    /* Newest first: PASSIVE from MASTER, then MASTER from LISTENING. */
    EXPECT_EQ(r[0].newState, KVT_PTP_STREAM_STATE_PASSIVE);
    EXPECT_EQ(r[0].prevState, KVT_PTP_STREAM_STATE_MASTER);
    EXPECT_STREQ(r[0].reason, "EVEN");
    EXPECT_EQ(r[1].newState, KVT_PTP_STREAM_STATE_MASTER);
    EXPECT_STREQ(r[1].reason, "ODD");
    EXPECT_EQ(r[2].newState, KVT_PTP_STREAM_STATE_LISTENING);
    EXPECT_STREQ(r[0].action, "TASK_MSG");
    EXPECT_STREQ(r[0].action2, "ANNOUNCE");
    // Seconds and nanoseconds are joined into one number, so a change of second between two
    // entries does not upset the comparison. Equal times are allowed, because the changes follow
    // each other closely.
    EXPECT_GE(r[0].seconds * 1000000000ull + r[0].nanoseconds, r[2].seconds * 1000000000ull + r[2].nanoseconds);

    /* 25 changes and 50 asked: 20 records, the newest first; total 25. */
    changes(25);
    std::vector<kvt_PtpStreamLogRecordS> many(50);
    count = 50;
    ASSERT_EQ(kvt_PtpStreamLogRingGet(stream_, many.data(), &count, &total), KVT_OK);
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(total, 25u);
    EXPECT_EQ(many[0].newState, KVT_PTP_STREAM_STATE_LISTENING); /* change 25: index 24, 24 % 3 == 0 */
    EXPECT_EQ(many[0].prevState, KVT_PTP_STREAM_STATE_PASSIVE);
    // With 25 changes and 20 places, the indexes 0 to 4 are overwritten and the oldest one left is
    // index 5. 5 % 3 is 2, which is PASSIVE in the cycle.
    EXPECT_EQ(many[19].newState, KVT_PTP_STREAM_STATE_PASSIVE); /* change 6: index 5 */

    /* Fewer asked than held: the newest of them; no total wanted. */
    count = 2;
    ASSERT_EQ(kvt_PtpStreamLogRingGet(stream_, r, &count, nullptr), KVT_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(r[0].newState, KVT_PTP_STREAM_STATE_LISTENING);
    port(port_)->operState = oper;
    stream(stream_)->state = was;
}

TEST_F(PtpStreamRecords, GettersRefuseBadArguments)
{
    kvt_PtpStreamLogRecordS r[2]{};
    uint32_t count = 2;
    EXPECT_EQ(kvt_PtpStreamLogRingGet(stream_, nullptr, &count, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpStreamLogRingGet(stream_, r, nullptr, nullptr), KVT_INVALID_POINTER);
    // An unused handle and one as large as 900 get the same status, and both are refused although
    // the other arguments are good.
    EXPECT_EQ(kvt_PtpStreamLogRingGet(127, r, &count, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamLogRingGet(900, r, &count, nullptr), KVT_PARAMETER_INVALID);

    kvt_PtpTsRecordS recs[2]{};
    uint32_t length = sizeof recs;
    // In each of these calls one argument is bad and the others are good, so the status can be
    // traced to that argument.
    EXPECT_EQ(kvt_PtpStreamTsRecordGet(stream_, 4, recs, &length, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamTsRecordGet(stream_, 0, nullptr, &length, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpStreamTsRecordGet(stream_, 0, recs, nullptr, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpStreamTsRecordGet(126, 0, recs, &length, nullptr), KVT_PARAMETER_INVALID);

    kvt_PtpV2MsgS m{};
    // The second argument selects received (1) or sent (0) messages, and 14 is past the last
    // message type.
    EXPECT_EQ(kvt_PtpStreamLastMsgGet(stream_, 1, 14, &m), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamLastMsgGet(stream_, 1, 0, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpStreamLastMsgGet(125, 1, 0, &m), KVT_PARAMETER_INVALID);
}

TEST_F(PtpStreamRecords, TimeStampRecordsInWholeRecordsOfTheCallersRoom)
{
    const kvt_TimeStampS t1{{0, 1000}, 500};
    uint32_t ring = 0;
    {
        Lock l(clock);
        kvt_PtpStreamS *s = stream(stream_);
        ring = s->ts.numRecords;
        ASSERT_GE(ring, 2u);
        // A record is reserved for the type and sequenceId before the egress time arrives.
        // Registering uses the same pair, 1 and 7, to find the record it has to complete.
        ASSERT_EQ(kvt_PtpTsRecordReserve(s, 1, 7), KVT_OK);
        ASSERT_EQ(kvt_PtpTsRecordRegisterEgress(s, 1, 7, &t1), KVT_OK);
    }
    // One record more than the ring holds, so the returned length is set by the ring and not by
    // the room offered.
    std::vector<kvt_PtpTsRecordS> all(ring + 1);
    uint32_t length = static_cast<uint32_t>(all.size() * sizeof(kvt_PtpTsRecordS));
    uint16_t last = 0xFFFF;
    ASSERT_EQ(kvt_PtpStreamTsRecordGet(stream_, 1, all.data(), &length, &last), KVT_OK);
    EXPECT_EQ(length, ring * KVT_PTP_TS_RECORD_COPY_SIZE);
    // The index starts at 0xFFFF, so this also fails if the getter never wrote it. It must pass
    // before the index is used on the vector.
    ASSERT_LT(last, ring);
    EXPECT_EQ(all[last].sequenceId, 7u);
    EXPECT_EQ(all[last].egress.secondsField.lo, 1000u);
    EXPECT_EQ(all[last].egress.nanosecondsField, 500u);
    EXPECT_NE(all[last].flags, 0u);

    /* Room for one and a half records: one copied, the rest not touched. */
    std::vector<uint8_t> room(2 * KVT_PTP_TS_RECORD_COPY_SIZE, 0xA5);
    length = KVT_PTP_TS_RECORD_COPY_SIZE + KVT_PTP_TS_RECORD_COPY_SIZE / 2;
    // KVT_TABLE_FULL does not mean that nothing was delivered: the records that fit are copied and
    // length is cut down to whole records. The ring holds at least two, so this room is certain to
    // be too small.
    EXPECT_EQ(kvt_PtpStreamTsRecordGet(stream_, 1, reinterpret_cast<kvt_PtpTsRecordS *>(room.data()), &length, nullptr),
              KVT_TABLE_FULL);
    EXPECT_EQ(length, KVT_PTP_TS_RECORD_COPY_SIZE);
    for (size_t i = KVT_PTP_TS_RECORD_COPY_SIZE; i < room.size(); ++i)
        ASSERT_EQ(room[i], 0xA5) << i;
}

TEST_F(PtpStreamRecords, LastReceivedAndSentMessages)
{
    const uint8_t sent[44] = {0x10, 0x02, 0x00, 0x2C, 0x04, 0x00, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 0x12, 0x34,
                              0,    0,    0,    0,    1,    2,    3,    4,    5, 6, 7, 8, 0, 9, 0x01, 0x02,
                              0x00, 0xFD, 0,    0,    0,    0,    0x10, 0x20, 0, 0, 0, 0x2A};
    {
        Lock l(clock);
        kvt_PtpStreamS *s = stream(stream_);
        // Received messages are kept already parsed, while sent ones are kept as raw bytes. The
        // first read below therefore returns stored fields, and the second has to parse the bytes.
        s->lastRxMsg[11].header.messageType = 11;
        s->lastRxMsg[11].header.sequenceId = 77;
        s->lastRxMsg[11].body.announce.grandmasterPriority1 = 99;
        // The whole buffer is cleared first, because the message is shorter than the buffer may be
        // and older bytes could otherwise remain behind it.
        memset(s->lastTxMsg[0], 0, KVT_PTP_STREAM_LAST_TX_BYTES);
        memcpy(s->lastTxMsg[0], sent, sizeof sent);
    }
    kvt_PtpV2MsgS m{};
    ASSERT_EQ(kvt_PtpStreamLastMsgGet(stream_, 1, 11, &m), KVT_OK);
    EXPECT_EQ(m.header.sequenceId, 77u);
    EXPECT_EQ(m.body.announce.grandmasterPriority1, 99u);

    // The same structure is used again, so values of the Announce read above must be replaced by
    // those of the sent message.
    ASSERT_EQ(kvt_PtpStreamLastMsgGet(stream_, 0, 0, &m), KVT_OK);
    EXPECT_EQ(m.header.messageType, 0u);
    EXPECT_EQ(m.header.majorSdoId, 1u);
    EXPECT_EQ(m.header.versionPTP, 2u);
    EXPECT_EQ(m.header.messageLength, 44u);
    EXPECT_EQ(m.header.domainNumber, 4u);
    EXPECT_EQ(m.header.flagField, 0x0200u);
    EXPECT_EQ(m.header.correctionField.lo, 0x1234u);
    EXPECT_EQ(m.header.sourcePortIdentity.clockIdentity[7], 8u);
    EXPECT_EQ(m.header.sourcePortIdentity.portNumber, 9u);
    EXPECT_EQ(m.header.sequenceId, 0x0102u);
    // The interval is a signed octet, so it has to come back as -3 and not as a large positive
    // number.
    EXPECT_EQ(m.header.logMessageInterval, -3);
    EXPECT_EQ(m.body.timestamp.secondsField.lo, 0x1020u);
    EXPECT_EQ(m.body.timestamp.nanosecondsField, 42u);
}

} // namespace
