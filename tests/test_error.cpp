/*
 * Checks the error reports, the argument-check macros and the per-mechanism error counters by what
 * they print, return and count. Calls that return run inside capture(), which collects both
 * standard streams: the report is expected on stderr and its trace on stdout. Calls that abort run
 * as death tests in a child process, where only stderr can be matched. The counters belong to the
 * whole process and keep their values between tests, so they are compared with values read
 * beforehand, not with zero.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <unistd.h>

#include "kvt_Error.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

struct Captured {
    std::string out;
    std::string err;
};

// Runs f with both streams redirected and returns what it wrote. googletest allows one capture per
// stream at a time, so f must not call capture() itself; results other than text leave f through
// its captured references.
template <class F>
Captured capture(F &&f)
{
    CaptureStdout();
    CaptureStderr();
    f();
    // Stdout is buffered when it does not go to a terminal, so pending text is pushed out while
    // the redirection still holds.
    fflush(stdout);
    Captured c;
    c.err = GetCapturedStderr();
    c.out = GetCapturedStdout();
    return c;
}

TEST(ErrorReport, PlainFormsGoToStderrAndTrace)
{
    // The trace text is the stderr text with an extra "\r\n" behind it. A line number appears only
    // together with a file: the row with line "77" and no file prints the bare message.
    struct Case {
        uint32_t severity;
        const char *file;
        const char *line;
        const char *stderrText;
        const char *traceText;
    } cases[] = {
        {0, "src/a.cpp", "12", "Error: \"boom\", in src/a.cpp, line 12\n", "Error: \"boom\", in src/a.cpp, line 12\n\r\n"},
        {0, "src/a.cpp", nullptr, "Error: \"boom\", in src/a.cpp\n", "Error: \"boom\", in src/a.cpp\n\r\n"},
        {0, nullptr, nullptr, "Error: \"boom\"\n", "Error: \"boom\"\n\r\n"},
        {0, nullptr, "77", "Error: \"boom\"\n", "Error: \"boom\"\n\r\n"},
        /* severities above 1 are plain errors */
        {2, "f.c", "1", "Error: \"boom\", in f.c, line 1\n", "Error: \"boom\", in f.c, line 1\n\r\n"},
        {9, nullptr, nullptr, "Error: \"boom\"\n", "Error: \"boom\"\n\r\n"},
    };
    for (const auto &c : cases) {
        auto got = capture([&] { kvt_ErrorReport(c.severity, "boom", c.file, c.line); });
        EXPECT_EQ(got.err, c.stderrText);
        EXPECT_EQ(got.out, c.traceText);
    }
}

TEST(ErrorReport, MessageWithConversionsIsPrintedAsText)
{
    // The message must be handled as data. Used as a format string, its %s and %d would read
    // arguments that were never passed.
    auto got = capture([] { kvt_ErrorReport(0, "100% %s %d", nullptr, nullptr); });
    EXPECT_EQ(got.err, "Error: \"100% %s %d\"\n");
}

TEST(ErrorReport, NullMessageWritesNothingEvenWhenFatal)
{
    // The second call has the fatal severity, yet with no message it must return; reaching the
    // checks below is part of the test.
    auto got = capture([] {
        kvt_ErrorReport(0, nullptr, "f", "1");
        kvt_ErrorReport(1, nullptr, "f", "1");
    });
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, "");
}

TEST(ErrorReport, CheckMacrosReportTheArgumentAndRefuse)
{
    // The macros return a status from the function around them, so they need a callable of their
    // own that returns kvt_StatusE. The parameter names matter, because they appear in the
    // expected messages.
    auto check = [](const int *pValue, uint32_t bEnable) -> kvt_StatusE {
        KVT_CHECK_POINTER(pValue);
        KVT_CHECK_BOOLEAN(bEnable);
        return KVT_OK;
    };
    int v = 0;
    kvt_StatusE st = 0;
    // The pointer check comes first and returns, so the boolean is not looked at in this call.
    auto got = capture([&] { st = check(nullptr, 0); });
    EXPECT_EQ(st, KVT_INVALID_POINTER);
    EXPECT_NE(got.err.find("Error: \"Invalid pointer: pValue\", in "), std::string::npos) << got.err;
    EXPECT_NE(got.err.find("test_error.cpp, line "), std::string::npos) << got.err;
    // 2 is neither of the two accepted values: a nonzero number does not simply count as true.
    got = capture([&] { st = check(&v, 2); });
    EXPECT_EQ(st, KVT_PARAMETER_INVALID);
    EXPECT_NE(got.err.find("\"Invalid boolean value: bEnable\""), std::string::npos) << got.err;
    got = capture([&] { st = check(&v, KVT_TRUE); });
    EXPECT_EQ(st, KVT_OK);
    EXPECT_EQ(got.err, "");
}

/* Several pointers at once: every NULL one is reported, in order, before the
 * refusal; none NULL passes silently. */
