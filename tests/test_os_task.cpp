/*
 * Runs the task layer against real threads: spawning, lookup, listing, deletion out of blocking
 * waits, killing and re-prioritising by name prefix, and the restart path that replaces the
 * process. Entry functions report through the globals of this namespace, so a test resets those it
 * uses before spawning and polls with eventually() before it reads them. The task list is shared
 * by the whole process, which is why tests end by deleting what they spawned. A successful restart
 * is tried in a forked child, and when that child becomes a copy of this binary, restartProbe
 * catches it before main.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kvt_Error.h"
#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_OsTask.h"

using namespace std::chrono;
using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
namespace fs = std::filesystem;

namespace {

/* A restarted copy of this program started with KVT_RESTART_PROBE set writes
 * its argument vector (NUL-separated) to that file and leaves at once. */
struct RestartProbe {
    // Runs during static initialisation, so a restarted copy leaves before any test starts. In a
    // normal run the variable is unset and the constructor does nothing.
    RestartProbe()
    {
        const char *out = getenv("KVT_RESTART_PROBE");
        if (out == nullptr)
            return;
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        // The output stream is a temporary and is flushed and closed at the end of this statement;
        // _exit below would not flush a stream that was still open.
        std::ofstream(out, std::ios::binary) << cmdline.rdbuf();
        // Status 0 is what the parent reads back through restartInChild() as a completed restart.
        _exit(0);
    }
} restartProbe;

#if defined(__SANITIZE_THREAD__)
// GCC defines the macro tested above when building with the thread sanitizer. The constant turns
// off the stack size checks, nothing else.
constexpr bool threadSanitizer = true;
#else
constexpr bool threadSanitizer = false;
#endif

/* Waits up to a generous limit for a condition set by another thread. */
template <class Pred>
bool eventually(Pred pred, milliseconds limit = milliseconds(10000))
{
    // A steady clock keeps a step of the wall time from shortening or stretching the limit.
    auto end = steady_clock::now() + limit;
    // The condition is tested before the limit, so one that already holds succeeds without
    // sleeping, and even a late wake-up gets one more test before the wait fails.
    while (!pred()) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

/* What a task sees of itself, read from inside. */
struct SelfView {
    // Written last by observeAndWait. Once a test has read 1 here, the plain fields below can be
    // read without a lock.
    std::atomic<int> ready{0};
    char sysName[32]{};
    char npName[32]{};
    // Policy and priority start at -1, which no expected value equals, so a failed query shows up
    // as a mismatch.
    int policy = -1;
    int priority = -1;
    size_t stackSize = 0;
    OsTaskIdT selfRecord = nullptr;
    pthread_t selfId{};
    pthread_t idSelf{};
};

// One slot per spawned task, chosen by the integer argument of osTaskSpawn. A case table that uses
// these slots can have at most eight rows; the larger of the two has five.
SelfView views[8];

// Fills views[index] from inside the task and then idles, because the test still compares the
// running thread with its record and deletes it afterwards.
int observeAndWait(int index)
{
    SelfView &v = views[index];
    // The name is read in two ways, through prctl and through the pthread library; both are
    // expected to show the same shortened text.
    prctl(PR_GET_NAME, v.sysName, 0, 0, 0);
    pthread_getname_np(pthread_self(), v.npName, sizeof v.npName);
    struct sched_param sp{};
    pthread_getschedparam(pthread_self(), &v.policy, &sp);
    v.priority = sp.sched_priority;
    pthread_attr_t attr;
    // The attribute object is set up by this call and has to be destroyed on success. On failure
    // stackSize stays 0 and the lower bound in the test fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &v.stackSize);
        pthread_attr_destroy(&attr);
    }
    v.selfRecord = osTaskSelfFind(&v.selfId);
    v.idSelf = osTaskIdSelf();
    // This store must stay last: it publishes all the fields written above to the test thread.
    v.ready = 1;
    // Never leaves by itself; osTaskDelete ends the task while it sits in the delay.
    for (;;)
        osTaskDelay(1000);
    return 0;
}

// Clears ready so that a value left by an earlier test cannot satisfy eventually(). Call it before
// spawning, when no observing task is running, since the other fields are written without a lock.
void resetViews()
{
    for (auto &v : views) {
        v.ready = 0;
        memset(v.sysName, 0, sizeof v.sysName);
        memset(v.npName, 0, sizeof v.npName);
        v.policy = v.priority = -1;
        v.stackSize = 0;
        v.selfRecord = nullptr;
    }
}

