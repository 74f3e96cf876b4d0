/*
 * Exercises the path of a raised signal: the handler writes its number to a pipe, and the signal
 * task reads it and runs the registered callout. The recording callout appends to a list under a
 * mutex on the task's thread, while the test thread polls that list and empties it. Registered
 * callouts, the shutdown flag and the list are shared by the whole process, so the fixture stops
 * the task, unregisters and resets after a test. Tests of registration and of the bare handler
 * need no task and use no fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <vector>

#include "kvt_OsShutdown.h"
#include "kvt_OsSignal.h"
#include "kvt_OsTask.h"

namespace {

/* Real-time signals of these tests, away from the system's own 54, 62, 63. */
const int SIG_A = SIGRTMIN + 8;
// In glibc SIGRTMIN is a function call, usually giving 34, so these are run-time constants (42, 43
// and 44 then) and cannot serve as case labels.
const int SIG_B = SIGRTMIN + 9;
const int SIG_C = SIGRTMIN + 10;

/* The signal task is a SCHED_FIFO thread: it needs the right to create one. */
bool fifoAllowed()
{
    // Finds out by trying: it creates a thread with the task's policy and priority, and a refusal
    // by pthread_create is the answer.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Without this the new thread would inherit the creator's policy, the two settings below would
    // be ignored and the probe would succeed without the right.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    struct sched_param param{};
    param.sched_priority = KVT_OS_SIGNAL_TASK_PRIORITY;
    pthread_attr_setschedparam(&attr, &param);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, [](void *) -> void * { return nullptr; }, nullptr);
    pthread_attr_destroy(&attr);
    if (rc == 0)
        pthread_join(thread, nullptr);
    return rc == 0;
}

std::string threadName()
{
    // PR_GET_NAME writes at most 16 bytes with the terminator, so the last zeroed byte keeps the
    // array a valid string.
    char name[17] = {};
    prctl(PR_GET_NAME, name);
    return name;
}

/* What the callouts saw, in the order they ran. */
struct Call {
    int sigNum;
    int param;
    // Taken inside the callout, so it tells which thread ran it.
    std::string thread;
};
// Guards calls, which the signal task writes and the test thread reads.
std::mutex callsLock;
std::vector<Call> calls;

// Runs as ordinary code on the task's thread, not inside a signal handler, which is why it may
// lock a mutex and allocate memory.
void recordingCallout(int sigNum, int param)
{
    std::lock_guard<std::mutex> guard(callsLock);
    calls.push_back({sigNum, param, threadName()});
}

// Empties the list and hands back its content in one locked step, so a call recorded meanwhile
// lands either in this result or in the next one.
std::vector<Call> takeCalls()
{
    std::lock_guard<std::mutex> guard(callsLock);
    std::vector<Call> out;
    out.swap(calls);
    return out;
}

size_t callCount()
{
    std::lock_guard<std::mutex> guard(callsLock);
    return calls.size();
}

/* Waits up to 5 s for n recorded calls. */
bool waitForCalls(size_t n)
{
    for (int i = 0; i < 500 && callCount() < n; ++i)
        osTaskDelay(10);
    // Counted afresh after the loop, so a call recorded during the last delay still counts.
    return callCount() >= n;
}

// Takes a signal number and returns a pointer to a handler. The null second argument makes
// sigaction report the current action without changing it.
void (*dispositionOf(int sigNum))(int)
{
    struct sigaction sa{};
    sigaction(sigNum, nullptr, &sa);
    return sa.sa_handler;
}

class SignalTask : public testing::Test {
protected:
    void SetUp() override
    {
        if (!fifoAllowed())
            GTEST_SKIP() << "SCHED_FIFO threads are not permitted here";
        // Drops calls that an earlier test left behind.
        takeCalls();
    }
    // Also runs after a skip or a failed ASSERT, so it checks what is really running or registered
    // before undoing it.
    void TearDown() override
    {
        // The task goes first, so that no callout is still running while the registrations are
        // removed.
        if (osSignalTaskRunning() != 0)
            osSignalTaskStop();
        for (int sig : {SIG_A, SIG_B, SIG_C})
            if (osSignalCalloutGet(sig) != nullptr)
                osSignalHandlerUnregister(sig);
        osShutdownInProgress = 0;
    }
};

