#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "kvt_OsSema.h"
#include "kvt_TestSanitizer.h"
#include "kvt_TestSlowWaiter.h"

using namespace std::chrono;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

double secondsSince(steady_clock::time_point t0)
{
    return duration<double>(steady_clock::now() - t0).count();
}

/* Returns once n threads are inside a wait on the semaphore. */
void waitForWaiters(OsSemaIdT s, uint32_t n)
{
    for (;;) {
        pthread_mutex_lock(&s->lock);
        const uint32_t inside = s->waiters;
        pthread_mutex_unlock(&s->lock);
        if (inside == n)
            return;
        std::this_thread::yield();
    }
}

TEST(OsMutex, IsNotRecursiveAndAnotherThreadReleasesIt)
{
    OsSemaIdT m = osMutexCreate();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(osMutexTake(m), OS_OK);
    std::atomic<int> secondTake{99};
    std::thread same([&] { secondTake = osMutexTake(m); });
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(secondTake.load(), 99) << "second take must block";
    std::thread([&] { EXPECT_EQ(osMutexGive(m), OS_OK); }).join();
    same.join();
    EXPECT_EQ(secondTake.load(), OS_OK);
    EXPECT_EQ(osMutexGive(m), OS_OK);
    EXPECT_EQ(osMutexDelete(m), OS_OK);
}

TEST(OsMutex, GivingAnAvailableMutexLeavesItAvailableOnce)
{
    OsSemaIdT m = osMutexCreate();
    EXPECT_EQ(osMutexGive(m), OS_OK);
    EXPECT_EQ(osMutexGive(m), OS_OK);
    EXPECT_EQ(osSema4Take(m, OS_CANT_WAIT), OS_OK);
    EXPECT_EQ(osSema4Take(m, OS_CANT_WAIT), OS_ERROR);
    EXPECT_EQ(osMutexDelete(m), OS_OK);
}