// Entry for tests that need a live task but no report from it. It stays in the list until it is
// deleted or killed by name.
int idleForever(int)
{
    for (;;)
        osTaskDelay(1000);
    return 0;
}

// Swallows the message that osTaskDelete prints and passes its result on. Google Test allows one
// stderr capture at a time, so do not call this between CaptureStderr and GetCapturedStderr.
int deleteQuietly(OsTaskIdT task)
{
    CaptureStderr();
    int rc = osTaskDelete(task);
    GetCapturedStderr();
    return rc;
}

// Compares three views of each task: what the thread sees of itself, what its record holds, and
// what a lookup by thread id returns. The SCHED_FIFO expectation needs a user who may start
// real-time threads.
TEST(OsTask, NamesPrioritiesAndStacksAsSeenFromInside)
{
    struct Case {
        const char *name;
        int priority;
        int stack;
        const char *sysName;  /* what the system shows: at most 15 characters */
        const char *stored;   /* the record's name: at most 31 characters */
        size_t stackSize;     /* requested + 128 KiB, rounded up to 16 */
        size_t slack;         /* the C library may align the thread's stack further down */
    };
    // Worked sizes: 8192 + 131072 = 139264 is already a multiple of 16, while 9001 + 131072 =
    // 140073 is rounded up to 140080. The 40-character name is cut to 15 characters for the system
    // and to 31 in the record.
    const Case cases[] = {
        {"kvOsSignalTask", 96, 8192, "kvOsSignalTask", "kvOsSignalTask", 139264, 0},
        {"kvLogToMsgQTaskkvt", 55, 8000, "kvLogToMsgQTask", "kvLogToMsgQTaskkvt", 139072, 0},
        {"0123456789abcdefghijklmnopqrstuvwxyzABCD", 1, 16384, "0123456789abcde",
         "0123456789abcdefghijklmnopqrstu", 147456, 0},
        {"tPtpTimerkvt", 99, 9001, "tPtpTimerkvt", "tPtpTimerkvt", 140080, 63},
        {"nostack", 50, 0, "nostack", "nostack", 131072, 0},
    };
    resetViews();
    std::vector<OsTaskIdT> tasks;
    // All tasks are started before any is checked, so each one must find its own record among
    // several. The loop index ties tasks[i] to views[i].
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        OsTaskIdT t = osTaskSpawn(c.name, c.priority, 0, c.stack, observeAndWait, static_cast<int>(i));
        ASSERT_NE(t, nullptr);
        tasks.push_back(t);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(eventually([&] { return views[i].ready.load() == 1; }));
        const SelfView &v = views[i];
        EXPECT_STREQ(v.sysName, c.sysName);
        EXPECT_STREQ(v.npName, c.sysName);
        EXPECT_STREQ(tasks[i]->name, c.stored);
        EXPECT_EQ(strlen(tasks[i]->name), strlen(c.stored));
        EXPECT_EQ(v.policy, SCHED_FIFO);
        EXPECT_EQ(v.priority, c.priority);
        EXPECT_EQ(tasks[i]->priority, c.priority);
        if (!threadSanitizer) { /* it enlarges every thread stack */
            // The two bounds allow a stack up to slack bytes smaller than computed; with slack 0
            // they demand equality.
            EXPECT_LE(v.stackSize, c.stackSize);
            EXPECT_GE(v.stackSize, c.stackSize - c.slack);
        }
        EXPECT_EQ(v.selfRecord, tasks[i]);
        EXPECT_TRUE(pthread_equal(v.selfId, tasks[i]->thread));
        EXPECT_TRUE(pthread_equal(v.idSelf, tasks[i]->thread));
        EXPECT_STREQ(osTaskNameGet(tasks[i]->thread), c.stored);
    }
    for (OsTaskIdT t : tasks)
        EXPECT_EQ(deleteQuietly(t), OS_OK);
}

