/* The clock's life cycle: create and delete in a test process with the
 * node's timer task and the clock task running, refusals, failed creates
 * that must leave the running clock alone, delete with a full queue, the
 * mutex and queue operations and the two clock timers. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kvt_OsSema.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpTimer.h"
#include "kvt_TestPtpClock.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

::testing::Environment *const signalTaskEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);

// Thread name under which the tests look for the clock task. An empty list from
// kvt_TestThreadsNamed for this name is how they see that the task is gone.
const char *const CLOCK_TASK = "tPtpClock0kvt";

// Takes a thread id, not only a process id, because Linux keeps scheduling parameters per thread.
// A failed query gives -1, which no valid Linux priority can equal, so a task that has already
// ended cannot pass for one with a plausible priority.
int schedPriority(pid_t tid)
{
    struct sched_param param{};
    return sched_getparam(tid, &param) == 0 ? param.sched_priority : -1;
}

// Reads the node's timer processing switch as a number: the tests expect 1 while clock 0 runs and
// 0 after its delete.
uint32_t timerProcessing()
{
    // 9 is neither on nor off. The getter's status is not looked at, so a call that left the value
    // unwritten shows up as a 9 in the comparison.
    uint32_t enabled = 9;
    kvt_PtpTimerClockEnableGet(0, &enabled);
    return enabled;
}

// Timer interval in nanoseconds. The seconds are widened before the multiplication, because 8 s is
// 8000000000 ns and a 32-bit product would wrap above 4294967295. Just the low word of the seconds
// field goes in, which is enough for the intervals of a few seconds used here.
uint64_t intervalNs(const kvt_PtpTimerS &t)
{
    return uint64_t{t.interval.secondsField.lo} * 1000000000u + t.interval.nanosecondsField;
}

/* What node-wide state a running clock 0 has: checked unchanged after a
 * refused create. */
struct RunningState {
    // Compared by address: a clock that had been replaced by another object would differ here even
    // with the same settings.
    kvt_PtpClockS *slot;
    OsMsgQIdT controlRoute;
    uint32_t timers;
    uint32_t rxEnable;
    bool oncePerSecRunning;
    bool bmcaRunning;
    // Counted rather than stored as a flag, so that a second task of the same name, left behind by
    // a refused create, is noticed too.
    size_t tasks;

    // Takes the snapshot. The braces fill the members in the order of their declaration, so a new
    // member needs its value at the same position here.
    static RunningState of(kvt_PtpClockS *clock)
    {
        return {kvt_PtpNodeClockGet(0),
                kvt_PtpNodeClockMsgQGet(0),
                timerProcessing(),
                clock->rxEnable,
                kvt_PtpTimerActive(&clock->oncePerSecTimer) == KVT_TRUE,
                kvt_PtpTimerActive(&clock->bmcaUpdateTimer) == KVT_TRUE,
                kvt_TestThreadsNamed(CLOCK_TASK).size()};
    }
    // The defaulted comparison covers every member, so a field added to the struct is checked by
    // the tests without further changes.
    bool operator==(const RunningState &) const = default;
};

// Adds nothing to the shared fixture and serves to give the tests below their suite name;
// createClock comes from the base class.
class PtpClockLife : public kvt_TestClockFixture {};