TEST(OsSema, CountingAndBinaryCounts)
{
    OsSemaIdT c = osSema4CreateCounting(0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(osSema4Give(c), OS_OK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(osSema4Take(c, OS_CANT_WAIT), OS_OK) << i;
    CaptureStderr();
    EXPECT_EQ(osSema4Take(c, OS_CANT_WAIT), OS_ERROR);
    EXPECT_EQ(GetCapturedStderr(), "") << "an empty no-wait take prints nothing";
    EXPECT_EQ(osSema4Delete(c), OS_OK);

    OsSemaIdT empty = osSema4CreateBinary(0);
    OsSemaIdT full = osSema4CreateBinary(5);
    EXPECT_EQ(osSema4Take(empty, OS_CANT_WAIT), OS_ERROR);
    EXPECT_EQ(osSema4Take(full, OS_CANT_WAIT), OS_OK);
    EXPECT_EQ(osSema4Take(full, OS_CANT_WAIT), OS_ERROR);
    EXPECT_EQ(osSema4Delete(empty), OS_OK);
    EXPECT_EQ(osSema4Delete(full), OS_OK);
}

TEST(OsSema, NegativeCountAllowsNoTakeWithAnyTimeout)
{
    /* Created at -1: two gives before the first take, for a no-wait, a timed
     * and an unlimited take alike. */
    OsSemaIdT c = osSema4CreateCounting(-1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(osSema4Take(c, OS_CANT_WAIT), OS_ERROR);
    EXPECT_EQ(osSema4Take(c, 5), OS_ERROR);
    EXPECT_EQ(osSema4Give(c), OS_OK);
    EXPECT_EQ(osSema4Take(c, 5), OS_ERROR);
    std::atomic<int> result{99};
    std::thread taker([&] { result = osSema4Take(c, OS_WAIT_FOREVER); });
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(result.load(), 99) << "an unlimited take waits while the count is not above 0";
    EXPECT_EQ(osSema4Give(c), OS_OK);
    taker.join();
    EXPECT_EQ(result.load(), OS_OK);
    EXPECT_EQ(osSema4Take(c, OS_CANT_WAIT), OS_ERROR);
    EXPECT_EQ(osSema4Delete(c), OS_OK);
}

TEST(OsSema, TimedTakeOnAHeldMutexFailsAfterItsTicks)
{
    OsSemaIdT m = osMutexCreate();
    ASSERT_EQ(osMutexTake(m), OS_OK);
    auto t0 = steady_clock::now();
    EXPECT_EQ(osMutexTakeT(m, 250), OS_ERROR);
    double waited = secondsSince(t0);
    EXPECT_GE(waited, 0.99);
    EXPECT_LT(waited, 3.0);

    /* a give during a timed wait ends it with success */
    std::thread giver([&] {
        std::this_thread::sleep_for(milliseconds(50));
        osMutexGive(m);
    });
    EXPECT_EQ(osMutexTakeT(m, 2500), OS_OK);
    giver.join();
    EXPECT_EQ(osMutexGive(m), OS_OK);
    EXPECT_EQ(osMutexDelete(m), OS_OK);
}

TEST(OsSema, DeleteWakesABlockedTakerWithFailure)
{
    OsSemaIdT m = osMutexCreate();
    ASSERT_EQ(osMutexTake(m), OS_OK);
    std::atomic<int> result{99};
    CaptureStderr();
    std::thread taker([&] { result = osMutexTake(m); });
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(osMutexDelete(m), OS_OK);
    taker.join();
    std::string err = GetCapturedStderr();
    EXPECT_EQ(result.load(), OS_ERROR);
    EXPECT_NE(err.find("osSema4Take: Mutex "), std::string::npos) << err;
    EXPECT_NE(err.find(" is shutting down (WAIT_FOREVER)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Take during shutdown by "), std::string::npos) << err;
}

/* Many waiters, forever and timed, woken by a delete that races with their
 * arrival: under AddressSanitizer a record freed while a waiter still uses
 * it shows up as a use-after-free. */
TEST(OsSema, DeleteWhileWaitingNeverFreesUnderAWaiter)
{
    CaptureStderr();
    for (int round = 0; round < 200; ++round) {
        OsSemaIdT s = osSema4CreateCounting(0);
        std::atomic<int> failed{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&, i] {
                int rc = osSema4Take(s, (i % 2) != 0 ? OS_WAIT_FOREVER : 500);
                if (rc != OS_OK)
                    ++failed;
            });
        }
        /* every waiter inside its wait: a take that starts after the delete
         * would be a use of a deleted handle */
        waitForWaiters(s, 4);
        if ((round % 3) == 0)
            std::this_thread::sleep_for(microseconds(200));
        EXPECT_EQ(osSema4Delete(s), OS_OK);
        for (auto &t : waiters)
            t.join();
        EXPECT_EQ(failed.load(), 4);
    }
    GetCapturedStderr();
}

/* A waiter that is slow to come back from its wake-up (held in a signal
 * handler until the test lets it go) still finds the record: delete waits a
 * while for it, then leaves the freeing to it. */
TEST(OsSema, DeleteLeavesTheRecordToASlowWaiter)
{
    kvt_TestSlowWaiter slow;
    ASSERT_TRUE(slow.installed());
    OsSemaIdT s = osSema4CreateCounting(0);
    std::atomic<int> result{12345};
    CaptureStderr();
    std::thread waiter([&] { result = osSema4Take(s, OS_WAIT_FOREVER); });
    waitForWaiters(s, 1);
    ASSERT_TRUE(slow.hold(waiter));
    auto t0 = steady_clock::now();
    EXPECT_EQ(osSema4Delete(s), OS_OK);
    EXPECT_GE(secondsSince(t0), OS_DELETE_USERS_WAIT_MS / 1000.0 - 0.01);
    /* Shut down and held by the waiter's reference alone. */
    EXPECT_EQ(s->shutdown, 1u);
    EXPECT_EQ(s->refs.load(), 1u);
    EXPECT_EQ(result.load(), 12345);
    slow.release();
    waiter.join();
    GetCapturedStderr();
    EXPECT_EQ(result.load(), OS_ERROR);
}

/* A waiter cancelled inside its wait leaves the semaphore usable and deletable. */
TEST(OsSema, CancelledWaiterLeavesTheSemaphoreConsistent)
{
    OsSemaIdT s = osSema4CreateCounting(0);
    pthread_t th;
    ASSERT_EQ(pthread_create(
                  &th, nullptr,
                  [](void *arg) -> void * {
                      osSema4Take(static_cast<OsSemaIdT>(arg), OS_WAIT_FOREVER);
                      return nullptr;
                  },
                  s),
              0);
    std::this_thread::sleep_for(milliseconds(50));
    pthread_cancel(th);
    void *ret = nullptr;
    pthread_join(th, &ret);
    EXPECT_EQ(ret, PTHREAD_CANCELED);
    EXPECT_EQ(s->waiters, 0u);
    EXPECT_EQ(osSema4Give(s), OS_OK);
    EXPECT_EQ(osSema4Take(s, OS_CANT_WAIT), OS_OK);
    EXPECT_EQ(osSema4Delete(s), OS_OK);
}

TEST(OsSema, UseAfterDeleteStartsFailWhileWaitersRemain)
{
    /* between the delete and the last waiter leaving, the record still
     * exists and refuses every use */
    OsSemaIdT s = osSema4CreateCounting(0);
    s->shutdown = 1;
    CaptureStderr();
    EXPECT_EQ(osSema4Give(s), OS_ERROR);
    EXPECT_EQ(osSema4Take(s, OS_CANT_WAIT), OS_ERROR);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Give during shutdown by"), std::string::npos) << err;
    EXPECT_NE(err.find("Take during shutdown by"), std::string::npos) << err;
    s->shutdown = 0;
    EXPECT_EQ(osSema4Delete(s), OS_OK);
}

TEST(OsMutex, NullTakeIsCountedAndTheProcessGoesOn)
{
    CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(osMutexTake(nullptr), OS_ERROR);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(), "osMutexTake: Mutex NULL error mutex=0x0\n");
}

