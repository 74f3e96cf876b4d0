/* The clock-recovery notify callbacks: the alarms they post (with the
 * hysteresis of their entry), the PTSF flags of the server's stream, the
 * ToD change event, the messages to reference selection and the lines. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvt_ExampleMain.h"
#include "kvt_ExamplePkrNotify.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_OrvRemoteCall.h"
#include "kvt_OrvTimeSyncAlarm.h"
#include "kvt_OsMsgQ.h"
#include "kvt_PtpPtsf.h"
#include "kvt_TestExamplePkr.h"
#include "kvt_TestLogFile.h"
#include "kvt_Trace.h"

namespace {

// An alarm message cut down to the four fields that differ between tests, so that a whole drained
// queue can be compared with one expected vector. Order counts, and an extra or missing message
// fails.
struct Alarm {
    uint32_t category;
    uint32_t event;
    uint32_t condition;
    std::string text;
    bool operator==(const Alarm &o) const
    {
        return category == o.category && event == o.event && condition == o.condition && text == o.text;
    }
};

std::ostream &operator<<(std::ostream &os, const Alarm &a)
{
    return os << "{" << a.category << "," << a.event << "," << a.condition << ",\"" << a.text << "\"}";
}

// Gives each test a fresh alarm queue and PTSF setup and puts the process-wide states the
// callbacks read back to a known start. A test passes a hand-built notification to a callback,
// then takes the posted alarms with alarms().
class PkrNotify : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(examplePtpAlarmEventMsgQueueCreate(), KVT_OK);
        kvt_PtsfConfigS cfg{};
        kvt_PtsfConfigStructInit(&cfg);
        ASSERT_EQ(kvt_PtsfInit(&cfg), KVT_OK);
        for (auto &row : kvt_OrvHysteresisTbl)
            for (auto &s : row)
                s.store(KVT_ORV_HYST_STATE_CLEAR);
        // Server notifications keep their alarm states outside kvt_OrvHysteresisTbl, so clearing
        // the table alone would leave them behind.
        examplePkrServerAlarmStatesClear();
        savedParams0 = kvt_Params0;
        // Makes target the device of entry 0, whose alarms carry the text "1". A device that is
        // not kvt_Params0, such as other, falls to entry 1 and the text "2".
        kvt_Params0 = &target;
        OrvRpcxSocketPathSet(ORV_RPCX_SERVER_TOD, "/tmp/kvt_no_tod_server.socket");
        OrvTodChangeSentSet(0);
        kvt_TraceLevelSet(KVT_TRACE_MOD_APP, 1);
        kvt_TraceLevelSet(KVT_TRACE_MOD_ALARM, 2);
    }
    void TearDown() override
    {
        kvt_TraceLevelSet(KVT_TRACE_MOD_APP, 0);
        kvt_TraceLevelSet(KVT_TRACE_MOD_ALARM, 0);
        // Empties the queue while it still exists, which also puts any message a test left unread
        // through the checks in alarms().
        alarms();
        examplePtpAlarmEventMsgQueueDelete();
        kvt_PtsfClose();
        // kvt_Params0 points at a member of this fixture, so it must be put back before the
        // fixture is destroyed, or it would dangle.
        kvt_Params0 = savedParams0;
        OrvRpcxSocketPathSet(ORV_RPCX_SERVER_TOD, nullptr);
        exampleRefSelectEnabled.store(0);
    }

    /* The alarm messages posted since the last call. */
    std::vector<Alarm> alarms()
    {
        std::vector<Alarm> out;
        OsMsgQIdT q = examplePtpAlarmEventMsgQueueGet();
        // A null or empty queue gives an empty vector. The count is asked before each read, and a
        // failed read ends the loop instead of repeating for as long as the count stays above 0.
        while (q != nullptr && osMsgQNumMsgs(q) > 0) {
            kvt_OrvAlarmEventMsgS m{};
            if (examplePtpAlarmEventRxMsgQRead(&m) != KVT_OK)
                break;
            EXPECT_EQ(m.msgType, ORV_ALARM_MSG_REPORT);
            EXPECT_EQ(m.categoryFlag, 1u);
            EXPECT_EQ(m.eventFlag, 1u);
            out.push_back({m.category, m.eventType, m.condition, m.text});
        }
        return out;
    }

    // Builds a zeroed CGU notification with a single word set. A type and the word it reports are
    // numbered separately, so the caller has to pair type and position, and position must lie
    // within values.
    static kvt_PkrNotifyS cgu(void *device, uint32_t type, uint32_t position, uint32_t value)
    {
        kvt_PkrNotifyS n{};
        n.cgu.device = device;
        n.cgu.type = type;
        n.cgu.values[position] = value;
        return n;
    }
    static kvt_PkrNotifyS elec(void *device, uint32_t type, uint32_t value)
    {
        kvt_PkrNotifyS n{};
        n.elec.device = device;
        n.elec.type = type;
        n.elec.values[type] = value;
        return n;
    }
    // The type doubles as the index of its word. For a type of KVT_PKR_SERVER_NUM_FLAGS or above
    // the value is dropped and all words stay 0, so a test can build a notification of an unknown
    // type without writing past the array.
    static kvt_PkrNotifyS server(uint16_t id, uint32_t type, uint32_t value)
    {
        kvt_PkrNotifyS n{};
        n.server.device = nullptr;
        n.server.serverId = id;
        n.server.type = type;
        if (type < KVT_PKR_SERVER_NUM_FLAGS)
            n.server.values[type] = value;
        return n;
    }

    kvt_ParamsS target{};
    kvt_ParamsS other{};
    kvt_ParamsS *savedParams0 = nullptr;
};