// Follows one clock from create to delete and then does it again, checking after each step both
// what the clock itself holds and what the node and the system show of it. The second round would
// fail if the first delete had left a slot, route or task behind.
TEST_F(PtpClockLife, CreateRunsTheTaskAndDeleteRemovesIt)
{
    ASSERT_TRUE(kvt_TestThreadsNamed(CLOCK_TASK).empty());
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    // Start value that differs from the one handle a clock can get here, so the check below proves
    // that the create wrote the handle.
    kvt_PtpClockHandleT handle = 77;
    ASSERT_EQ(kvt_PtpClockCreate(&rec, &handle), KVT_OK);
    EXPECT_EQ(handle, 0u);

    const std::vector<pid_t> tids = kvt_TestThreadsNamed(CLOCK_TASK);
    ASSERT_EQ(tids.size(), 1u);
    EXPECT_EQ(sched_getscheduler(tids[0]), SCHED_FIFO);
    // Read back from the system, not from the clock's record. Linux grants a real-time policy such
    // as SCHED_FIFO just to processes with the right to use it, so the user running this test
    // needs that right.
    EXPECT_EQ(schedPriority(tids[0]), 96);

    kvt_PtpClockS *clock = nullptr;
    ASSERT_EQ(kvt_PtpClockDataGet(0, &clock), KVT_OK);
    EXPECT_STREQ(clock->config.taskName, CLOCK_TASK);
    EXPECT_NE(clock->mutex, nullptr);
    // Fatal, unlike the mutex check above, because the next lines look into the queue through this
    // pointer.
    ASSERT_NE(clock->msgQ, nullptr);
    EXPECT_EQ(osMsgQRecordPeek(clock->msgQ)->numBufs, KVT_PTP_CLOCK_DEFAULT_MSGQ_LENGTH);
    EXPECT_EQ(osMsgQRecordPeek(clock->msgQ)->msgSize, 1584u);
    EXPECT_EQ(kvt_PtpNodeLastClockPending(), KVT_FALSE); /* the task has taken it */

    /* Routed, timers on: ONCE_PER_SEC every second, BMCA_UPDT with no
     * port every 8 s. */
    EXPECT_EQ(kvt_PtpNodeClockMsgQGet(0), clock->msgQ);
    EXPECT_EQ(clock->rxEnable, 1u);
    EXPECT_EQ(timerProcessing(), 1u);
    EXPECT_STREQ(clock->oncePerSecTimer.name, "0:ONCE_PER_SEC");
    EXPECT_STREQ(clock->bmcaUpdateTimer.name, "0:BMCA_UPDT");
    EXPECT_EQ(kvt_PtpTimerActive(&clock->oncePerSecTimer), KVT_TRUE);
    EXPECT_EQ(intervalNs(clock->oncePerSecTimer), 1000000000u);
    EXPECT_EQ(kvt_PtpTimerActive(&clock->bmcaUpdateTimer), KVT_TRUE);
    EXPECT_EQ(intervalNs(clock->bmcaUpdateTimer), 8000000000u);

    /* Events: only the creation (the first time properties are no change). */
    EXPECT_THAT(kvt_TestEvents::ids(), ElementsAre(KVT_PTP_EVENT_CLOCK_CREATE));
    const kvt_TestEvent created = kvt_TestEvents::all().back();
    EXPECT_EQ(created.clock.clockHandle, 0u);
    EXPECT_EQ(created.clock.profile, rec.profile);
    EXPECT_EQ(created.clock.hwContext, &kvt_TestHwContext);
    // A new clock without a better source is its own grandmaster, so the grandmaster identity
    // reported with the creation must be the identity from the create record. The length is 8
    // because a clock identity has eight bytes.
    EXPECT_EQ(memcmp(created.clock.localData.grandmasterIdentity, rec.defaultDS.clockIdentity, 8), 0);
    EXPECT_EQ(clock->timePropertiesDS.currentUtcOffset, 37);

    // Drops the creation event, so that the list checked after the delete holds nothing but what
    // the delete raised.
    kvt_TestEvents::clear();
    kvt_PtpClockDeleteS del{};
    ASSERT_EQ(kvt_PtpClockDeleteStructInit(&del), KVT_OK);
    del.fireEvent = KVT_TRUE;
    ASSERT_EQ(kvt_PtpClockDelete(0, &del), KVT_OK);

    // Checked at once, without waiting: when kvt_PtpClockDelete returns, the task must already
    // have ended.
    EXPECT_TRUE(kvt_TestThreadsNamed(CLOCK_TASK).empty());
    EXPECT_EQ(kvt_PtpNodeClockGet(0), nullptr);
    EXPECT_EQ(kvt_PtpNodeClockMsgQGet(0), nullptr);
    EXPECT_EQ(timerProcessing(), 0u);
    ASSERT_THAT(kvt_TestEvents::ids(), ElementsAre(KVT_PTP_EVENT_CLOCK_DELETE));
    EXPECT_EQ(kvt_TestEvents::all()[0].clock.clockHandle, 0u);
    EXPECT_EQ(kvt_TestEvents::all()[0].clock.hwContext, &kvt_TestHwContext);

    /* Deleting what is not there: KVT_OK with a trace. */
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    // The null record is accepted and the absent clock is no error, so callers may repeat a
    // delete. An out-of-range handle is treated differently, see ArgumentRefusals.
    EXPECT_EQ(kvt_PtpClockDelete(0, nullptr), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("   No clock with clockHandle=0 exists."));

    /* A second life cycle in the same process. */
    createClock();
    EXPECT_EQ(kvt_TestThreadsNamed(CLOCK_TASK).size(), 1u);
    ASSERT_EQ(kvt_PtpClockDelete(0, nullptr), KVT_OK);
    EXPECT_TRUE(kvt_TestThreadsNamed(CLOCK_TASK).empty());
}