TEST(OsMutexDeathTest, NullHandlesOfOtherOperationsAbort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(osMutexGive(nullptr), "osMutexGive: Mutex NULL error mutex=0x0");
    EXPECT_DEATH(osMutexTakeT(nullptr, 1), "osMutexTakeT: Mutex NULL error");
    EXPECT_DEATH(osMutexDelete(nullptr), "osMutexDelete: Mutex NULL error");
    EXPECT_DEATH(osSema4Give(nullptr), "osSema4Give: Mutex NULL error");
    EXPECT_DEATH(osSema4Take(nullptr, 0), "osSema4Take: Mutex NULL error");
    EXPECT_DEATH(osSema4Delete(nullptr), "osSema4Delete: Mutex NULL error");
}

/* The general destroy with retries (no delete uses it any more). Destroying
 * a locked mutex is undefined in POSIX; this C library answers EBUSY, which
 * is what the retries are for. ThreadSanitizer reports such a destroy as the
 * fault it is, so there only the unlocked case runs. */
TEST(OsSema, DestroyRetryReturnsBusyWhileLocked)
{
    {
        pthread_mutex_t unlocked;
        ASSERT_EQ(pthread_mutex_init(&unlocked, nullptr), 0);
        auto t0 = steady_clock::now();
        EXPECT_EQ(osPthreadMutexDestroyRetry(&unlocked, 500, 1000), 0);
        EXPECT_LT(secondsSince(t0), 0.4) << "an unlocked mutex goes at the first attempt";
    }
    if (KVT_TEST_TSAN)
        GTEST_SKIP() << "a locked destroy is reported by ThreadSanitizer";

    pthread_mutex_t mtx = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&mtx, &attr);
    pthread_mutexattr_destroy(&attr);
    pthread_mutex_lock(&mtx);
    /* locked: busy for the whole retry time */
    auto t0 = steady_clock::now();
    int rc = osPthreadMutexDestroyRetry(&mtx, 10, 50);
    EXPECT_GE(secondsSince(t0), 0.04);
    if (rc == 0)
        GTEST_SKIP() << "this C library destroys a locked mutex without complaint";
    EXPECT_EQ(rc, EBUSY);
    pthread_mutex_unlock(&mtx);
    EXPECT_EQ(osPthreadMutexDestroyRetry(&mtx, 10, 50), 0);
}

} // namespace