// The alarm depends on the stored state, the ToD event on the notification: each phase lock here
// sets the event, but the clear is posted just when an outage had been raised.
TEST_F(PkrNotify, CguPhaseLockClearsAClockOutageOnceAndSendsTheTodEvent)
{
    // Puts entry 0 in the raised state first, since a phase lock on an entry that is already clear
    // posts nothing, as the second call below shows.
    OrvSetHysterisisState(1, ORV_PTP_CLOCK_OUTAGE, 0);
    const kvt_PkrNotifyS n = cgu(&target, KVT_PKR_CGU_NOTIFY_STATE, KVT_PKR_CGU_STATE, KVT_PHASE_LOCK_ACQUIRED);
    const std::string said = kvt_TestPrinted([&] { examplePkrCguNotify(&n); });
    EXPECT_EQ(alarms(), (std::vector<Alarm>{{ORV_ALARM_CATEGORY_PTP, ORV_PTP_CLOCK_OUTAGE, ORV_ALARM_CLEAR, "1"}}));
    EXPECT_EQ(OrvGetHysterisisState(ORV_PTP_CLOCK_OUTAGE, 0), KVT_ORV_HYST_CLEAR);
    EXPECT_EQ(OrvTodChangeSentGet(), 1u);
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrCguNotify(): CLK_OUTAGE clear ")) << said;
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrCguNotify:: STATE flag changed to: 2")) << said;

    OrvTodChangeSentSet(0);
    kvt_TestPrinted([&] { examplePkrCguNotify(&n); });
    EXPECT_TRUE(alarms().empty());
    EXPECT_EQ(OrvTodChangeSentGet(), 1u);

    /* Another device is entry 1; another state sends nothing. */
    OrvSetHysterisisState(1, ORV_PTP_CLOCK_OUTAGE, 1);
    OrvTodChangeSentSet(0);
    // A frequency lock must leave the outage of entry 1 raised; that is why the phase lock after
    // it still has a clear to post.
    const kvt_PkrNotifyS freq = cgu(&other, KVT_PKR_CGU_NOTIFY_STATE, KVT_PKR_CGU_STATE, KVT_FREQ_LOCK_ACQUIRED);
    kvt_TestPrinted([&] { examplePkrCguNotify(&freq); });
    EXPECT_TRUE(alarms().empty());
    EXPECT_EQ(OrvTodChangeSentGet(), 0u);
    const kvt_PkrNotifyS lock = cgu(&other, KVT_PKR_CGU_NOTIFY_STATE, KVT_PKR_CGU_STATE, KVT_PHASE_LOCK_ACQUIRED);
    kvt_TestPrinted([&] { examplePkrCguNotify(&lock); });
    EXPECT_EQ(alarms(), (std::vector<Alarm>{{ORV_ALARM_CATEGORY_PTP, ORV_PTP_CLOCK_OUTAGE, ORV_ALARM_CLEAR, "2"}}));
}