// A delete event needs both a record with fireEvent TRUE and a callback to go to. Each row creates
// a new clock, since the delete at the end of the previous row has freed the one slot.
TEST_F(PtpClockLife, DeleteEventsFollowFireEventAndTheCallback)
{
    struct Case {
        const char *what;
        // When true, the delete gets a null pointer in place of the record, and fireEvent in that
        // row has no effect.
        bool nullRecord;
        kvt_BooleanE fireEvent;
        bool callback;
        size_t deleteEvents;
    };
    const Case cases[] = {
        {"default record", true, KVT_FALSE, true, 0},
        {"fireEvent FALSE", false, KVT_FALSE, true, 0},
        {"fireEvent TRUE", false, KVT_TRUE, true, 1},
        {"fireEvent TRUE, no callback", false, KVT_TRUE, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_PtpClockCreateS rec = kvt_TestClockRecord();
        if (!c.callback)
            rec.eventCallback = nullptr;
        createClock(rec);
        // Removes what the create raised, so the counts below belong to the delete alone.
        kvt_TestEvents::clear();
        // The first member is forceDelete, the second fireEvent.
        kvt_PtpClockDeleteS del{KVT_TRUE, c.fireEvent};
        ASSERT_EQ(kvt_PtpClockDelete(0, c.nullRecord ? nullptr : &del), KVT_OK);
        EXPECT_EQ(kvt_TestEvents::count(KVT_PTP_EVENT_CLOCK_DELETE), c.deleteEvents);
        // The total has to equal the number of delete events: the teardown may not report its
        // single steps as events of other kinds.
        EXPECT_EQ(kvt_TestEvents::all().size(), c.deleteEvents);
    }
}

// No clock exists during this test, so each refusal must come from the argument checks or from the
// lookup, and none may leave a clock behind.
TEST_F(PtpClockLife, ArgumentRefusals)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    // Must still be 77 after the refused creates: the handle is written on success, not before.
    kvt_PtpClockHandleT handle = 77;

    CaptureStderr();
    // Both pointers are reported by one call, so the check goes on after the first bad one instead
    // of returning there.
    EXPECT_EQ(kvt_PtpClockCreate(nullptr, nullptr), KVT_INVALID_POINTER);
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pClockCreate"));
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pClockHandle"));

    /* The create check's refusal is returned; nothing is created. */
    rec.hwCmdFn = nullptr;
    CaptureStdout();
    EXPECT_EQ(kvt_PtpClockCreate(&rec, &handle), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("   (ERROR) hwCmdFn must have a function binding.\r\n"));
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(kvt_PtpNodeClockGet(0), nullptr);
    EXPECT_TRUE(kvt_TestEvents::all().empty());

    /* Delete: handle and record booleans. */
    CaptureStdout();
    // Clock 0 does not exist either, yet deleting it gives KVT_OK. Handle 1 is refused because it
    // lies outside the range 0-0.
    EXPECT_EQ(kvt_PtpClockDelete(1, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("   (ERROR) Invalid clockHandle=1.\r\n"));
    // 2 is neither KVT_TRUE nor KVT_FALSE. The refusal comes although there is no clock 0, which
    // shows that the record is checked before the clock is looked up; the other order would give
    // KVT_OK.
    kvt_PtpClockDeleteS del{2, KVT_FALSE};
    CaptureStderr();
    EXPECT_EQ(kvt_PtpClockDelete(0, &del), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Invalid boolean value: pClockDelete->forceDelete"));

    /* Lookup. */
    kvt_PtpClockS *clock = nullptr;
    CaptureStdout();
    // An out-of-range handle and an empty slot give the same status, so the two trace texts are
    // what tells them apart.
    EXPECT_EQ(kvt_PtpClockDataGet(1, &clock), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpClockDataGet(0, &clock), KVT_PARAMETER_INVALID);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("kvt_PtpClockDataGet: (ERROR) clockHandle=1 out of range (0-0)"));
    EXPECT_THAT(out, HasSubstr("kvt_PtpClockDataGet: clockHandle=0 not initialized"));
    CaptureStderr();
    EXPECT_EQ(kvt_PtpClockDataGet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Invalid pointer: ppClock"));
}

/* A refused create undoes only what it made: the running clock keeps its
 * slot, routing, timer processing, timers and task. */
TEST_F(PtpClockLife, RefusedCreatesLeaveTheRunningClockAlone)
{
    kvt_PtpClockS *clock = createClock();
    ASSERT_NE(clock, nullptr);
    // The reference for the whole table: every row is compared with this one snapshot, so a small
    // change by an early row would also fail the later ones.
    const RunningState before = RunningState::of(clock);
    // These two checks make sure that the snapshot shows a running clock. Otherwise the
    // comparisons below could pass with nothing running before and after.
    ASSERT_EQ(before.timers, 1u);
    ASSERT_EQ(before.tasks, 1u);

    struct Case {
        const char *what;
        uint8_t idByte;        /* identity of the second record */
        uint32_t requestedHandle;
        kvt_StatusE status;
        const char *text;
    };
    // The first row also meets a full table but is refused for its identity, so that check comes
    // before the search for a slot. With the identity out of the way, the answer depends on the
    // requested handle: none given finds the table full, 0 is taken, 3 is out of range.
    const Case cases[] = {
        {"same identity", 0x11, KVT_PTP_HANDLE_ANY, KVT_PARAMETER_INVALID,
         "   (ERROR) A clock with this identity already exists.\r\n"},
        {"second clock, any handle", 0x40, KVT_PTP_HANDLE_ANY, KVT_TABLE_FULL,
         "   (ERROR) Maximum number of clocks attached (1).\r\n"},
        {"second clock, handle 0", 0x40, 0, KVT_PARAMETER_INVALID,
         "   Node (ERROR) requestedHandle=0 is already in use.\r\n"},
        {"second clock, handle 3", 0x40, 3, KVT_PARAMETER_INVALID,
         "   Node (ERROR) requestedHandle=3 is out of range.\r\n"},
    };
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_TestEvents::clear();
        kvt_PtpClockCreateS rec = kvt_TestClockRecord(c.idByte);
        rec.requestedHandle = c.requestedHandle;
        // Reset for each row, so that a handle written by one refused create cannot hide behind
        // the value of another row.
        kvt_PtpClockHandleT handle = 77;
        CaptureStdout();
        EXPECT_EQ(kvt_PtpClockCreate(&rec, &handle), c.status);
        const std::string out = GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr(c.text));
        EXPECT_THAT(out, HasSubstr("   PTP clock creation FAILED: status = " + std::to_string(c.status) + "."));
        EXPECT_EQ(handle, 77u);

        EXPECT_TRUE(RunningState::of(clock) == before);
        EXPECT_TRUE(kvt_TestEvents::all().empty());
        // The lookup by handle must lead to the same object, not just to some clock in slot 0.
        kvt_PtpClockS *still = nullptr;
        ASSERT_EQ(kvt_PtpClockDataGet(0, &still), KVT_OK);
        EXPECT_EQ(still, clock);
        EXPECT_EQ(kvt_PtpClockExtDataSet(0, &kvt_TestHwContext), KVT_OK); /* its mutex works */
    }

    /* The running clock still serves its queue and its timers: the
     * once-per-second callback runs on the real tick. */
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 2);
    CaptureStdout();
    // With a period of one second, 2300 ms leaves room for two expiries, so the trace is found
    // even if the wait starts just after one and the machine is slow.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("PTP API release version: 5.3.8"));
}

/* The pieces of a create that the node never registered: tearing them
 * down touches nothing of the clock that runs. */
