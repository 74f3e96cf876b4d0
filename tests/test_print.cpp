/*
 * Checks the immediate print calls and the task delay through their visible effects. The print
 * tests compare the exact text, line end included, by capturing stdout or writing to a
 * memory-backed file. The delay tests time osTaskDelay on the steady clock, in the test's own
 * thread or in a second one that is signalled or cancelled while it sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string>
#include <thread>

#include "kvt_LogMsgQ.h"
#include "kvt_OsTask.h"
#include "kvt_Trace.h"

using namespace std::chrono;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Returns the elapsed milliseconds even when the delay call fails, because EXPECT_EQ records the
// failure and carries on.
double timeDelay(int ms)
{
    auto t0 = steady_clock::now();
    EXPECT_EQ(osTaskDelay(ms), 0);
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

TEST(ImmediatePrint, TraceAlwaysPrintsTheLineWithCrLf)
{
    CaptureStdout();
    kvt_TraceAlways("value=%d", 42);
    kvt_TraceAlways("%s %d %u %x %p %s", kvt_W("six"), kvt_W(-1), 7, 0xab, kvt_W(nullptr), kvt_W("words"));
    EXPECT_EQ(GetCapturedStdout(), "value=42\r\nsix -1 7 ab (nil) words\r\n");
}

TEST(ImmediatePrint, LongTextIsCutTo255CharactersAndLosesItsLineEnd)
{
    std::string text(300, 'a');
    CaptureStdout();
    int n = kvt_LogToMsgQPrint("%s", kvt_W(text.c_str()));
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out, std::string(255, 'a'));
    EXPECT_GE(n, 0);

    /* 254 characters keep only the carriage return */
    CaptureStdout();
    kvt_LogToMsgQPrint("%s", kvt_W(std::string(254, 'b').c_str()));
    EXPECT_EQ(GetCapturedStdout(), std::string(254, 'b') + "\r");
}

TEST(ImmediatePrint, NullFormatIsRefused)
{
    CaptureStdout();
    EXPECT_EQ(kvt_LogToMsgQ(KVT_LOG_PRINT_NOW, nullptr), static_cast<int>(KVT_ERROR));
    EXPECT_EQ(GetCapturedStdout(), "kvt_LogToMsgQ: No format string provided!\n");
}

TEST(ImmediatePrint, LogPrintfWritesToItsFileOrCountsWithoutOne)
{
    // Without a file the return value is the text length: "abc-12" has 6 characters. The last
    // check shows that this count stops at 255 for 400 characters.
    EXPECT_EQ(kvt_LogPrintf(nullptr, "%s-%d", "abc", 12), 6);
    char buf[64] = {};
    FILE *f = fmemopen(buf, sizeof buf, "w");
    ASSERT_NE(f, nullptr);
    EXPECT_GE(kvt_LogPrintf(f, "x=%d\n", 5), 0);
    fclose(f);
    EXPECT_STREQ(buf, "x=5\n");
    EXPECT_EQ(kvt_LogPrintf(nullptr, "%s", std::string(400, 'z').c_str()), 255);
}

TEST(TaskDelay, SleepsTheRequestedTime)
{
    EXPECT_GE(timeDelay(0), 4.0); /* one tick */
    EXPECT_GE(timeDelay(15), 15.0);
    double longOne = timeDelay(2500);
    EXPECT_GE(longOne, 2500.0);
    EXPECT_LT(longOne, 4000.0);
    EXPECT_EQ(osTaskDelay(-1), -1);
}

void noopHandler(int) {}

TEST(TaskDelay, SignalsDoNotShortenTheSleep)
{
    struct sigaction sa{};
    sa.sa_handler = noopHandler;
    sigemptyset(&sa.sa_mask);
    struct sigaction old{};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    std::atomic<double> slept{0};
    std::thread sleeper([&] { slept = timeDelay(400); });
    pthread_t th = sleeper.native_handle();
    // The five signals are sent in roughly the first 200 ms of the 400 ms sleep, so a delay that
    // ended at the first interruption would measure far too short.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(milliseconds(40));
        pthread_kill(th, SIGUSR1);
    }
    sleeper.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(slept.load(), 400.0);
}

TEST(TaskDelay, IsACancellationPoint)
{
    std::atomic<bool> after{false};
    struct Arg {
        std::atomic<bool> *after;
    } arg{&after};
    pthread_t th;
    // A lambda without captures converts to the function pointer that pthread_create needs, so the
    // flag travels through arg. The join below keeps arg alive for as long as the thread can use
    // it.
    ASSERT_EQ(pthread_create(
                  &th, nullptr,
                  [](void *p) -> void * {
                      // Ten seconds is well above the 5 second limit checked below, so a quick
                      // join means that the cancellation ended the sleep.
                      osTaskDelay(10000);
                      *static_cast<Arg *>(p)->after = true;
                      return nullptr;
                  },
                  &arg),
              0);
    std::this_thread::sleep_for(milliseconds(50));
    auto t0 = steady_clock::now();
    pthread_cancel(th);
    void *ret = nullptr;
    pthread_join(th, &ret);
    EXPECT_EQ(ret, PTHREAD_CANCELED);
    EXPECT_FALSE(after.load());
    EXPECT_LT(duration<double>(steady_clock::now() - t0).count(), 5.0);
}

} // namespace