TEST(OsTask, ListStartsWithTheMainThreadAndForgetsDeletedTasks)
{
    // The spawn order matters: the listing is later expected to show listA before listB.
    OsTaskIdT a = osTaskSpawn("listA", 10, 0, 4096, idleForever, 0);
    OsTaskIdT b = osTaskSpawn("listB", 10, 0, 4096, idleForever, 0);
    EXPECT_STREQ(osTaskNameGet(pthread_self()), "CLI") << "the test body runs on the main thread";

    CaptureStderr();
    osPrintTasks();
    std::string out = GetCapturedStderr();
    char line[128];
    snprintf(line, sizeof line, "1. CLI ");
    // rfind with position 0 looks at the start of the text alone, so this checks that the main
    // thread is the first entry.
    EXPECT_EQ(out.rfind(line, 0), 0u) << out;
    // The thread id is cut to an unsigned int here to match the %#x in the expected line.
    snprintf(line, sizeof line, ". listA %p (pthreadid %#x)\n", static_cast<void *>(a),
             static_cast<unsigned>(a->thread));
    EXPECT_THAT(out, HasSubstr(line));
    EXPECT_LT(out.find("listA"), out.find("listB")) << "new tasks are appended";
    EXPECT_EQ(out.substr(out.size() - 2), "\n\n");

    // Copied before the deletion so that the lookup below does not have to read the record through
    // b afterwards.
    pthread_t bThread = b->thread;
    EXPECT_EQ(deleteQuietly(b), OS_OK);
    EXPECT_EQ(osTaskNameGet(bThread), nullptr);
    CaptureStderr();
    osPrintTasks();
    out = GetCapturedStderr();
    EXPECT_THAT(out, HasSubstr("listA"));
    EXPECT_EQ(out.find("listB"), std::string::npos);
    EXPECT_EQ(deleteQuietly(a), OS_OK);

    /* a thread that is no task */
    OsTaskIdT found = reinterpret_cast<OsTaskIdT>(1);
    pthread_t id{};
    pthread_t idSelf{};
    // found starts as a non-null dummy, so the null checked below must have come from the call.
    // Joining at once makes the three captured variables readable here without further locking.
    std::thread([&] {
        found = osTaskSelfFind(&id);
        idSelf = osTaskIdSelf();
    }).join();
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(pthread_equal(id, OS_TASK_TID_NONE));
    EXPECT_TRUE(pthread_equal(idSelf, OS_TASK_TID_NONE));
    /* the main thread's record is not a task to delete */
    OsTaskIdT head = osTaskSelfFind(nullptr);
    ASSERT_NE(head, nullptr);
    CaptureStderr();
    // The main thread's record is refused with a message and stays listed, which the name lookup
    // after it confirms.
    EXPECT_EQ(osTaskDelete(head), OS_ERROR);
    EXPECT_EQ(GetCapturedStderr(), "osTaskDelete: CLI is the main thread, not deleted\n");
    EXPECT_STREQ(osTaskNameGet(pthread_self()), "CLI");

    EXPECT_EQ(osTaskActiveHook(OS_TASK_TID_NONE, "x"), 0);
    EXPECT_EQ(osTaskIdleHook(OS_TASK_TID_NONE, "x"), 0);
}

// The base is a process-wide setting that changes the priority given to newly spawned tasks. With
// base 0, as in the first test, the requested priority is applied unchanged.
TEST(OsTask, PriorityBaseMapsRequestedPriorities)
{
    EXPECT_EQ(osTaskPriorityBaseGet(), 0);
    ASSERT_EQ(osTaskPriorityBaseSet(90), 0);
    EXPECT_EQ(osTaskPriorityBaseGet(), 90);
    struct Case {
        int requested;
        int applied; /* 90 - |99 - p| */
    };
    // With base 90, a request of 96 gives 90 - |99 - 96| = 87, and 55 gives 90 - 44 = 46.
    const Case cases[] = {{99, 90}, {96, 87}, {55, 46}};
    resetViews();
    std::vector<OsTaskIdT> tasks;
    for (size_t i = 0; i < std::size(cases); ++i)
        tasks.push_back(osTaskSpawn("based", cases[i].requested, 0, 0, observeAndWait, static_cast<int>(i)));
    // Reset before the checks, because a failing ASSERT leaves the test at once and would
    // otherwise hand base 90 to later tests.
    osTaskPriorityBaseSet(0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(eventually([&] { return views[i].ready.load() == 1; }));
        EXPECT_EQ(views[i].priority, cases[i].applied) << cases[i].requested;
        EXPECT_EQ(tasks[i]->priority, cases[i].applied);
    }
    for (OsTaskIdT t : tasks)
        EXPECT_EQ(deleteQuietly(t), OS_OK);
}

/* Blocking waits that osTaskDelete must end. */
OsMsgQIdT blockQueue = nullptr;
OsSemaIdT blockSema = nullptr;
// Each blocking entry raises blockedEntered just before its wait and blockedLeft just after it. A
// blockedLeft of 0 after the deletion therefore shows that the wait never returned to the entry.
std::atomic<int> blockedEntered{0};
std::atomic<int> blockedLeft{0};