TEST_F(PtpClockLife, DeleteOfAnUnattachedClockTouchesNoNodeState)
{
    kvt_PtpClockS *clock = createClock();
    const RunningState before = RunningState::of(clock);

    // Builds a clock by hand from the steps of a create, leaving out the registration with the
    // node. Its handle therefore still reads KVT_PTP_HANDLE_ANY.
    kvt_PtpClockS *partial = kvt_PtpClockAlloc();
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->handle, KVT_PTP_HANDLE_ANY);
    ASSERT_EQ(kvt_PtpClockMutexCreate(partial), KVT_OK);
    kvt_PtpClockCreateS rec = kvt_TestClockRecord(0x50);
    rec.eventCallback = nullptr;
    // Has to come before the queue is created, because the queue takes its length from the
    // configuration and a length of 0 is refused.
    ASSERT_EQ(kvt_PtpClockConfigApply(partial, &rec), KVT_OK);
    ASSERT_EQ(kvt_PtpClockMsgQCreate(partial), KVT_OK);

    // The internal delete expects the caller to hold the clock mutex. It is not given back
    // afterwards: it goes away together with the clock.
    ASSERT_EQ(kvt_PtpClockMutexTake(partial), KVT_OK);
    const kvt_PtpClockDeleteS del{KVT_TRUE, KVT_FALSE};
    // Takes the address of the pointer and sets it to null, since the clock behind it no longer
    // exists after the call.
    EXPECT_EQ(kvt_PtpClockDeleteInternal(&partial, &del), KVT_OK);
    EXPECT_EQ(partial, nullptr);
    EXPECT_TRUE(RunningState::of(clock) == before);
}

/* Runs the delete sequence on a clock whose mutex the test holds (as
 * kvt_PtpClockDelete does after its take), with the clock traces of level 2
 * on; checks that the clock and its task are gone and returns the traces. */
std::string deleteHeldClock(kvt_PtpClockS *clock, kvt_BooleanE fireEvent)
{
    // Level 2 makes the task's and the delete's progress messages appear, which the callers search
    // for. The level goes back to 0 below so that later output stays quiet.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 2);
    const kvt_PtpClockDeleteS del{KVT_TRUE, fireEvent};
    CaptureStdout();
    CaptureStderr();
    // The delete clears this local copy, not the caller's pointer. The caller must not use its own
    // pointer once this function has returned.
    kvt_PtpClockS *victim = clock;
    EXPECT_EQ(kvt_PtpClockDeleteInternal(&victim, &del), KVT_OK);
    // Ends the stderr capture and discards the text; just the stdout traces are of interest to the
    // callers.
    GetCapturedStderr();
    std::string out = GetCapturedStdout();
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    EXPECT_EQ(victim, nullptr);
    EXPECT_TRUE(kvt_TestThreadsNamed(CLOCK_TASK).empty());
    EXPECT_EQ(kvt_PtpNodeClockGet(0), nullptr);
    return out;
}

/* Delete goes through when the QUIT message cannot be queued at first: the
 * task drains the queue, QUIT gets in and the teardown completes. */
TEST_F(PtpClockLife, DeleteCompletesWithAFullQueue)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    // A short queue fills after a few messages, and the exact length is checked again further
    // down.
    rec.msgQLength = 4;
    kvt_PtpClockS *clock = createClock(rec);
    ASSERT_NE(clock, nullptr);

    /* With the clock mutex held the task takes at most one message and
     * then waits for the mutex: the queue fills up. */
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    const kvt_PtpTaskMsgTimerTickS tick{KVT_PTP_TASK_MSG_TIMER_TICK, 0};
    // Sends to a full queue write to stderr, and the fill loop runs into that repeatedly, so the
    // output is collected from here on.
    CaptureStderr();
    // Sends until the queue refuses and returns how many messages went in. The limit of 10 is well
    // above the 4 places plus the one message the task can take, and it ends the loop should the
    // queue never fill.
    const auto fill = [&] {
        int n = 0;
        while (n < 10 && kvt_PtpClockMsgQSend(clock, &tick, sizeof tick) == KVT_OK)
            ++n;
        return n;
    };
    /* The task may take its one message only after the first fill: fill
     * again until the queue has stayed full for a while. */
    int sent = fill();
    // Ends after three fills in a row that found no room, about 60 ms of a full queue. For
    // example, the first fill sends 4, the task takes one, the next fill sends 1 and resets quiet
    // to 0, then three empty rounds finish it. The limit of 100 rounds keeps a queue that goes on
    // draining from hanging the test.
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 100; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int more = fill();
        sent += more;
        quiet = more == 0 ? quiet + 1 : 0;
    }
    EXPECT_EQ(kvt_PtpClockMsgQSend(clock, &tick, sizeof tick), KVT_MSGQ_SEND_FAILED);
    // Also closes the capture that was opened before the filling. GoogleTest allows one capture
    // per stream at a time, and deleteHeldClock opens its own.
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("*^"));
    // At least 4, not exactly 5: the count is 5 if the task has taken a message and 4 if it has
    // not, and both are valid here.
    EXPECT_GE(sent, 4);
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), 4);

    kvt_TestEvents::clear();
    // The mutex taken above passes to the delete, so there is no matching give, and clock is
    // invalid from here on.
    const std::string out = deleteHeldClock(clock, KVT_TRUE);
    /* The task drains the queue once the delete has begun, so QUIT gets in
     * (at the first send when the task frees a slot within its one tick,
     * else after "QUIT not queued ... waiting for room") and is
     * acknowledged. */
    EXPECT_THAT(out, HasSubstr("kvt_PtpClockTaskStop: shutdown ack status 0 received"));
    EXPECT_THAT(kvt_TestEvents::ids(), ElementsAre(KVT_PTP_EVENT_CLOCK_DELETE));

    /* And the next clock comes up normally. */
    createClock();
    EXPECT_EQ(kvt_TestThreadsNamed(CLOCK_TASK).size(), 1u);
}