TEST_F(PkrNotify, CguLinesNameEachFlagFromItsWord)
{
    struct Case {
        uint32_t type;
        uint32_t position;
        const char *line;
    };
    const std::vector<Case> cases = {
        {0, KVT_PKR_CGU_HW_L, "examplePkrCguNotify:: HW L flag changed to: 1"},
        {9, KVT_PKR_CGU_SW_MH, "examplePkrCguNotify:: SW MH flag changed to: 1"},
        {10, KVT_PKR_CGU_TS, "examplePkrCguNotify:: TS flag changed to: 1"},
        {11, KVT_PKR_CGU_WS, "examplePkrCguNotify:: WS flag changed to: 1"},
        {13, KVT_PKR_CGU_RSTATUS, "examplePkrCguNotify:: RStatus flag changed to: 1"},
        {14, KVT_PKR_CGU_SW_HO_VALID, "examplePkrCguNotify:: Validity of S/W Holdover Value: 1"},
        {15, KVT_PKR_CGU_DROPPED, "examplePkrCguNotify:: DroppedPackets Flag changed to: 1"},
    };
    // The paired word is 1 and the others are 0, so a callback that read the wrong word would
    // print 0 and miss the expected line.
    for (const Case &c : cases) {
        const kvt_PkrNotifyS n = cgu(&target, c.type, c.position, 1);
        EXPECT_TRUE(kvt_TestHas(kvt_TestPrinted([&] { examplePkrCguNotify(&n); }), c.line)) << c.line;
    }
    kvt_PkrNotifyS bad = cgu(&target, 0, 0, 1);
    bad.cgu.type = 16;
    EXPECT_EQ(kvt_TestPrinted([&] { examplePkrCguNotify(&bad); }), "");
}

// The two alarms have opposite senses: for HW_L a 0 raises and a 1 clears, for OOR a 1 raises and
// a 0 clears. Both act on the first sample, without counting, and post on a change of state.
TEST_F(PkrNotify, ElectricalLockAndRangeAlarms)
{
    const kvt_PkrNotifyS unlocked = elec(&target, KVT_PKR_ELEC_HW_L, 0);
    std::string said = kvt_TestPrinted([&] { examplePkrElecNotify(&unlocked); });
    EXPECT_EQ(alarms(), (std::vector<Alarm>{{ORV_ALARM_CATEGORY_SYNCE, ORV_SYNCE_HW_LOCK, ORV_ALARM_RAISE, "1"}}));
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrElecNotify(): RAISING ORV_SYNCE_HW_LOCK alarm ")) << said;
    kvt_TestPrinted([&] { examplePkrElecNotify(&unlocked); });
    EXPECT_TRUE(alarms().empty());
    const kvt_PkrNotifyS locked = elec(&target, KVT_PKR_ELEC_HW_L, 1);
    said = kvt_TestPrinted([&] { examplePkrElecNotify(&locked); });
    EXPECT_EQ(alarms(), (std::vector<Alarm>{{ORV_ALARM_CATEGORY_SYNCE, ORV_SYNCE_HW_LOCK, ORV_ALARM_CLEAR, "1"}}));
    EXPECT_TRUE(kvt_TestHas(said, "CLEARING ORV_SYNCE_HW_LOCK alarm "));

    const kvt_PkrNotifyS inRange = elec(&other, KVT_PKR_ELEC_OOR, 0);
    kvt_TestPrinted([&] { examplePkrElecNotify(&inRange); });
    EXPECT_TRUE(alarms().empty());
    const kvt_PkrNotifyS outOfRange = elec(&other, KVT_PKR_ELEC_OOR, 1);
    kvt_TestPrinted([&] { examplePkrElecNotify(&outOfRange); });
    EXPECT_EQ(alarms(), (std::vector<Alarm>{{ORV_ALARM_CATEGORY_SYNCE, ORV_SYNCE_LOCK_OOR, ORV_ALARM_RAISE, "2"}}));
    kvt_TestPrinted([&] { examplePkrElecNotify(&inRange); });
    EXPECT_EQ(alarms(), (std::vector<Alarm>{{ORV_ALARM_CATEGORY_SYNCE, ORV_SYNCE_LOCK_OOR, ORV_ALARM_CLEAR, "2"}}));
    const kvt_PkrNotifyS state = elec(&other, KVT_PKR_ELEC_STATE, 3);
    EXPECT_TRUE(kvt_TestHas(kvt_TestPrinted([&] { examplePkrElecNotify(&state); }), "examplePkrElecNotify:: STATE flag changed to: 3"));
    EXPECT_TRUE(alarms().empty());
}