// Waits an hour, far beyond the five seconds the test allows. The entries return 1 to 5 if a wait
// does end, so the returnVal=0 expected in the delete message also tells a cancelled task from one
// that ran out.
int blockInDelay(int)
{
    ++blockedEntered;
    osTaskDelay(3600 * 1000);
    ++blockedLeft;
    return 1;
}

// Blocks because the queue was just created and nothing is sent to it.
int blockInQueueReceive(int)
{
    char buf[8];
    ++blockedEntered;
    osMsgQReceive(blockQueue, buf, sizeof buf, OS_WAIT_FOREVER);
    ++blockedLeft;
    return 2;
}

int blockInQueueTimedReceive(int)
{
    char buf[8];
    ++blockedEntered;
    // The limit is in ticks: 250 a second for 3600 seconds, so one hour.
    osMsgQReceive(blockQueue, buf, sizeof buf, 250 * 3600);
    ++blockedLeft;
    return 2;
}

int blockInQueueSend(int)
{
    ++blockedEntered;
    osMsgQSend(blockQueue, "full", 4, OS_WAIT_FOREVER); /* the queue is kept full */
    ++blockedLeft;
    return 3;
}

// Blocks because the semaphore is created with a count of 0.
int blockInSemaTake(int)
{
    ++blockedEntered;
    osSema4Take(blockSema, OS_WAIT_FOREVER);
    ++blockedLeft;
    return 4;
}

// Takes the same empty binary semaphore through the timed mutex call, with a limit of one hour in
// ticks.
int blockInMutexTimedTake(int)
{
    ++blockedEntered;
    osMutexTakeT(blockSema, 250 * 3600);
    ++blockedLeft;
    return 5;
}

// Reads the count under the queue's own lock, since waiting tasks change it from their threads.
// After a deletion this also shows that the cancelled waiter let go of the lock; if it were still
// held, the call would hang.
uint32_t waitersOf(OsMsgQIdT id)
{
    OsMsgQS *q = osMsgQRecordPeek(id);
    pthread_mutex_lock(&q->lock);
    uint32_t n = q->waiters;
    pthread_mutex_unlock(&q->lock);
    return n;
}

// Same check for a semaphore, whose handle gives direct access to the lock and the count.
uint32_t waitersOf(OsSemaIdT s)
{
    pthread_mutex_lock(&s->lock);
    uint32_t n = s->waiters;
    pthread_mutex_unlock(&s->lock);
    return n;
}