/* A message that the task took while the deleting thread holds the clock
 * mutex does not keep the task from QUIT: the task drops it, acknowledges
 * QUIT and ends there, instead of waiting for the mutex until the delete
 * gives up on the acknowledgement and cancels it. */
TEST_F(PtpClockLife, DeleteLetsTheTaskReachQuitPastAMessageWaitingForTheMutex)
{
    kvt_PtpClockS *clock = createClock();
    ASSERT_NE(clock, nullptr);
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    const kvt_PtpTaskMsgTimerTickS tick{KVT_PTP_TASK_MSG_TIMER_TICK, 0};
    ASSERT_EQ(kvt_PtpClockMsgQSend(clock, &tick, sizeof tick), KVT_OK);
    // Bounds the wait below, so that a task that does not fetch its message fails the check
    // instead of blocking the test run. The steady clock is not moved by changes to the system
    // time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // An empty queue means that the task has received the message. As this thread owns the mutex,
    // the task cannot have finished with it, which is the state the delete has to cope with.
    while (osMsgQNumMsgs(clock->msgQ) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(osMsgQNumMsgs(clock->msgQ), 0) << "the task holds the message and waits for the mutex";

    const std::string out = deleteHeldClock(clock, KVT_FALSE);
    // The two texts belong together: the drop shows that the task left its wait for the mutex, and
    // status 0 shows that it then read QUIT and answered.
    EXPECT_THAT(out, HasSubstr("Clock 0: delete under way, task message dropped"));
    EXPECT_THAT(out, HasSubstr("kvt_PtpClockTaskStop: shutdown ack status 0 received"));
}

// With a port attached, forceDelete FALSE must be turned down before anything is dismantled. The
// same clock is then deleted by force.
TEST_F(PtpClockLife, ForceDeleteFalseWithAPortIsRefusedAndTheClockKeepsWorking)
{
    kvt_PtpClockS *clock = createClock();
    kvt_PtpVirtualPortCreateS vp{};
    // Names clock 0, the clock whose delete the attached port is to block.
    vp.clockHandle = 0;
    ASSERT_EQ(kvt_PtpVirtualPortCreateStructInit(&vp), KVT_OK);
    kvt_PtpPortHandleT portHandle = 9;
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&vp, &portHandle), KVT_OK);
    // Taken once the port is attached, so that nothing but the refused delete lies between the
    // snapshot and the comparison.
    const RunningState before = RunningState::of(clock);

    const kvt_PtpClockDeleteS keep{KVT_FALSE, KVT_FALSE};
    CaptureStdout();
    // kvt_PtpClockDelete takes a non-const pointer. Casting the const away is valid just as long
    // as the function does not write to the record; if it is changed to do so, keep must become a
    // plain variable.
    EXPECT_EQ(kvt_PtpClockDelete(0, const_cast<kvt_PtpClockDeleteS *>(&keep)), KVT_NOT_ALLOWED);
    EXPECT_THAT(GetCapturedStdout(),
                HasSubstr("  (ERROR) Cannot delete clock 0: forceDelete=FALSE and 1 port(s) still attached."));
    EXPECT_TRUE(RunningState::of(clock) == before);
    EXPECT_EQ(kvt_PtpClockExtDataSet(0, nullptr), KVT_OK); /* the mutex was given back */

    /* Forced, the port goes with the clock. */
    ASSERT_EQ(kvt_PtpClockDelete(0, nullptr), KVT_OK);
    // The node's port table is asked, since the port object itself may not be touched after the
    // delete.
    EXPECT_EQ(kvt_PtpNodePortGet(portHandle), nullptr);
}

// The shutdown must take down a clock that the caller has not deleted first, with its task, and
// pass its fireEvent option on to that delete.
TEST_F(PtpClockLife, ShutdownDeletesTheClock)
{
    createClock();
    kvt_TestEvents::clear();
    kvt_PtpShutdownS options{};
    kvt_PtpShutdownStructInit(&options); /* fireEvent TRUE */
    ASSERT_EQ(kvt_PtpShutdownWithOptions(&options), KVT_OK);
    EXPECT_TRUE(kvt_TestThreadsNamed(CLOCK_TASK).empty());
    EXPECT_THAT(kvt_TestEvents::ids(), ElementsAre(KVT_PTP_EVENT_CLOCK_DELETE));
    EXPECT_EQ(kvt_PtpClockDelete(0, nullptr), KVT_OK); /* no node, no clock */
}

/* ---- Mutex, queue and small setters ------------------------------------------------------------ */