// One sample has two effects with different timing. The PTSF flag takes the sample's value at
// once, while the alarm waits for three present samples in a row to be raised and five absent ones
// to be cleared.
TEST_F(PkrNotify, PullInRangeRaisesOnTheThirdSampleAndSetsPtsfEachTime)
{
    const kvt_PkrNotifyS oor = server(5, KVT_PKR_SRV_OOR, 1);
    for (int i = 1; i <= 3; ++i) {
        // Cleared before each call so that reading 1 shows this call set the flag, not an earlier
        // one.
        kvt_PtsfFlagSet(5, KVT_PTSF_PULL_IN_RANGE_OOR, 0);
        const std::string said = kvt_TestPrinted([&] { examplePkrServerNotify(&oor); });
        EXPECT_EQ(kvt_PtsfFlagGet(5, KVT_PTSF_PULL_IN_RANGE_OOR), 1u) << i;
        if (i < 3) {
            EXPECT_TRUE(alarms().empty()) << i;
        } else {
            EXPECT_EQ(alarms(),
                      (std::vector<Alarm>{{ORV_ALARM_CATEGORY_PTP, ORV_PTSF_PULL_IN_RANGE_OOR, ORV_ALARM_RAISE, "6"}}));
            EXPECT_TRUE(kvt_TestHas(said, "examplePkrServerNotify(): ORV_PTSF_PULL_IN_RANGE_OOR flag=TRUE RAISE Alarm")) << said;
        }
    }
    EXPECT_EQ(examplePkrServerAlarmStateGet(5, ORV_PTSF_PULL_IN_RANGE_OOR), 3);
    /* Cleared on the fifth absent sample in a row; a present one in between resets the count. */
    const kvt_PkrNotifyS back = server(5, KVT_PKR_SRV_OOR, 0);
    // Three absent samples, then a present one. Had the count survived it, the clear would come on
    // the second call of the loop below (3 + 2 = 5); with the reset it comes on the fifth.
    for (int i = 0; i < 3; ++i)
        kvt_TestPrinted([&] { examplePkrServerNotify(&back); });
    kvt_TestPrinted([&] { examplePkrServerNotify(&oor); });
    EXPECT_TRUE(alarms().empty());
    for (int i = 1; i <= 5; ++i) {
        kvt_TestPrinted([&] { examplePkrServerNotify(&back); });
        EXPECT_EQ(kvt_PtsfFlagGet(5, KVT_PTSF_PULL_IN_RANGE_OOR), 0u);
        if (i < 5) {
            EXPECT_TRUE(alarms().empty()) << i;
        }
    }
    EXPECT_EQ(alarms(), (std::vector<Alarm>{{ORV_ALARM_CATEGORY_PTP, ORV_PTSF_PULL_IN_RANGE_OOR, ORV_ALARM_CLEAR, "6"}}));
    /* A rise broken off by an absent sample starts again. */
    kvt_TestPrinted([&] {
        // Two present, one absent, two present: four in all but never three in a row. If the
        // absent sample did not reset the count, the fourth call would be the third present one
        // and raise the alarm.
        examplePkrServerNotify(&oor);
        examplePkrServerNotify(&oor);
        examplePkrServerNotify(&back);
        examplePkrServerNotify(&oor);
        examplePkrServerNotify(&oor);
    });
    EXPECT_TRUE(alarms().empty());
}

