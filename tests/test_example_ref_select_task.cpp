/* "RefSelectTask": message and queue, start and stop, the read's deadline,
 * refresh ticks, the hold-off of the selected clock class and a stop while
 * the task sleeps or works. */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kvt_TestRefSelect.h"

namespace {

using TaskRefSelect = kvt_TestRefSelect;

TEST(RefSelectMsg, MessageLayoutAndPayloadBound)
{
    // The payload size is pinned exactly, while the two protocol records only have to fit inside
    // it: they may change size without failing here as long as they stay within 190 bytes.
    EXPECT_EQ(sizeof(exampleRefSelectMsgS().payload), 190u);
    EXPECT_LE(sizeof(exampleRefSelectProtocolStreamS), 190u);
    EXPECT_LE(sizeof(exampleRefSelectProtocolClockS), 190u);
    /* A sender never copies more than the payload holds. */
    uint8_t big[191] = {};
    // 191 bytes is the smallest size over the bound, so an off-by-one in the length check shows up
    // here. The null source on the next line has a length that would fit and is still refused with
    // the same code.
    EXPECT_EQ(exampleRefSelectMsgSend(EXAMPLE_REF_SELECT_MSG_PTSF, 1, 2, big, sizeof(big)), KVT_DATA_ERROR);
    EXPECT_EQ(exampleRefSelectMsgSend(EXAMPLE_REF_SELECT_MSG_PTSF, 1, 2, nullptr, 4), KVT_DATA_ERROR);
}

TEST(RefSelectMsg, RefreshTicksFromMilliseconds)
{
    struct Row {
        uint32_t ms, ticks;
    };
    // One tick is 4 ms. The quotient is rounded down but never below 1: 1000 / 4 = 250, 7999999 /
    // 4 gives 1999999, and 3 ms or 0 ms gives 1. The all-ones value passes through undivided.
    const Row rows[] = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {1000, 250}, {1, 1}, {3, 1}, {7999999, 1999999},
                        {8000000, 2000000}, {100000000, 25000000}, {0, 1}};
    for (const Row &r : rows)
        EXPECT_EQ(exampleRefSelectMsToTicks(r.ms), r.ticks) << r.ms;
}

TEST_F(TaskRefSelect, ReadWaitIsTheNearestDeadline)
{
    exampleRefSelectStateS &s = *exampleRefSelectState();
    struct Row {
        uint32_t holdOff, wtr, refresh, wait;
    };
    // The wait is the smallest of the three times, with all-ones standing for no deadline: 100,
    // none and 250 give 100. With no deadline at all the result stays all-ones, and a hold-off of
    // 0 is raised to 1 tick.
    const Row rows[] = {{0xFFFFFFFFu, 0xFFFFFFFFu, 250, 250},
                        {100, 0xFFFFFFFFu, 250, 100},
                        {0xFFFFFFFFu, 75000, 0xFFFFFFFFu, 75000},
                        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
                        {0, 0xFFFFFFFFu, 250, 1}};
    for (const Row &r : rows) {
        s.holdOffTicks = r.holdOff;
        s.wtrMinTicks = r.wtr;
        s.refreshTicks = r.refresh;
        EXPECT_EQ(exampleRefSelectReadWaitTicks(), r.wait);
    }
}

TEST_F(TaskRefSelect, SendersNeedTheTaskAndTheQueue)
{
    // Before a start the two paths answer differently: a sender reports the missing task, a direct
    // queue read reports the missing queue. Stop counts as done when nothing runs.
    EXPECT_EQ(exampleRefSelectAppWakeUp(), KVT_NOT_RUNNING);
    exampleRefSelectMsgS m{};
    EXPECT_EQ(exampleRefSelectMsgQueueRead(&m), KVT_NOT_INITIALISED);
    EXPECT_EQ(exampleRefSelectTaskStop(), KVT_OK); /* nothing running */
    EXPECT_EQ(exampleRefSelectTaskRunningCheck(), KVT_NOT_RUNNING);
}

