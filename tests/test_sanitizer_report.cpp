/* The sanitizers of the test builds stay in charge when a test captures its
 * standard error: a report still fails the program, and it is still shown. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "kvt_TestSanitizer.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

/* A fault that the build's sanitizer reports: a data race under
 * ThreadSanitizer, a heap overflow under AddressSanitizer. */
void fault()
{
#if KVT_TEST_TSAN
    static volatile int shared = 0;
    std::thread a([] { shared = 1; });
    std::thread b([] { shared = 2; });
    a.join();
    b.join();
    (void)shared;
#elif KVT_TEST_ASAN
    std::vector<int> v(4);
    volatile size_t past = v.size();
    v.data()[past] = 1;
#endif
}

bool failed(int status)
{
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SanitizerReportDeathTest, ReportWhileStderrIsCapturedFailsTheProgramAndIsShown)
{
    if (!KVT_TEST_TSAN && !KVT_TEST_ASAN)
        GTEST_SKIP() << "built without a sanitizer";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CaptureStderr();
            fault();
            GetCapturedStderr();
            exit(0);
        },
        failed, KVT_TEST_TSAN ? "WARNING: ThreadSanitizer: data race" : "ERROR: AddressSanitizer: heap-buffer-overflow");
}

} // namespace