TEST(ErrorReport, CheckPointersReportsEveryNullArgument)
{
    // The first entry takes its text from the argument's name, while the second is built by hand
    // with a text of its own, so a NULL pSecond is reported as pOther.
    auto check = [](const int *pFirst, const int *pSecond) -> kvt_StatusE {
        KVT_CHECK_POINTERS(KVT_POINTER_ARG(pFirst), kvt_PointerArgS{pSecond, "Invalid pointer: pOther"});
        return KVT_OK;
    };
    int v = 0;
    struct Case {
        const char *name;
        const int *first;
        const int *second;
        kvt_StatusE status;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {"both present", &v, &v, KVT_OK, {}},
        {"first NULL", nullptr, &v, KVT_INVALID_POINTER, {"\"Invalid pointer: pFirst\""}},
        {"second NULL", &v, nullptr, KVT_INVALID_POINTER, {"\"Invalid pointer: pOther\""}},
        {"both NULL", nullptr, nullptr, KVT_INVALID_POINTER,
         {"\"Invalid pointer: pFirst\"", "\"Invalid pointer: pOther\""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kvt_StatusE st = KVT_OK;
        const auto got = capture([&] { st = check(c.first, c.second); });
        EXPECT_EQ(st, c.status);
        // Each search starts behind the previous hit, which proves the order: with both NULL,
        // pOther has to be found after pFirst.
        size_t from = 0;
        for (const std::string &r : c.reports) {
            const size_t at = got.err.find(r, from);
            ASSERT_NE(at, std::string::npos) << got.err;
            from = at + r.size();
        }
        if (c.reports.empty()) {
            EXPECT_EQ(got.err, "");
        } else {
            EXPECT_NE(got.err.find("test_error.cpp, line "), std::string::npos) << got.err;
        }
    }
}

using ErrorReportDeathTest = testing::Test;

TEST_F(ErrorReportDeathTest, FatalFormsAbortAfterReporting)
{
    // The threadsafe style starts the test program afresh for each death check instead of
    // continuing in a forked copy. The expected texts are patterns searched for in the child's
    // stderr, so they need not cover all of it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(kvt_ErrorReport(1, "boom", "src/b.cpp", "7"), "Fatal Error: \"boom\", in src/b.cpp, line 7\r\n");
    EXPECT_DEATH(kvt_ErrorReport(1, "boom", "src/b.cpp", nullptr), "Fatal Error: \"boom\", in src/b.cpp\n\r\n");
    /* a line without a file prints the bare form */
    EXPECT_DEATH(kvt_ErrorReport(1, "boom", nullptr, "7"), "Fatal Error: \"boom\"\n");
}

TEST(MechanismIssues, CountsPerMechanismAndTracesTheCounters)
{
    // The counters only grow while tests run, so the baseline is read before the calls.
    const uint32_t sema0 = semaMechErrCnt;
    const uint32_t msgq0 = msgqMechErrCnt;
    auto got = capture([] {
        // Severities 0 and 1 both count and return; only 2 aborts, as the death test below shows.
        handleMechanismIssues("f.c", 1, OS_MECH_SEMA, nullptr, 5, 0);
        handleMechanismIssues("f.c", 1, OS_MECH_SEMA, reinterpret_cast<void *>(0x10), 6, 1);
    });
    EXPECT_EQ(semaMechErrCnt, sema0 + 2);
    EXPECT_EQ(msgqMechErrCnt, msgq0);
    char first[160];
    char second[160];
    // Each trace line shows the counters after its own call, so the semaphore value is baseline
    // plus 1, then plus 2. The others did not change and can be read now. "(nil)" is how glibc
    // prints a null pointer.
    snprintf(first, sizeof first, "e_0000=%u, e_0010=%u, e_0020=%u, e_0030=%u, e_0040=5, e_addr=(nil)\r\n",
             msgqMechErrCnt.load(), mutexMechErrCnt.load(), sema0 + 1, taskMechErrCnt.load());
    snprintf(second, sizeof second, "e_0000=%u, e_0010=%u, e_0020=%u, e_0030=%u, e_0040=6, e_addr=0x10\r\n",
             msgqMechErrCnt.load(), mutexMechErrCnt.load(), sema0 + 2, taskMechErrCnt.load());
    EXPECT_EQ(got.out, std::string(first) + second);
}

TEST(MechanismIssues, UnknownMechanismCountsNothingAndNeverAborts)
{
    const uint32_t before = taskMechErrCnt + semaMechErrCnt + mutexMechErrCnt + msgqMechErrCnt;
    // Severity 2 would abort for a known mechanism; an unknown one is only traced, and the call
    // returns before anything is counted.
    auto got = capture([] { handleMechanismIssues("f.c", 1, 4, nullptr, 0, 2); });
    EXPECT_EQ(got.out, "handleMechanismIssues: Unknown mechanism=4\r\n");
    EXPECT_EQ(taskMechErrCnt + semaMechErrCnt + mutexMechErrCnt + msgqMechErrCnt, before);
}

// The pattern accepts any counter values, since it is the caller, the error value and the pointer
// that matter here. Parentheses and dots are escaped because the text is a regular expression.
TEST(MechanismIssuesDeathTest, SeverityTwoTracesTheCallerThenAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    /* stdout of the dying child is redirected to stderr so the matcher sees it */
    EXPECT_DEATH(
        {
            dup2(2, 1);
            handleMechanismIssues("caller.c", 42, OS_MECH_MUTEX, nullptr, 2003, 2);
        },
        "handleMechanismIssues: Called from caller.c: 42  Calling abort\\(\\) \\.\\.\\.\r\n"
        "msgqMechErrCnt=[0-9]+, mutexMechErrCnt=[0-9]+, semaMechErrCnt=[0-9]+, taskMechErrCnt=[0-9]+, "
        "errorValue=2003, mechP=\\(nil\\)");
}

} // namespace