TEST_F(PtpClockLife, MutexAndQueueOperations)
{
    // A zeroed clock that never went through a create: it has no mutex, queue or task and is
    // unknown to the node. The first half checks that the operations notice this, the second half
    // gives it a mutex and a queue one after the other.
    kvt_PtpClockS bare{};
    CaptureStdout();
    EXPECT_EQ(kvt_PtpClockMutexTake(&bare), KVT_MUTEX_TAKE_FAILED);
    // The give takes the status of the work done under the mutex and returns it, so callers can
    // end with one return. Its own failure is reported when that status is KVT_OK; an earlier
    // error, as in the next line, takes precedence.
    EXPECT_EQ(kvt_PtpClockMutexGive(&bare, KVT_OK), KVT_MUTEX_GIVE_FAILED);
    EXPECT_EQ(kvt_PtpClockMutexGive(&bare, KVT_TABLE_FULL), KVT_TABLE_FULL);
    // Deleting a mutex or queue that was not created succeeds, so a teardown can run over a clock
    // that is only partly built.
    EXPECT_EQ(kvt_PtpClockMutexDelete(&bare), KVT_OK);
    EXPECT_EQ(kvt_PtpClockMsgQDelete(&bare), KVT_OK);
    uint32_t word = 0;
    EXPECT_EQ(kvt_PtpClockMsgQSend(&bare, &word, sizeof word), KVT_MSGQ_INVALID);
    // The receive gets no length, so the buffer must have room for the largest task message.
    uint8_t buffer[KVT_PTP_TASK_MSG_SIZE];
    EXPECT_EQ(kvt_PtpClockMsgQReceive(&bare, buffer), KVT_MSGQ_INVALID);
    bare.config.msgQLength = 0;
    EXPECT_EQ(kvt_PtpClockMsgQCreate(&bare), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpClockTaskStop(&bare), KVT_OK); /* no task */
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("   (ERROR) Clock mutex take failed.\r\n"));
    EXPECT_THAT(out, HasSubstr("   (ERROR) Clock mutex give failed.\r\n"));
    EXPECT_THAT(out, HasSubstr("   (ERROR) Clock message queue does not exist.\r\n"));
    EXPECT_THAT(out, HasSubstr("   (ERROR) Message queue does not exist.\r\n"));
    EXPECT_THAT(out, HasSubstr("   (ERROR) Invalid msgQLength=0.\r\n"));
    EXPECT_EQ(kvt_PtpClockMsgQSendTo(nullptr, &word, sizeof word, 0), KVT_MSGQ_INVALID);

    ASSERT_EQ(kvt_PtpClockMutexCreate(&bare), KVT_OK);
    EXPECT_EQ(kvt_PtpClockMutexTake(&bare), KVT_OK);
    // With a working mutex the status passed in comes back as well: a successful give does not
    // turn an error into KVT_OK.
    EXPECT_EQ(kvt_PtpClockMutexGive(&bare, KVT_DATA_ERROR), KVT_DATA_ERROR);
    EXPECT_EQ(kvt_PtpClockMutexDelete(&bare), KVT_OK);
    EXPECT_EQ(bare.mutex, nullptr);

    // Two places: the first two sends fill the queue and the third must fail. One goes through the
    // clock and one straight to its queue, so both ways are seen to use the same places.
    bare.config.msgQLength = 2;
    ASSERT_EQ(kvt_PtpClockMsgQCreate(&bare), KVT_OK);
    const kvt_PtpTaskMsgTimerTickS tick{KVT_PTP_TASK_MSG_TIMER_TICK, 5};
    EXPECT_EQ(kvt_PtpClockMsgQSend(&bare, &tick, sizeof tick), KVT_OK);
    EXPECT_EQ(kvt_PtpClockMsgQSendTo(bare.msgQ, &tick, sizeof tick, 0), KVT_OK);
    EXPECT_EQ(kvt_PtpClockMsgQSendTo(bare.msgQ, &tick, sizeof tick, 0), KVT_MSGQ_SEND_FAILED);
    ASSERT_EQ(kvt_PtpClockMsgQReceive(&bare, buffer), KVT_OK);
    // Compares the length of the message, not the whole buffer, which is larger and was not
    // initialised.
    EXPECT_EQ(memcmp(buffer, &tick, sizeof tick), 0);
    EXPECT_EQ(kvt_PtpClockMsgQDelete(&bare), KVT_OK);
    EXPECT_EQ(bare.msgQ, nullptr);
}

// Checks a name at its full length: 22 characters from the record plus the digit of handle 0 make
// 23.
TEST_F(PtpClockLife, TaskNameIsCutTo23Characters)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    // Clears the whole field first, because the copy below brings no terminating zero with it.
    memset(rec.taskName, 0, sizeof rec.taskName);
    memcpy(rec.taskName, "tAVeryLongClockTaskNam", 22);
    kvt_PtpClockS *clock = createClock(rec);
    ASSERT_NE(clock, nullptr);
    EXPECT_STREQ(clock->config.taskName, "tAVeryLongClockTaskNam0");
    EXPECT_EQ(strlen(clock->config.taskName), 23u);
    // A Linux thread name holds at most 15 characters, so the full name is compared with the one
    // in the task's own record.
    EXPECT_STREQ(clock->task->name, "tAVeryLongClockTaskNam0");
}