TEST_F(TaskRefSelect, QueueHolds128AndTheNextIsRefused)
{
    // Set before the task starts, so that its first pause already blocks. Otherwise the pause
    // could end and the task could drain the queue while the test fills it.
    fake().blockDelays = true;
    ASSERT_EQ(exampleRefSelectTaskStart(), KVT_OK);
    /* A second start keeps the task and the queue. */
    OsMsgQIdT queue = exampleRefSelectMsgQueueId();
    // Here a repeated start is a success, unlike exampleRefSelectAppStart, which refuses one. The
    // unchanged queue id shows that no second queue was made.
    EXPECT_EQ(exampleRefSelectTaskStart(), KVT_OK);
    EXPECT_EQ(exampleRefSelectMsgQueueId(), queue);
    /* The wake-up's pause holds the task away from its queue. */
    ASSERT_EQ(exampleRefSelectAppWakeUp(), KVT_OK);
    {
        std::unique_lock<std::mutex> guard(fake().lock);
        // Once the delay is blocked, the task has taken the first wake-up off the queue, so 128
        // places are free again. Without this wait that message could still hold a place and the
        // fill loop would fail one send early.
        ASSERT_TRUE(fake().cv.wait_for(guard, std::chrono::seconds(5), [this] { return fake().blockedNow == 1; }));
    }
    for (uint32_t i = 0; i < 128; i++)
        ASSERT_EQ(exampleRefSelectAppWakeUp(), KVT_OK) << i;
    EXPECT_EQ(exampleRefSelectAppWakeUp(), KVT_MSGQ_SEND_FAILED);
    /* Stop while the task sleeps: the mutex stays free. */
    EXPECT_EQ(exampleRefSelectTaskStop(), KVT_OK);
    // Both ids are cleared by the stop even though 128 messages were still queued.
    EXPECT_EQ(exampleRefSelectTaskId(), nullptr);
    EXPECT_EQ(exampleRefSelectMsgQueueId(), nullptr);
    // Taking the mutex here shows that it outlives the task and was not left locked by it.
    ASSERT_EQ(exampleRefSelectMutexLock(), KVT_OK);
    EXPECT_EQ(exampleRefSelectMutexUnlock(), KVT_OK);
    {
        // The flag changes under the lock, so a thread between checking its condition and going to
        // sleep cannot miss the notify that follows.
        std::lock_guard<std::mutex> guard(fake().lock);
        fake().blockDelays = false;
    }
    fake().cv.notify_all();
}

TEST_F(TaskRefSelect, StopDuringBusyTurnsNeverLeavesTheMutexTaken)
{
    // The stop moves 200 microseconds later with each round, from 0 in round 0 to 3800 in round
    // 19, so it meets the task at different points of its work.
    for (int round = 0; round < 20; round++) {
        ASSERT_EQ(exampleRefSelectTaskStart(), KVT_OK);
        // The results are dropped: the calls only give the task work, and a refused one does not
        // fail the test.
        for (int i = 0; i < 20; i++)
            (void)exampleRefSelectConfigChange();
        std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        ASSERT_EQ(exampleRefSelectTaskStop(), KVT_OK);
        // A stop that caught the task inside its locked section would make this lock fail, and the
        // message then names the round.
        ASSERT_EQ(exampleRefSelectMutexLock(), KVT_OK) << round;
        ASSERT_EQ(exampleRefSelectMutexUnlock(), KVT_OK);
    }
}