TEST_F(SignalTask, StartRunStopAndStartAgain)
{
    ASSERT_EQ(osSignalHandlerRegister(SIG_A, recordingCallout), KVT_OK);
    EXPECT_EQ(dispositionOf(SIG_A), osSignalHandlerWrapper);

    /* Before the start there is no pipe: the handler marks the lost signal. */
    testing::internal::CaptureStderr();
    // The handler runs inside raise(), so its mark has been written before the capture ends.
    raise(SIG_A);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "|");

    testing::internal::CaptureStdout();
    ASSERT_EQ(osSignalTaskStart(), KVT_OK);
    // A second start is refused, yet it prints the "starting" line again before "already started",
    // so the output must hold that line twice.
    EXPECT_EQ(osSignalTaskStart(), KVT_MULTIPLE_INIT_ATTEMPT);
    /* the new task's own "started" line may come in between */
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t first = out.find("osSignalTaskStart: starting signal task\n");
    // If the first search fails, npos + 1 wraps to 0 and this search fails as well, so the one
    // ASSERT below covers both.
    const size_t second = out.find("osSignalTaskStart: starting signal task\n", first + 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_NE(out.find("osSignalTaskStart: task already started!\n", second), std::string::npos) << out;

    for (int i = 0; i < 3; ++i)
        raise(SIG_A);
    ASSERT_TRUE(waitForCalls(3));
    // Gives a surplus fourth call time to show up before the count is checked.
    osTaskDelay(50);
    auto seen = takeCalls();
    ASSERT_EQ(seen.size(), 3u) << "each raise runs the callout once";
    for (const auto &c : seen) {
        EXPECT_EQ(c.sigNum, SIG_A);
        EXPECT_EQ(c.param, 0);
        EXPECT_EQ(c.thread, "kvOsSignalTask");
    }
    EXPECT_EQ(osSignalTaskRunning(), 1u);

    EXPECT_EQ(osSignalTaskStop(), OS_OK);
    EXPECT_EQ(osSignalTaskRunning(), 0u);
    EXPECT_EQ(osSignalTaskStop(), OS_OK) << "stopping a stopped task is harmless";

    testing::internal::CaptureStderr();
    raise(SIG_A);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "|") << "the pipe is closed again";

    // The registration of SIG_A outlives the stop, so the restarted task runs the callout without
    // a new registration.
    ASSERT_EQ(osSignalTaskStart(), KVT_OK);
    raise(SIG_A);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(takeCalls().at(0).thread, "kvOsSignalTask");
    EXPECT_EQ(osSignalTaskStop(), OS_OK);
}

TEST_F(SignalTask, CalloutsRunOneAfterTheOtherInArrivalOrder)
{
    // Static because the lambdas must convert to plain function pointers and so cannot capture.
    // They are reset below in case the test is repeated in one process.
    static std::atomic<int> inBlocker{0};
    static std::atomic<int> release{0};
    static std::atomic<int> done{0};
    inBlocker = 0;
    release = 0;
    done = 0;
    // Holds the signal task inside a callout until release is set, so that numbers raised
    // meanwhile pile up in the pipe.
    auto blocker = [](int sigNum, int param) {
        recordingCallout(sigNum, param);
        inBlocker = 1;
        while (release == 0)
            osTaskDelay(1);
    };
    auto marker = [](int, int) { done = 1; };

    ASSERT_EQ(osSignalTaskStart(), KVT_OK);
    ASSERT_EQ(osSignalHandlerRegister(SIG_A, blocker), KVT_OK);
    ASSERT_EQ(osSignalHandlerRegister(SIG_B, recordingCallout), KVT_OK);

    /* raise() runs the handler in this thread before it returns, so the
     * pipe receives the numbers in this order. */
    raise(SIG_A);
    // Raising the others only once the blocker runs ensures that they have to wait behind it.
    while (inBlocker == 0)
        osTaskDelay(1);
    for (int sig : {SIG_B, SIG_A, SIG_B, SIG_B})
        raise(sig);
    osTaskDelay(50);
    EXPECT_EQ(callCount(), 1u) << "nothing runs while a callout runs";
    release = 1;
    // Five calls: the first SIG_A and the four raised behind it. The second SIG_A enters the
    // blocker too, but release is already 1 and it returns at once.
    ASSERT_TRUE(waitForCalls(5));
    std::vector<int> order;
    for (const auto &c : takeCalls())
        order.push_back(c.sigNum);
    EXPECT_EQ(order, (std::vector<int>{SIG_A, SIG_B, SIG_A, SIG_B, SIG_B}));

    /* A number whose callout is removed while it waits in the pipe is
     * reported by the task, unless the host has declared a shutdown. */
    for (uint32_t shutdown : {0u, 1u}) {
        SCOPED_TRACE(shutdown);
        osShutdownInProgress = shutdown;
        inBlocker = 0;
        release = 0;
        done = 0;
        ASSERT_EQ(osSignalHandlerRegister(SIG_B, recordingCallout), KVT_OK);
        ASSERT_EQ(osSignalHandlerRegister(SIG_C, marker), KVT_OK);
        testing::internal::CaptureStdout();
        raise(SIG_A);
        while (inBlocker == 0)
            osTaskDelay(1);
        raise(SIG_B);
        // The number is already in the pipe and the task is still held by the blocker, so the task
        // will meet SIG_B with no callout.
        ASSERT_EQ(osSignalHandlerUnregister(SIG_B), KVT_OK);
        // Serves as an end mark: the pipe keeps the order, so once done is 1 the task has dealt
        // with SIG_B and its output is complete.
        raise(SIG_C);
        release = 1;
        for (int i = 0; i < 500 && done == 0; ++i)
            osTaskDelay(10);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(done, 1);
        const std::string line = "osSignalTask: unhandled signal=" + std::to_string(SIG_B) + " received or > 64";
        // The line must appear in the round with shutdown 0 and be absent in the round with
        // shutdown 1.
        EXPECT_EQ(out.find(line) != std::string::npos, shutdown == 0) << out;
        takeCalls();
    }
    osShutdownInProgress = 0;
    EXPECT_EQ(osSignalTaskStop(), OS_OK);
}