TEST_F(PtpClockLife, SettersAndRouting)
{
    kvt_PtpClockS *clock = createClock();
    void *ext = nullptr;
    EXPECT_EQ(kvt_PtpClockExtDataGet(0, &ext), KVT_OK);
    EXPECT_EQ(ext, &kvt_TestHwContext);
    // Its address serves as a second, distinct pointer; the value is not used.
    int other = 0;
    EXPECT_EQ(kvt_PtpClockExtDataSet(0, &other), KVT_OK);
    EXPECT_EQ(kvt_PtpClockExtDataGet(0, &ext), KVT_OK);
    EXPECT_EQ(ext, &other);
    CaptureStderr();
    EXPECT_EQ(kvt_PtpClockExtDataGet(0, nullptr), KVT_INVALID_POINTER);
    // The hardware function may not be null, in line with the create check. The event callback
    // further down may be.
    EXPECT_EQ(kvt_PtpClockHwCmdFnSet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockRxEnable(0, 2), KVT_PARAMETER_INVALID);
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Invalid pointer: ppExtData"));
    EXPECT_THAT(err, HasSubstr("Invalid pointer: hwCmdFn"));
    EXPECT_THAT(err, HasSubstr("Invalid boolean value: enabled"));

    // Null is a valid setting here and means that no events are delivered, as the delete without a
    // callback shows above.
    EXPECT_EQ(kvt_PtpClockEventCallbackSet(0, nullptr), KVT_OK);
    EXPECT_EQ(clock->config.eventCallback, nullptr);
    EXPECT_EQ(kvt_PtpClockEventCallbackSet(0, kvt_TestEvents::callback), KVT_OK);
    EXPECT_EQ(kvt_PtpClockHwCmdFnSet(0, kvt_TestHwCmd), KVT_OK);

    /* Receive off: the port routes point at nothing; control stays on. */
    kvt_PtpVirtualPortCreateS vp{};
    kvt_PtpVirtualPortCreateStructInit(&vp);
    kvt_PtpPortHandleT portHandle = 9;
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&vp, &portHandle), KVT_OK);
    // A port created while receive is on gets its route to the clock's queue right away.
    EXPECT_EQ(kvt_PtpNodePortMsgQGet(portHandle), clock->msgQ);
    EXPECT_EQ(kvt_PtpClockRxEnable(0, KVT_FALSE), KVT_OK);
    EXPECT_EQ(clock->rxEnable, 0u);
    EXPECT_EQ(kvt_PtpNodePortMsgQGet(portHandle), nullptr);
    EXPECT_EQ(kvt_PtpNodeClockMsgQGet(0), clock->msgQ);
    EXPECT_EQ(kvt_PtpClockRxEnable(0, KVT_TRUE), KVT_OK);
    // Switching receive on again restores the route of the existing port; it need not be created
    // anew.
    EXPECT_EQ(kvt_PtpNodePortMsgQGet(portHandle), clock->msgQ);
    EXPECT_EQ(kvt_PtpClockRxEnable(1, KVT_TRUE), KVT_PARAMETER_INVALID);
}

/* ---- Clock timers ------------------------------------------------------------------------------------ */

TEST_F(PtpClockLife, BmcaUpdateTimerFollowsTriggerAndPeriod)
{
    kvt_PtpClockS *clock = createClock();
    struct Case {
        const char *what;
        uint32_t trigger;
        uint32_t seconds;
        bool running;
        // Compared just for rows with a running timer. What a stopped timer keeps as its interval
        // is left open.
        uint64_t ns;
    };
    // The rows share one clock and build on each other: the timer is still stopped when trigger 2
    // comes again, so that row checks a start from rest, and the last row checks that a period of
    // 0 stops a running timer even though the trigger asks for one.
    const Case cases[] = {
        {"trigger 0, no port: 8 s", KVT_PTP_BMCA_UPDATE_PERIODIC_ANNC, 8, true, 8000000000u},
        {"trigger 2: updateTimerSec", KVT_PTP_BMCA_UPDATE_PERIODIC_TIMER, 3, true, 3000000000u},
        {"trigger 1: stopped", KVT_PTP_BMCA_UPDATE_ON_CHANGE, 3, false, 0},
        {"trigger 3: stopped", KVT_PTP_BMCA_UPDATE_NONE, 3, false, 0},
        {"trigger 2 again: restarted", KVT_PTP_BMCA_UPDATE_PERIODIC_TIMER, 5, true, 5000000000u},
        {"updateTimerSec 0: stopped", KVT_PTP_BMCA_UPDATE_PERIODIC_TIMER, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clock task and timers run at the same time, so the settings are changed and the timers
        // set up under one hold of the mutex. The results are copied to locals before it is given
        // back and compared afterwards.
        ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
        clock->config.bmca.updateTrigger = c.trigger;
        clock->config.bmca.updateTimerSec = c.seconds;
        EXPECT_EQ(kvt_PtpClockTimersConfig(clock), KVT_OK);
        const bool running = kvt_PtpTimerActive(&clock->bmcaUpdateTimer) == KVT_TRUE;
        const uint64_t ns = intervalNs(clock->bmcaUpdateTimer);
        const bool once = kvt_PtpTimerActive(&clock->oncePerSecTimer) == KVT_TRUE;
        kvt_PtpClockMutexGive(clock, KVT_OK);
        EXPECT_EQ(running, c.running);
        if (c.running) {
            EXPECT_EQ(ns, c.ns);
        }
        // The once-per-second timer must go on in each row, since the update trigger concerns the
        // other timer alone.
        EXPECT_TRUE(once);
    }

    /* A virtual port counts as one Announce per 8 s. */
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    // The interval is a power of two: 3 stands for 2^3 = 8 seconds, the period seen for trigger 0
    // above.
    EXPECT_EQ(kvt_PtpClockBmcaUpdateLog2Interval(clock), 3);
    kvt_PtpClockMutexGive(clock, KVT_OK);
    kvt_PtpVirtualPortCreateS vp{};
    kvt_PtpVirtualPortCreateStructInit(&vp);
    kvt_PtpPortHandleT portHandle = 9;
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&vp, &portHandle), KVT_OK);
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    EXPECT_EQ(kvt_PtpClockBmcaUpdateLog2Interval(clock), 3);
    kvt_PtpClockMutexGive(clock, KVT_OK);
}

/* The BMCA update timer runs on the real tick and raises event 9. */
TEST_F(PtpClockLife, BmcaUpdateTimerRaisesTheUpdateEvent)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    rec.bmca.updateTrigger = KVT_PTP_BMCA_UPDATE_PERIODIC_TIMER;
    rec.bmca.updateTimerSec = 1;
    createClock(rec);
    kvt_TestEvents::clear();
    // Two expiries of the 1 s timer are expected in 2600 ms. The bounds of 1 and 4 leave room for
    // a slow machine and for the point at which the wait starts, but still catch a timer that is
    // dead or runs far too fast.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    const size_t updates = kvt_TestEvents::count(KVT_PTP_EVENT_BMCA_UPDATE);
    EXPECT_GE(updates, 1u);
    EXPECT_LE(updates, 4u);
}