// Walks each alarm of each listed server through clear, raise, raise, clear. A walk posts exactly
// one raise and one clear and ends in the clear state, so the next one starts afresh without a
// reset.
TEST_F(PkrNotify, ServerAlarmsWithoutCountingForEveryServerId)
{
    struct Case {
        uint32_t type;
        // The flag value that raises the alarm: 0 for U and U1, 1 for TTE and OUT. The clearing
        // value is therefore 1 minus it.
        uint32_t raiseValue;
        uint32_t event;
        const char *raiseLine;
        const char *clearLine;
    };
    const std::vector<Case> cases = {
        {KVT_PKR_SRV_U, 0, ORV_PDV_TOO_LARGE_FOR_FREQ_LOCK, "RAISE ORV_PDV_TOO_LARGE_FOR_FREQ_LOCK alarm ",
         "CLEARING ORV_PDV_TOO_LARGE_FOR_FREQ_LOCK alarm "},
        {KVT_PKR_SRV_U1, 0, ORV_PDV_TOO_LARGE_FOR_PHASE_LOCK, "RAISE ORV_PDV_TOO_LARGE_FOR_PHASE_LOCK alarm ",
         "CLEARING ORV_PDV_TOO_LARGE_FOR_PHASE_LOCK alarm "},
        {KVT_PKR_SRV_TTE, 1, ORV_PTP_TRANSIT_TIME_ERR, "RAISE ORV_PTP_TRANSIT_TIME_ERR alarm ",
         "CLEAR ORV_PTP_TRANSIT_TIME_ERR alarm "},
        {KVT_PKR_SRV_OUT, 1, ORV_PTP_CLOCK_OUTAGE, "RAISE ORV_PTP_CLOCK_OUTAGE alarm ",
         "CLEAR ORV_PTP_CLOCK_OUTAGE alarm "},
    };
    /* Ids beyond the alarm engine's 17 entries keep their own states too. */
    for (uint16_t id : {uint16_t{0}, uint16_t{16}, uint16_t{17}, uint16_t{127}, uint16_t{4000}, uint16_t{0xFFFE}}) {
        for (const Case &c : cases) {
            const kvt_PkrNotifyS raise = server(id, c.type, c.raiseValue);
            const kvt_PkrNotifyS clear = server(id, c.type, 1 - c.raiseValue);
            kvt_TestPrinted([&] { examplePkrServerNotify(&clear); });
            EXPECT_TRUE(alarms().empty());
            std::string said = kvt_TestPrinted([&] { examplePkrServerNotify(&raise); });
            // id + 1 is computed as int, so the largest id used, 0xFFFE or 65534, gives "65535"
            // without wrapping.
            const std::string text = std::to_string(id + 1);
            EXPECT_EQ(alarms(), (std::vector<Alarm>{{ORV_ALARM_CATEGORY_PTP, c.event, ORV_ALARM_RAISE, text}}))
                << id << " " << c.type;
            EXPECT_TRUE(kvt_TestHas(said, std::string("examplePkrServerNotify(): ") + c.raiseLine)) << said;
            kvt_TestPrinted([&] { examplePkrServerNotify(&raise); });
            EXPECT_TRUE(alarms().empty());
            said = kvt_TestPrinted([&] { examplePkrServerNotify(&clear); });
            EXPECT_EQ(alarms(), (std::vector<Alarm>{{ORV_ALARM_CATEGORY_PTP, c.event, ORV_ALARM_CLEAR, text}}));
            EXPECT_TRUE(kvt_TestHas(said, c.clearLine)) << said;
        }
    }
    /* Server 17's alarms never touched the alarm engine's table. */
    for (uint32_t e = 0; e < KVT_ORV_ALARM_EVENT_TYPES; ++e)
        for (uint32_t entry = 0; entry < KVT_ORV_ALARM_ENTRIES; ++entry)
            EXPECT_EQ(kvt_OrvHysteresisTbl[e][entry].load(), KVT_ORV_HYST_STATE_CLEAR);
}

TEST_F(PkrNotify, TransitTimeSetsPacketRejectReset)
{
    const kvt_PkrNotifyS on = server(7, KVT_PKR_SRV_TTE, 1);
    kvt_TestPrinted([&] { examplePkrServerNotify(&on); });
    EXPECT_EQ(kvt_PtsfFlagGet(7, KVT_PTSF_PACKET_REJECT_RESET), 1u);
    const kvt_PkrNotifyS off = server(7, KVT_PKR_SRV_TTE, 0);
    kvt_TestPrinted([&] { examplePkrServerNotify(&off); });
    EXPECT_EQ(kvt_PtsfFlagGet(7, KVT_PTSF_PACKET_REJECT_RESET), 0u);
    alarms();
}