// For each kind of wait: block a task, make sure it really waits, delete it, then use the queue or
// semaphore again to show that the cancelled wait left it intact.
TEST(OsTask, DeleteEndsATaskBlockedInAnyWait)
{
    // The flags choose whose waiter count is polled and which object is tried afterwards. With
    // both false, neither object is involved in the wait.
    struct Case {
        const char *what;
        OsTaskEntryFnT entry;
        bool queue;
        bool sema;
    };
    const Case cases[] = {
        {"delay", blockInDelay, false, false},
        {"queue receive forever", blockInQueueReceive, true, false},
        {"queue receive timed", blockInQueueTimedReceive, true, false},
        {"queue send on a full queue", blockInQueueSend, true, false},
        {"semaphore take", blockInSemaTake, false, true},
        {"mutex timed take", blockInMutexTimedTake, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        blockedEntered = 0;
        blockedLeft = 0;
        // Both objects are made anew for each case, so nothing left by one cancelled wait can
        // affect the next. The queue holds one message of 8 bytes.
        blockQueue = osMsgQCreate(1, 8);
        blockSema = osSema4CreateBinary(0);
        // One message fills the queue, so the task's send has to wait.
        if (c.entry == blockInQueueSend) {
            ASSERT_EQ(osMsgQSend(blockQueue, "x", 1, OS_CANT_WAIT), OS_OK);
        }

        OsTaskIdT t = osTaskSpawn("blocked", 60, 0, 0, c.entry, 0);
        // This shows that the task is about to block, not that it has. The waiter counts polled
        // next close that gap.
        ASSERT_TRUE(eventually([] { return blockedEntered.load() == 1; }));
        if (c.queue) {
            ASSERT_TRUE(eventually([] { return waitersOf(blockQueue) == 1; }));
        } else if (c.sema) {
            ASSERT_TRUE(eventually([] { return waitersOf(blockSema) == 1; }));
        } else {
            // A plain delay has no waiter count to poll, so the task gets a short time to reach
            // it.
            std::this_thread::sleep_for(milliseconds(50));
        }

        CaptureStderr();
        auto t0 = steady_clock::now();
        int rc = osTaskDelete(t);
        double took = duration<double>(steady_clock::now() - t0).count();
        std::string err = GetCapturedStderr();
        EXPECT_EQ(rc, OS_OK);
        EXPECT_LT(took, 5.0);
        EXPECT_THAT(err, HasSubstr("osTaskDelete: taskName= blocked had returnVal=0\n"));
        EXPECT_EQ(blockedLeft.load(), 0) << "the wait must not have returned";

        /* The cancelled waiter left the queue or semaphore usable and unlocked. */
        if (c.queue) {
            EXPECT_EQ(waitersOf(blockQueue), 0u);
            char buf[8];
            // The message that filled the queue must still be there. It was sent with length 1 but
            // is received as 8, the message size of the queue. In the receive cases the queue is
            // empty, so one is sent first.
            if (c.entry == blockInQueueSend) {
                EXPECT_EQ(osMsgQReceive(blockQueue, buf, sizeof buf, OS_CANT_WAIT), 8);
            } else {
                EXPECT_EQ(osMsgQSend(blockQueue, "y", 1, OS_CANT_WAIT), OS_OK);
                EXPECT_EQ(osMsgQReceive(blockQueue, buf, sizeof buf, OS_CANT_WAIT), 8);
            }
        }
        if (c.sema) {
            EXPECT_EQ(waitersOf(blockSema), 0u);
            // Giving and then taking without waiting works if the unit is still there, so a
            // cancelled waiter must not have used it up.
            EXPECT_EQ(osSema4Give(blockSema), OS_OK);
            EXPECT_EQ(osSema4Take(blockSema, OS_CANT_WAIT), OS_OK);
        }
        EXPECT_EQ(osMsgQDelete(blockQueue), OS_OK);
        EXPECT_EQ(osSema4Delete(blockSema), OS_OK);
    }
}

int returnSeven(int)
{
    return 7;
}

// An entry that returns by itself is reported and counted as an error by the task layer, but its
// record remains until osTaskDelete collects the return value.
TEST(OsTask, AnEntryThatReturnsStaysListedUntilDeleted)
{
    // The counter belongs to the whole process, so the test compares the difference rather than a
    // fixed value.
    uint32_t before = taskMechErrCnt;
    // The capture has to start before the spawn, because the task prints from its own thread as
    // soon as the entry returns.
    CaptureStderr();
    OsTaskIdT t = osTaskSpawn("returner", 20, 0, 0, returnSeven, 0);
    // finished is a plain integer set by the other thread; atomic_ref gives an atomic read without
    // changing the type of the field.
    ASSERT_TRUE(eventually([&] { return std::atomic_ref<uint32_t>(t->finished).load() == 1; }));
    std::this_thread::sleep_for(milliseconds(50)); /* let it print and count */
    EXPECT_STREQ(osTaskNameGet(t->thread), "returner");
    EXPECT_EQ(osTaskDelete(t), OS_OK);
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("entryPtWrapper for returner was not cancelled; exit return=7 \n"));
    EXPECT_THAT(err, HasSubstr("osTaskDelete: taskName= returner had returnVal=7\n"));
    EXPECT_EQ(err.find("Error deleting task"), std::string::npos);
    // The return adds one, and the deletion that follows adds nothing.
    EXPECT_EQ(taskMechErrCnt, before + 1);
}

TEST(OsTaskDeathTest, BadPriorityOrHandleEndsTheProcess)
{
    // In this style the binary is started again for each death statement instead of merely being
    // forked, which suits a program that runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 0 and 100 are the nearest values outside the accepted range of 1 to 99. The (.|\n)* in the
    // pattern lets other output stand between the two messages.
    EXPECT_DEATH(osTaskSpawn("p0", 0, 0, 0, idleForever, 0),
                 "osTaskSpawn: Error in provided priority=0 > 99 or <= 0\n(.|\n)*Fatal Error: \"osTaskSpawn: Error "
                 "in provided priority\"");
    EXPECT_DEATH(osTaskSpawn("p100", 100, 0, 0, idleForever, 0),
                 "osTaskSpawn: Error in provided priority=100 > 99 or <= 0\n(.|\n)*Fatal Error: \"osTaskSpawn: "
                 "Error in provided priority\"");
    EXPECT_DEATH(osTaskDelete(nullptr), "osTaskDelete: tid invalid!");
    EXPECT_DEATH(osTaskSpawn("noEntry", 10, 0, 0, nullptr, 0),
                 "osTaskSpawn: NULL entry function\n(.|\n)*Fatal Error: \"osTaskSpawn: Cannot create task\"");
}