TEST_F(PtpClockLife, GrandmasterAndStreamStateQueries)
{
    kvt_PtpClockS *clock = createClock();
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    // Without a better source the clock is its own parent, and that makes it the grandmaster.
    EXPECT_EQ(kvt_PtpClockIsGrandmaster(clock), KVT_TRUE);
    EXPECT_EQ(kvt_PtpClockHasSlaveStream(clock), KVT_FALSE);
    // Flipping all bits of one byte gives a different identity whatever the value was, and the
    // same operation below restores it exactly. The mutex is held throughout, so the running task
    // does not meet the altered parent.
    clock->parentDS.parentPortIdentity.clockIdentity[0] ^= 0xFF;
    EXPECT_EQ(kvt_PtpClockIsGrandmaster(clock), KVT_FALSE);
    clock->parentDS.parentPortIdentity.clockIdentity[0] ^= 0xFF;
    kvt_PtpClockMutexGive(clock, KVT_OK);

    /* A virtual port is PASSIVE until it is the parent, then SLAVE. */
    kvt_PtpVirtualPortCreateS vp{};
    kvt_PtpVirtualPortCreateStructInit(&vp);
    kvt_PtpPortHandleT portHandle = 9;
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&vp, &portHandle), KVT_OK);
    kvt_PtpPortS *port = kvt_PtpNodePortGet(portHandle);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    EXPECT_EQ(kvt_PtpClockStreamStateExists(clock, 2), KVT_TRUE);
    EXPECT_EQ(kvt_PtpClockHasSlaveStream(clock), KVT_FALSE);
    // Makes the port the receiver of the best source by hand. The queries change their answers
    // with no update call in between, so the state of a virtual port is worked out from this field
    // when asked for.
    clock->localCompare.receiver = port->portDS.portIdentity;
    EXPECT_EQ(kvt_PtpClockStreamStateExists(clock, 2), KVT_FALSE);
    EXPECT_EQ(kvt_PtpClockHasSlaveStream(clock), KVT_TRUE);
    kvt_PtpClockMutexGive(clock, KVT_OK);
}

/* Setters, getters and parent requests from several threads while the
 * clock task, the timer task and the timers run (a run under
 * ThreadSanitizer checks the locking). */
TEST_F(PtpClockLife, ConcurrentOperationsWhileTheClockRuns)
{
    kvt_PtpClockCreateS rec = kvt_TestClockRecord();
    rec.bmca.updateTrigger = KVT_PTP_BMCA_UPDATE_PERIODIC_TIMER;
    rec.bmca.updateTimerSec = 1;
    createClock(rec);
    kvt_PtpVirtualPortCreateS vp{};
    kvt_PtpVirtualPortCreateStructInit(&vp);
    kvt_PtpPortHandleT portHandle = 9;
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&vp, &portHandle), KVT_OK);

    // Both values are shared between the threads without the clock mutex and therefore have to be
    // atomic.
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> failures{0};
    // Counts failures in the worker threads; the total is checked once, after they have ended.
    auto check = [&](kvt_StatusE status) {
        if (status != KVT_OK)
            failures++;
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // i wraps from 255 to 0, which is harmless here. The class stays within 100 to 149, for
        // example 105 for i = 255, while the priority runs through the full range of a byte.
        for (uint8_t i = 0; !stop; i++) {
            check(kvt_PtpClockClassSet(0, static_cast<uint8_t>(100 + i % 50)));
            const uint8_t p1 = i;
            check(kvt_PtpClockPrioritySet(0, &p1, nullptr));
            kvt_PtpEgressOverrideValueU v{};
            v.u32 = i;
            check(kvt_PtpClockEgressOverrideSet(0, KVT_PTP_EGRESS_OVERRIDE_TIME_SOURCE, &v));
        }
    });
    // Reads the data sets that the other threads and the clock task are changing meanwhile.
    threads.emplace_back([&] {
        while (!stop) {
            kvt_PtpDefaultDS ds{};
            check(kvt_PtpClockDefaultDsEffectiveGet(0, &ds));
            kvt_PtpParentDS parent{};
            check(kvt_PtpClockParentDsGet(0, &parent));
            kvt_PtpTimePropertiesDS tp{};
            check(kvt_PtpClockTimePropertiesDsGet(0, &tp));
            uint32_t port = 0, stream = 0;
            kvt_BooleanE external = KVT_FALSE;
            check(kvt_PtpClockExternalGrandmasterGet(0, &port, &stream, &external));
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            kvt_PtpClockParentDsSourceSet(0, nullptr, nullptr); /* the queue may be full */
            check(kvt_PtpClockRxEnable(0, KVT_TRUE));
            check(kvt_PtpClockStreamStateUpdateAutoSet(0, KVT_TRUE));
            check(kvt_PtpClockExtDataSet(0, &kvt_TestHwContext));
            // The pause limits how fast parent requests go into the clock's queue, so the task
            // gets a chance to work them off.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Long enough for the 1 s update timer to expire while the threads are busy; the event count
    // below relies on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stop = true;
    // The threads use locals of this function by reference, and destroying a std::thread that was
    // not joined ends the program. The join also has to come before the delete, or calls still
    // under way would find no clock and count as failures.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_GE(kvt_TestEvents::count(KVT_PTP_EVENT_BMCA_UPDATE), 1u);
    ASSERT_EQ(kvt_PtpClockDelete(0, nullptr), KVT_OK);
    EXPECT_TRUE(kvt_TestThreadsNamed(CLOCK_TASK).empty());
}

} // namespace