/* Reference selection's sender is observed through its own refusal while
 * its task does not run: one "FAILED to Send" line per forwarded message. */
size_t forwardedLines(const std::string &said, uint16_t id)
{
    // The id stands between its brackets in the search text, so a count for server 2 does not pick
    // up lines of server 12 or 25.
    const std::string line = "exampleAlgorithmUpdateMsgS: FAILED to Send to Task for Server (" + std::to_string(id) + ")";
    size_t n = 0;
    for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1))
        ++n;
    return n;
}

TEST_F(PkrNotify, OnlyTheTypesReferenceSelectionHoldsAreForwarded)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_APP_PTP, 1);
    // Must be on here, or the zero counts below would hold for lack of any sending and prove
    // nothing about the types.
    exampleRefSelectEnabled.store(1);
    const kvt_PkrNotifyS n40 = server(2, 40, 0);
    std::string said = kvt_TestPrinted([&] { examplePkrServerNotify(&n40); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrServerNotify: serverId 2:: UNHANDLED TYPE: 40")) << said;
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrServerNotify UNHANDLED TYPE: 40")) << said;
    EXPECT_EQ(forwardedLines(said, 2), 0u);
    kvt_PkrNotifyS huge = server(2, 0, 0);
    huge.server.type = 0xFFFFFFFFu;
    EXPECT_EQ(forwardedLines(kvt_TestPrinted([&] { examplePkrServerNotify(&huge); }), 2), 0u);
    // 33 is one above 32, the highest type in the forwarded list below, so the two together fix
    // the upper limit.
    const kvt_PkrNotifyS n33 = server(2, 33, 0);
    EXPECT_EQ(forwardedLines(kvt_TestPrinted([&] { examplePkrServerNotify(&n33); }), 2), 0u);

    /* Handled types, logged or acted on, are forwarded. */
    for (uint32_t type : {0u, 9u, 17u, 31u, 32u}) {
        const kvt_PkrNotifyS n = server(9, type, 1);
        said = kvt_TestPrinted([&] { examplePkrServerNotify(&n); });
        EXPECT_EQ(forwardedLines(said, 9), 1u) << type;
    }
    const kvt_PkrNotifyS dropped = server(9, KVT_PKR_SRV_DROPPED, 1);
    said = kvt_TestPrinted([&] { examplePkrServerNotify(&dropped); });
    EXPECT_TRUE(kvt_TestHas(said, "examplePkrServerNotify: serverId 9:: DroppedPackets flag changed to: 1")) << said;

    /* Reference selection not in use: nothing is sent. */
    exampleRefSelectEnabled.store(0);
    const kvt_PkrNotifyS l1 = server(9, KVT_PKR_SRV_L1, 1);
    EXPECT_EQ(forwardedLines(kvt_TestPrinted([&] { examplePkrServerNotify(&l1); }), 9), 0u);
    kvt_TraceLevelSet(KVT_TRACE_MOD_APP_PTP, 0);
    alarms();
}

// One record is reused throughout: fields set earlier stay in place, and the type alone decides
// which of them the line shows.
TEST_F(PkrNotify, OneHzLines)
{
    kvt_PkrNotifyS n{};
    n.oneHz.serverId = 4;
    n.oneHz.type = KVT_PKR_1HZ_ADJUSTMENT_SIZE_FLAG;
    n.oneHz.adjSizeSeconds = 1;
    n.oneHz.adjSizeNanoseconds = 2500;
    // Seconds are padded to two digits and nanoseconds to nine, so 1 s and 2500 ns read
    // 01:000002500. The number in brackets is the type itself.
    EXPECT_TRUE(kvt_TestHas(kvt_TestPrinted([&] { examplePkrOneHzNotify(&n); }),
                    "examplePkrOneHzNotify: 1Hz serverId=4 type=1HZ_ADJUSTMENT_SIZE_FLAG(3)  Size=01:000002500"));
    n.oneHz.type = KVT_PKR_1HZ_ADJUSTMENT_NETWORK_QUALITY_FLAG;
    n.oneHz.networkQuality = 7;
    EXPECT_TRUE(kvt_TestHas(kvt_TestPrinted([&] { examplePkrOneHzNotify(&n); }), "type=1HZ_ADJUSTMENT_NETWORK_QUALITY_FLAG(4)  Quality=7"));
    n.oneHz.type = KVT_PKR_1HZ_MAX_FREQ_ADJ_TIME_EXCEEDED_FLAG;
    n.oneHz.limitedAdjSize[0] = 3;
    n.oneHz.limitedAdjSize[1] = 9;
    EXPECT_TRUE(kvt_TestHas(kvt_TestPrinted([&] { examplePkrOneHzNotify(&n); }), "(9)  limited adustment size=3:9"));
    // 11 is one above 10, the last type with a name, and falls to the error text; 10 still prints
    // a name of its own.
    n.oneHz.type = 11;
    EXPECT_TRUE(kvt_TestHas(kvt_TestPrinted([&] { examplePkrOneHzNotify(&n); }), "type=ERROR UNHANDLED MSGTYPE(11)"));
    n.oneHz.type = 10;
    EXPECT_TRUE(kvt_TestHas(kvt_TestPrinted([&] { examplePkrOneHzNotify(&n); }), "type=1HZ_FLAG_LAST(10)"));
}

TEST(PkrTimeText, IsBoundedToItsBuffer)
{
    char text[EXAMPLE_TIME_STR_SIZE];
    // Filled with non-zero bytes so that a missing terminator shows: strnlen would then run to the
    // size of the buffer.
    memset(text, 'x', sizeof text);
    getCurrentTimeStr(text, sizeof text);
    const size_t len = strnlen(text, sizeof text);
    ASSERT_LT(len, sizeof text);
    EXPECT_EQ(len, 24u); /* "Thu Dec 17 08:05:00 2026" */
    EXPECT_EQ(strchr(text, '\n'), nullptr);
    char small[8];
    memset(small, 'x', sizeof small);
    getCurrentTimeStr(small, sizeof small);
    EXPECT_EQ(strnlen(small, sizeof small), 7u);
    EXPECT_EQ(strncmp(small, text, 3), 0);
    getCurrentTimeStr(nullptr, 10); /* nothing to write */
}

TEST(PkrTimeHelpers, DiffAndFold)
{
    // 99 marks a word that no call has written, which lets the checks tell an untouched word from
    // a result.
    uint32_t out[2] = {99, 99};
    OsTimeS t1{10, 900000000}, t2{13, 100000000};
    examplePkrTimeDiff(&t1, &t2, out);
    EXPECT_EQ(out[0], 3u);
    EXPECT_EQ(out[1], 200000000u);
    uint32_t same[2] = {99, 99};
    OsTimeS t3{10, 950000000};
    // Within one second just the nanoseconds are written, 950000000 - 900000000 = 50000000, and
    // same[0] stays as it was. A caller that wants a 0 there has to set it first.
    examplePkrTimeDiff(&t1, &t3, same);
    EXPECT_EQ(same[0], 99u);
    EXPECT_EQ(same[1], 50000000u);
    uint32_t none[2] = {99, 99};
    examplePkrTimeDiff(&t2, &t1, none);
    EXPECT_EQ(none[1], 99u);

    uint32_t fold[2] = {0, 0};
    OsTimeS a{0, 150}, b{0, 100};
    // The first fold starts from 0 and takes the difference whole: 150 - 100 = 50. The second
    // difference is 250 - 100 = 150, and the result 100 lies halfway between it and the stored 50.
    examplePkrNsFold(&a, &b, fold);
    EXPECT_EQ(fold[1], 50u);
    OsTimeS c{0, 250};
    examplePkrNsFold(&c, &b, fold);
    EXPECT_EQ(fold[1], 100u);

    // next holds 9 and 9, values found in neither now nor last, so the checks on last show that
    // the call copies next into it, not now.
    OsTimeS last{5, 0}, now{5, 150000000}, next{9, 9};
    EXPECT_EQ(examplePkrPacedDelay(100, &next, &now, &last), KVT_OK); /* 150 ms of 100: waits 50 ms */
    EXPECT_EQ(last.seconds, 9u);
    EXPECT_EQ(last.nanoseconds, 9u);

    const uint32_t savedProfile = examplePtpProfileGet();
    EXPECT_EQ(examplePkrProfile12Select(), KVT_OK);
    EXPECT_EQ(examplePtpProfileGet(), 12u);
    examplePtpProfileSet(savedProfile);
}

} // namespace