TEST(OsTask, KillThreadByNamePrefix)
{
    OsTaskIdT t = osTaskSpawn("victimTask", 10, 0, 0, idleForever, 0);
    // Saved first, since the kill deletes the task and t must not be used after it.
    pthread_t thread = t->thread;
    CaptureStderr();
    OrvKillThread("victim");
    std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("osTaskDelete: taskName= victimTask had returnVal=0"));
    EXPECT_EQ(osTaskNameGet(thread), nullptr);

    // An unknown name and the main thread's name each give one message, while a null name gives
    // none, so the expected text has two lines for three calls.
    CaptureStderr();
    OrvKillThread("nosuch");
    OrvKillThread(nullptr);
    OrvKillThread("CLI"); /* the main thread is not a task that can be killed */
    err = GetCapturedStderr();
    EXPECT_EQ(err,
              "OrvKillThread(): Cannot find task nosuch in taskList\n"
              "OrvKillThread(): Cannot find task CLI in taskList\n");
    EXPECT_STREQ(osTaskNameGet(pthread_self()), "CLI");
}

// The prefix selects the task, and the request is limited to 1..99 before it is applied, unlike
// osTaskSpawn, which ends the process for a value outside that range.
TEST(OsTask, SetTaskPriorityAppliesTheClampedRequest)
{
    OsTaskIdT t = osTaskSpawn("prioTask", 10, 0, 0, idleForever, 0);
    struct Case {
        int requested;
        int applied;
    };
    // Within the range the value is kept; 0 and -5 become 1, and 150 becomes 99.
    const Case cases[] = {{30, 30}, {99, 99}, {1, 1}, {0, 1}, {-5, 1}, {150, 99}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        CaptureStderr();
        OrvSetTaskPriority("prio", c.requested);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(err, "OrvSetTaskPriority(): Set priority of prioTask as " + std::to_string(c.applied) + "..\n");
        int policy = -1;
        struct sched_param sp{};
        // The scheduler is asked directly, so a change made to the record alone would not pass.
        ASSERT_EQ(pthread_getschedparam(t->thread, &policy, &sp), 0);
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_EQ(sp.sched_priority, c.applied);
        EXPECT_EQ(t->priority, c.applied);
    }
    CaptureStderr();
    OrvSetTaskPriority("nosuch", 20);
    // Here a null name is reported like an unknown one, whereas OrvKillThread says nothing about
    // it.
    OrvSetTaskPriority(nullptr, 20);
    EXPECT_EQ(GetCapturedStderr(), "OrvSetTaskPriority(): Unable to find the task in taskList..\n"
                                   "OrvSetTaskPriority(): Unable to find the task in taskList..\n");
    EXPECT_EQ(deleteQuietly(t), OS_OK);
}