TEST_F(TaskRefSelect, AppStartAndStop)
{
    // A null configuration is accepted, and the values read back below are the defaults it stands
    // for.
    ASSERT_EQ(exampleRefSelectAppStart(nullptr), KVT_OK);
    exampleRefSelectConfigS config{};
    ASSERT_EQ(exampleRefSelectAppConfigGet(&config), KVT_OK);
    EXPECT_EQ(config.refreshRateMs, 1000u);
    EXPECT_EQ(config.bmcAlg, 0u);
    EXPECT_EQ(config.ntwkClockSelEn, 1u);
    EXPECT_EQ(config.reserved[0], 4u);
    EXPECT_EQ(exampleRefSelectAppStart(nullptr), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_EQ(exampleRefSelectAppWakeUp(), KVT_OK);
    EXPECT_EQ(exampleRefSelectAppStop(), KVT_OK);
    // The application stop also removes the mutex, so a later lock is refused as invalid. The task
    // stop alone leaves the mutex usable.
    EXPECT_EQ(exampleRefSelectMutexId(), nullptr);
    EXPECT_EQ(exampleRefSelectAppWakeUp(), KVT_NOT_RUNNING);
    EXPECT_EQ(exampleRefSelectMutexLock(), KVT_MUTEX_INVALID);
}

TEST_F(TaskRefSelect, TurnDispatchesTypesAndSurvivesBadOnes)
{
    ASSERT_EQ(addStream(3), KVT_OK);
    ASSERT_EQ(updateStream(3, 6, 128, 0x33), KVT_OK);
    exampleRefSelectMsgS m{};
    // Stream 3 is the selected one before these turns, and it must still be selected after them,
    // whatever the type value.
    for (uint32_t type : {1u, 7u, 8u, 0xFFFFFFFFu}) {
        m.type = type;
        exampleRefSelectTaskTurn(&m);
    }
    EXPECT_EQ(bestConnection(), 3);
    /* A payload size above the payload is cut to it; the handler refuses the mismatch. */
    m.type = EXAMPLE_REF_SELECT_MSG_PTSF;
    m.action = 2;
    m.payloadSize = 0xFFFF;
    exampleRefSelectTaskTurn(&m);
    EXPECT_EQ(bestConnection(), 3);
    /* The wake-up's pause is 250 ms. */
    m = exampleRefSelectMsgS{};
    exampleRefSelectTaskTurn(&m);
    // Checked with ASSERT, because back() on an empty container is undefined. The zeroed message
    // has type 0, which the turn treats as the wake-up.
    ASSERT_FALSE(fake().delays.empty());
    EXPECT_EQ(fake().delays.back(), 250u);
}

/* Hold-off: class 6 -> 7 with 10 s under the telecom algorithm: 2500 ticks of 6, then 7. */
TEST_F(TaskRefSelect, HoldOffKeepsTheOldClassForItsTime)
{
    configure([](exampleRefSelectConfigS &c) {
        c.bmcAlg = EXAMPLE_REF_SELECT_BMC_TELECOM;
        c.holdOffSec = 10;
    });
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(updateStream(1, 6, 128, 0x11), KVT_OK);
    // The first turn takes class 6 at once, because there is no earlier class to hold. Only the
    // later change to 7 starts the timer.
    turn();
    EXPECT_EQ(exampleRefSelectState()->holdOffQl, 6u);
    EXPECT_EQ(exampleRefSelectState()->holdOffActive, 0u);
    ASSERT_EQ(updateStream(1, 7, 128, 0x11), KVT_OK);
    turn();
    EXPECT_EQ(exampleRefSelectState()->holdOffActive, 1u);
    // 10 s at 4 ms a tick is 2500 ticks.
    EXPECT_EQ(exampleRefSelectState()->holdOffTicks, 2500u);
    EXPECT_EQ(exampleRefSelectReadWaitTicks(), 250u); /* refresh is nearer */
    // One tick short of the end: 2500 - 2499 leaves 1, and the old class is still held.
    fake().tick += 2499;
    turn();
    EXPECT_EQ(exampleRefSelectState()->holdOffActive, 1u);
    EXPECT_EQ(exampleRefSelectState()->holdOffTicks, 1u);
    EXPECT_EQ(exampleRefSelectState()->holdOffQl, 6u);
    fake().tick += 1;
    turn();
    EXPECT_EQ(exampleRefSelectState()->holdOffActive, 0u);
    EXPECT_EQ(exampleRefSelectState()->holdOffQl, 7u);
    // At expiry the count returns to all-ones, which takes the hold-off out of the read deadline
    // again.
    EXPECT_EQ(exampleRefSelectState()->holdOffTicks, 0xFFFFFFFFu);
}

TEST_F(TaskRefSelect, HoldOffNeedsAPreviousReferenceAndATelecomAlgorithm)
{
    /* No reference after start (class 0): a first reference is taken at once. */
    configure([](exampleRefSelectConfigS &c) {
        c.bmcAlg = EXAMPLE_REF_SELECT_BMC_TELECOM;
        c.holdOffSec = 10;
    });
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(updateStream(1, 7, 128, 0x11), KVT_OK);
    turn();
    EXPECT_EQ(exampleRefSelectState()->holdOffActive, 0u);
    EXPECT_EQ(exampleRefSelectState()->holdOffQl, 7u);
    /* Default algorithm: no hold-off, the class follows every turn. */
    configure([](exampleRefSelectConfigS &c) { c.bmcAlg = EXAMPLE_REF_SELECT_BMC_DEFAULT; });
    ASSERT_EQ(updateStream(1, 6, 128, 0x11), KVT_OK);
    turn();
    // Class 6 to 13 is a change between two valid references, yet the new class is in force after
    // a single turn.
    ASSERT_EQ(updateStream(1, 13, 128, 0x11), KVT_OK);
    turn();
    EXPECT_EQ(exampleRefSelectState()->holdOffActive, 0u);
    EXPECT_EQ(exampleRefSelectState()->holdOffQl, 13u);
}

} /* namespace */