TEST_F(SignalTask, UnregisteredSignalIsIgnored)
{
    ASSERT_EQ(osSignalTaskStart(), KVT_OK);
    ASSERT_EQ(osSignalHandlerRegister(SIG_C, recordingCallout), KVT_OK);
    ASSERT_EQ(osSignalHandlerUnregister(SIG_C), KVT_OK);
    EXPECT_EQ(osSignalCalloutGet(SIG_C), nullptr);
    // Ignored, not reset to the default action, which for a real-time signal would end the process
    // at the raise below.
    EXPECT_EQ(dispositionOf(SIG_C), SIG_IGN);
    testing::internal::CaptureStderr();
    raise(SIG_C);
    osTaskDelay(100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(callCount(), 0u);
    EXPECT_EQ(osSignalTaskStop(), OS_OK);
}

/* Registration checks every number before it touches the table. */
TEST(SignalRegistration, NumbersOutsideTheTableAreRefused)
{
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    struct Case {
        int sigNum;
        kvt_StatusE expected;
    } cases[] = {
        {65, KVT_TABLE_FULL},
        {-1, KVT_TABLE_FULL},
        {1000000, KVT_TABLE_FULL},
        {-2147483647 - 1, KVT_TABLE_FULL},
        {0, KVT_ERROR},       /* in the table, but no signal */
        {SIGKILL, KVT_ERROR}, /* cannot be caught */
        {SIGSTOP, KVT_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sigNum);
        testing::internal::CaptureStdout();
        EXPECT_EQ(osSignalHandlerRegister(c.sigNum, recordingCallout), c.expected);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.expected == KVT_TABLE_FULL) {
            EXPECT_NE(out.find("osSignalHandlerRegister: signal " + std::to_string(c.sigNum) +
                               " handler, not enough space"),
                      std::string::npos)
                << out;
        }
        EXPECT_EQ(osSignalCalloutGet(c.sigNum), nullptr);
    }
    for (int sig : {65, -1, 1000000}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(osSignalHandlerUnregister(sig), KVT_TABLE_FULL);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Error Unregistering signal " + std::to_string(sig) +
                                                              " handler, out of range"),
                  std::string::npos);
    }
    // Expects an empty table up to and including the last index, so earlier tests must have
    // unregistered what they used.
    for (int sig = 0; sig <= KVT_OS_SIGNAL_MAX; ++sig)
        EXPECT_EQ(osSignalCalloutGet(sig), nullptr) << sig;

    ASSERT_EQ(osSignalHandlerRegister(KVT_OS_SIGNAL_MAX, recordingCallout), KVT_OK) << "the last entry is usable";
    EXPECT_EQ(osSignalCalloutGet(KVT_OS_SIGNAL_MAX), recordingCallout);
    EXPECT_EQ(osSignalHandlerUnregister(KVT_OS_SIGNAL_MAX), KVT_OK);
}

TEST(SignalRegistration, HandlerWithoutCalloutWritesItsMessageOnly)
{
    static const char message[] = "osSignalHandlerWrapper: ERROR No callout registered\n";
    const std::string expected(message, sizeof message); /* with the terminating zero: 53 bytes */
    ASSERT_EQ(expected.size(), 53u);
    // The handler is called directly, not through raise(), so numbers that are no signals, such as
    // -7, can reach it too.
    for (int sig : {SIG_B, 0, 65, 255, -7}) {
        SCOPED_TRACE(sig);
        testing::internal::CaptureStderr();
        osSignalHandlerWrapper(sig);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    }
}

TEST(SignalRegistration, InterruptConnectConnectsNothing)
{
    static int vector;
    auto routine = [](int) {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(osInterruptConnect(&vector, routine, 1), OS_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    EXPECT_EQ(osInterruptConnect(nullptr, routine, 1), OS_OK);
    EXPECT_EQ(osInterruptConnect(&vector, nullptr, 1), OS_OK);
    EXPECT_EQ(osInterruptConnect(&vector, routine, 0), OS_OK);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    // Stepping one past each match finds the next one. The three calls with a null or zero
    // argument give three lines, although each returned OS_OK.
    for (size_t at = 0; (at = out.find("osInterruptConnect: Either vector, routine or parameter is NULL", at)) !=
                        std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 3u);
}

TEST(SignalRegistrationDeathTest, NullCalloutIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The group (.|\n)* lets other output, line breaks included, stand between the two messages.
    EXPECT_DEATH(osSignalHandlerRegister(SIG_A, nullptr),
                 "Invalid pointer: callout(.|\n)*Fatal Error: \"osSignalHandlerRegister: NULL callout provided\"");
}

} // namespace