/* A scratch directory removed at the end of the test. */
struct ScratchDir {
    fs::path path;
    ScratchDir()
    {
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over
        // the X characters.
        char tmpl[] = "/tmp/kvt_task_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~ScratchDir()
    {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Creates a file with exactly the given mode. The mode is set by chmod because the umask
    // applies to the file at creation; the temporary stream is closed by then, so the text has
    // been written out.
    fs::path file(const char *name, const std::string &text, mode_t mode) const
    {
        fs::path p = path / name;
        std::ofstream(p) << text;
        chmod(p.c_str(), mode);
        return p;
    }
};

/* Restores the restart settings and the working directory. */
struct RestartSettingsGuard {
    // Taken when the guard is constructed, so declare the guard before changing the directory.
    fs::path cwd = fs::current_path();
    ~RestartSettingsGuard()
    {
        // Two null arguments bring back the default program and option.
        OrvRestartProgramSet(nullptr, nullptr);
        fs::current_path(cwd);
    }
};

// The defaults depend on the working directory, so the test moves to an empty one first.
TEST(OsTaskRestart, SettingsHaveTheirDefaults)
{
    RestartSettingsGuard guard;
    ScratchDir dir;
    fs::current_path(dir.path);
    ASSERT_EQ(OrvRestartProgramSet(nullptr, nullptr), KVT_OK);
    EXPECT_STREQ(OrvRestartProgramGet(), "/tmp/orv_timesync_1.sh");
    EXPECT_STREQ(OrvRestartOptionGet(), "-d");
    // The file is created after the settings were reset, and the next getters already answer
    // differently: the default is worked out when it is asked for.
    dir.file("orvTimeSync", "", 0755);
    EXPECT_STREQ(OrvRestartProgramGet(), "./orvTimeSync");
    EXPECT_STREQ(OrvRestartOptionGet(), "-x");

    ASSERT_EQ(OrvRestartProgramSet("/opt/restart", "-r"), KVT_OK);
    EXPECT_STREQ(OrvRestartProgramGet(), "/opt/restart");
    EXPECT_STREQ(OrvRestartOptionGet(), "-r");
    // In each of these two calls one argument is too long and the other acceptable; the pair is
    // refused as a whole, so the earlier program stays set.
    EXPECT_EQ(OrvRestartProgramSet(std::string(300, 'a').c_str(), "-r"), KVT_PARAMETER_INVALID);
    EXPECT_EQ(OrvRestartProgramSet("/x", std::string(40, 'b').c_str()), KVT_PARAMETER_INVALID);
    EXPECT_STREQ(OrvRestartProgramGet(), "/opt/restart") << "a refused setting changes nothing";
}

TEST(OsTaskRestart, CheckRefusesUnsafePrograms)
{
    ScratchDir dir;
    struct Case {
        const char *what;
        const char *name;
        mode_t mode;
        uid_t owner;  /* (uid_t)-1 keeps the creator */
        bool fifo;
        bool directory;
        const char *why; /* nullptr: accepted */
    };
    const uid_t stranger = geteuid() == 0 ? 4242 : static_cast<uid_t>(-1);
    const Case cases[] = {
        {"owner-only executable", "good", 0755, static_cast<uid_t>(-1), false, false, nullptr},
        {"world-writable", "ww", 0777, static_cast<uid_t>(-1), false, false, "writable by group or others"},
        {"group-writable", "gw", 0775, static_cast<uid_t>(-1), false, false, "writable by group or others"},
        {"FIFO", "fifo", 0755, static_cast<uid_t>(-1), true, false, "not a regular file"},
        {"directory", "dir", 0755, static_cast<uid_t>(-1), false, true, "not a regular file"},
        {"someone else's", "other", 0755, stranger, false, false, "not owned by root or by this user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != static_cast<uid_t>(-1) && geteuid() != 0)
            continue; /* cannot give a file away */
        fs::path p = dir.path / c.name;
        if (c.fifo) {
            ASSERT_EQ(mkfifo(p.c_str(), c.mode), 0);
        } else if (c.directory) {
            ASSERT_EQ(mkdir(p.c_str(), c.mode), 0);
        } else {
            dir.file(c.name, "#!/bin/sh\n", c.mode);
        }
        // Repeated for all kinds, since mkfifo and mkdir drop the bits masked by the umask, such
        // as the group and other write bits.
        chmod(p.c_str(), c.mode);
        if (c.owner != static_cast<uid_t>(-1)) {
            ASSERT_EQ(chown(p.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        }
        // Without O_NONBLOCK, opening a FIFO for reading would block until some process opened it
        // for writing.
        int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        // Starts as a text so that the null expected for an accepted program must have been stored
        // by the check.
        const char *why = "unset";
        kvt_StatusE rc = OrvRestartProgramCheck(fd, &why);
        close(fd);
        if (c.why == nullptr) {
            EXPECT_EQ(rc, KVT_OK);
            EXPECT_EQ(why, nullptr);
        } else {
            EXPECT_EQ(rc, KVT_NOT_ALLOWED);
            EXPECT_STREQ(why, c.why);
        }
    }
}

TEST(OsTaskRestart, RefusedProgramsAreTracedAndTheCallReturns)
{
    RestartSettingsGuard guard;
    ScratchDir dir;
    // Without such a task in the list there would be nothing to restart for, and the call would
    // return before looking at the program. Its name is expected in the trace.
    OsTaskIdT t = osTaskSpawn("useless", 10, 0, 0, idleForever, 0);
    fs::path fifo = dir.path / "fifo";
    // Nobody opens the other end, so a blocking open inside the call would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0755), 0);
    struct Case {
        const char *what;
        std::string program;
        const char *expect;
    };
    // The expected errno=2 is ENOENT on Linux. The other three exist but are turned down for their
    // mode or file type.
    const Case cases[] = {
        {"world-writable file", dir.file("ww.sh", "#!/bin/sh\nexit 0\n", 0777).string(),
         "refused (writable by group or others); no restart"},
        {"FIFO", fifo.string(), "refused (not a regular file); no restart"},
        {"directory", dir.path.string(), "refused (not a regular file); no restart"},
        {"missing file", (dir.path / "missing").string(), "cannot be opened, errno=2; no restart"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(OrvRestartProgramSet(c.program.c_str(), "-x"), KVT_OK);
        CaptureStdout();
        OrvKillUselessThread(); /* must come back */
        std::string out = GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr("OrvKillUselessThread catch error(TaskName:useless), restart PTP!\n"));
        EXPECT_THAT(out, HasSubstr("restart program " + c.program + " " + c.expect));
    }
    EXPECT_EQ(deleteQuietly(t), OS_OK);
}

TEST(OsTaskRestart, OnlyTheMainThreadAndTheCalibrationTaskMeansNoRestart)
{
    RestartSettingsGuard guard;
    ScratchDir dir;
    // The script would create this file, so its absence is evidence that no restart took place.
    fs::path marker = dir.path / "ran";
    fs::path script = dir.file("r.sh", "#!/bin/sh\ntouch " + marker.string() + "\n", 0755);
    ASSERT_EQ(OrvRestartProgramSet(script.c_str(), "-x"), KVT_OK);
    OsTaskIdT cal = osTaskSpawn("orv_dorvan_rtc_calibration", 10, 0, 0, idleForever, 0);
    OsTaskIdT cli = osTaskSpawn("CLIworker", 10, 0, 0, idleForever, 0);
    // The call runs in the test process itself: an actual restart would replace the whole test
    // program.
    CaptureStdout();
    OrvKillUselessThread();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(deleteQuietly(cal), OS_OK);
    EXPECT_EQ(deleteQuietly(cli), OS_OK);
}

/* Runs OrvKillUselessThread in a forked child; the child's exit status (99
 * when the call came back). */
int restartInChild()
{
    // Empties the buffers first, since the child inherits a copy of unwritten text and could print
    // it a second time.
    fflush(stdout);
    fflush(stderr);
    // The child has the calling thread alone, but its copy of the memory still holds the task
    // list, so the idle task counts there too.
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        // The new program inherits this redirection, so neither the trace nor its own output mixes
        // with the test report.
        dup2(devnull, 1);
        OrvKillUselessThread();
        // Reached when the restart was refused. _exit keeps the child from returning into the test
        // and running the remaining ones.
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a child that did not exit normally, for example one ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OsTaskRestart, AnAcceptedProgramReplacesTheProcessWithItsArgumentVector)
{
    RestartSettingsGuard guard;
    ScratchDir dir;
    OsTaskIdT t = osTaskSpawn("useless", 10, 0, 0, idleForever, 0);

    /* A binary sees argv = {program, option}: a copy of this test program reports it. */
    fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path copy = dir.path / "restarter";
    // A private copy lets the test fix mode and owner without depending on how the built binary
    // was installed.
    fs::copy_file(self, copy);
    chmod(copy.c_str(), 0755);
    fs::path argvOut = dir.path / "argv";
    // Passed on through fork and exec to the copy, and unset again right after so that later
    // children start normally.
    setenv("KVT_RESTART_PROBE", argvOut.c_str(), 1);
    ASSERT_EQ(OrvRestartProgramSet(copy.c_str(), "-x"), KVT_OK);
    int status = restartInChild();
    unsetenv("KVT_RESTART_PROBE");
    EXPECT_EQ(status, 0);
    std::ifstream in(argvOut, std::ios::binary);
    std::string argv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The kernel ends each argument with a NUL, so the expected text is path, NUL, option, NUL.
    // The NULs are built as one-character strings because a literal would stop at them.
    EXPECT_EQ(argv, copy.string() + std::string(1, '\0') + "-x" + std::string(1, '\0'));

    /* A script also runs (its descriptor stays readable by the interpreter) and gets the option. */
    fs::path optOut = dir.path / "opt";
    // Writes the argument count and the first argument, so an option of -d gives 1:-d.
    fs::path script = dir.file("r.sh", "#!/bin/sh\necho \"$#:$1\" > " + optOut.string() + "\n", 0755);
    ASSERT_EQ(OrvRestartProgramSet(script.c_str(), "-d"), KVT_OK);
    EXPECT_EQ(restartInChild(), 0);
    std::ifstream optIn(optOut);
    std::string opt;
    std::getline(optIn, opt);
    EXPECT_EQ(opt, "1:-d");

    /* The same script made world-writable is refused: the child comes back. */
    chmod(script.c_str(), 0757);
    // The earlier result is removed, so that a file found afterwards could come from a second run
    // alone.
    fs::remove(optOut);
    EXPECT_EQ(restartInChild(), 99);
    EXPECT_FALSE(fs::exists(optOut));

    EXPECT_EQ(deleteQuietly(t), OS_OK);
}

} // namespace
