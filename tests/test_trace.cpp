/* Trace levels, the trace front end and the trace buffer. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kvt_Error.h"
#include "kvt_LogMsgQ.h"
#include "kvt_OsTime.h"
#include "kvt_TestLogFile.h"
#include "kvt_Trace.h"

using namespace std::chrono;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Sets the console level and the buffer level of the modules together. Levels outlast
// kvt_TraceInit and kvt_TraceClose (the lifecycle test below sets them once for three rounds), so
// tests put them back to 0 when they are done.
void allLevels(kvt_TraceLevelT level)
{
    kvt_TraceLevelSetAll(level);
    kvt_TraceBufferLevelSetAll(level);
}

// A length of 0 dumps the whole buffer, a positive one the oldest bytes and a negative one the
// newest. With consume 0 the dumped bytes stay in the buffer, so two calls in a row give the same
// text; with 1 they are taken out.
std::string traceBufferText(int32_t length = 0, uint32_t consume = 0)
{
    return kvt_TestCaptureDump([&](FILE *f) { kvt_TraceBufferDumpToFile(f, length, consume); });
}

/* The lines of a trace-buffer text without their "[sec.nsec, mm:l] " prefix. */
std::vector<std::string> bufferTexts(const std::string &all)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find("\r\n", pos);
        // A tail without a line end is dropped, not returned as a short line.
        if (end == std::string::npos)
            break;
        std::string line = all.substr(pos, end - pos);
        // The first "] " ends the prefix, so a later one inside the message stays in the text. A
        // line without any is returned whole, which makes a missing prefix show up in the
        // comparison.
        size_t close = line.find("] ");
        out.push_back(close == std::string::npos ? line : line.substr(close + 2));
        pos = end + 2;
    }
    return out;
}

// Reads the clock that the buffer stamps are compared with, in one 64-bit count of nanoseconds, so
// that a test can bracket its trace calls between two readings.
uint64_t monotonicNs()
{
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

/* Tracing started on a capturing FILE; every level back at 0 afterwards. */
class Trace : public testing::Test {
protected:
    // Receives the console lines. It is a member, so it outlives the close in TearDown and the
    // trace code does not hold a destroyed FILE.
    kvt_TestLogFile out;
    void SetUp() override
    {
        allLevels(0);
        ASSERT_EQ(kvt_TraceInit(out.file()), KVT_OK);
        ASSERT_EQ(kvt_TraceBufferConsume(0), KVT_OK); /* the buffer may survive from an earlier close failure */
    }
    void TearDown() override
    {
        allLevels(0);
        out.openGate();
        // A second close returns KVT_NOT_INITIALISED, so a test on this fixture must leave tracing
        // started when it ends.
        EXPECT_EQ(kvt_TraceClose(out.file()), KVT_OK);
    }
    std::string console()
    {
        // Pushes out what stdio still holds for this FILE, otherwise the text read next could lack
        // the newest lines. The text is cumulative over the test; reading it does not empty it.
        fflush(out.file());
        return out.text();
    }
};

TEST_F(Trace, NothingIsTracedWhileTheLevelsAreOff)
{
    // Starts at 0 on purpose: level 0 means off, so even a level 0 message is not let through by
    // the comparison "message level at or below the set level".
    for (kvt_TraceLevelT level = 0; level <= 6; ++level)
        kvt_TraceLog(KVT_TRACE_MOD_PTP, level, "level %d", level);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(traceBufferText(), "");
}

TEST_F(Trace, LevelsGateEachModuleOnItsOwn)
{
    // A line passes a gate when the gate's level is not 0 and the message level is at or below it.
    // Console 3 and buffer 5 with a level 4 message therefore gives a line in the buffer and none
    // on the console; 5 and 3 gives the reverse.
    struct Case {
        kvt_TraceLevelT console;
        kvt_TraceLevelT buffer;
        kvt_TraceLevelT message;
        bool printed;
        bool kept;
    } cases[] = {
        {2, 0, 1, true, false},  {2, 0, 2, true, false},  {2, 0, 3, false, false}, {0, 2, 2, false, true},
        {0, 2, 3, false, false}, {6, 6, 6, true, true},   {1, 1, 0, true, true},   {0, 0, 0, false, false},
        {255, 0, 6, true, false}, {3, 5, 4, false, true}, {5, 3, 4, true, false},
    };
    std::string expectConsole;
    std::vector<std::string> expectKept;
    int i = 0;
    for (const auto &c : cases) {
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, c.console);
        kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, c.buffer);
        EXPECT_EQ(kvt_TraceLevelGet(KVT_TRACE_MOD_PTP), c.console);
        EXPECT_EQ(kvt_TraceBufferLevelGet(KVT_TRACE_MOD_PTP), c.buffer);
        // The increment happens here, so the trace call below prints i - 1 to get the same number:
        // the first round builds "case 0" and logs 0 while i is already 1.
        std::string text = "case " + std::to_string(i++);
        kvt_TraceLog(KVT_TRACE_MOD_PTP, c.message, "case %d", i - 1);
        // A line that leaked through this module would turn up in both outputs and break the two
        // comparisons after the loop.
        kvt_TraceLog(KVT_TRACE_MOD_PTP_BMC, c.message, "module 15 stays quiet"); /* its levels are 0 */
        if (c.printed)
            expectConsole += text + "\r\n";
        if (c.kept)
            expectKept.push_back(text);
    }
    // Compared once at the end, so the order of the lines is checked as well as their presence.
    EXPECT_EQ(console(), expectConsole);
    EXPECT_EQ(bufferTexts(traceBufferText()), expectKept);
}

TEST_F(Trace, SetAllSetsEveryModule)
{
    // The two tables get different values so that a call writing to the wrong table is noticed.
    kvt_TraceLevelSetAll(3);
    kvt_TraceBufferLevelSetAll(4);
    for (kvt_TraceModIdT id = 0; id <= KVT_TRACE_MOD_MAX; ++id) {
        EXPECT_EQ(kvt_TraceLevelGet(id), 3) << id;
        EXPECT_EQ(kvt_TraceBufferLevelGet(id), 4) << id;
    }
    // Level 3 passes both gates (3 and 4), while the level 4 line below passes the buffer gate
    // alone. Hence "first" appears in both outputs and "last" only in the buffer.
    kvt_TraceLog(KVT_TRACE_MOD_REG, 3, "first");
    kvt_TraceLog(44, 4, "last");
    EXPECT_EQ(console(), "first\r\n");
    EXPECT_EQ(bufferTexts(traceBufferText()), (std::vector<std::string>{"first", "last"}));
}

TEST_F(Trace, ModuleIdsOutsideTheTableAreRefused)
{
    allLevels(6);
    // 45 is the first id past the table; the others check that large values are refused too and
    // not cut down to a valid index.
    for (kvt_TraceModIdT id : {45u, 46u, 255u, 1000u, UINT32_MAX}) {
        SCOPED_TRACE(id);
        kvt_TraceLevelSet(id, 3);
        kvt_TraceBufferLevelSet(id, 3);
        EXPECT_EQ(kvt_TraceLevelGet(id), KVT_TRACE_LEVEL_INVALID);
        EXPECT_EQ(kvt_TraceBufferLevelGet(id), KVT_TRACE_LEVEL_INVALID);
        // The counter runs on across the rounds of this loop, so the check is on the difference:
        // one refused trace call adds exactly one, and the set and get calls before this reading
        // are not part of it.
        const uint32_t before = kvt_TraceBadModIdCountGet();
        kvt_TraceLog(id, 1, "bad id %u", id);
        EXPECT_EQ(kvt_TraceBadModIdCountGet(), before + 1);
    }
    // The refused calls tried to write 3. Finding 6 everywhere shows that none of them landed on a
    // valid module's entry.
    for (kvt_TraceModIdT id = 0; id <= KVT_TRACE_MOD_MAX; ++id) {
        EXPECT_EQ(kvt_TraceLevelGet(id), 6) << id;
        EXPECT_EQ(kvt_TraceBufferLevelGet(id), 6) << id;
    }
    EXPECT_EQ(console(), "");
    EXPECT_EQ(traceBufferText(), "");
}

TEST_F(Trace, BufferLineCarriesMonotonicTimeModuleAndLevel)
{
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 2);
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_LOG, 5);
    // Taken before the first and after the last trace call, so each stamp must lie between the two
    // readings, ends included.
    const uint64_t before = monotonicNs();
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "hello %d %s", 7, kvt_W("x"));
    kvt_TraceLog(KVT_TRACE_MOD_LOG, 5, "one");
    kvt_TraceAlways("always %u", 3);
    // This call goes straight to the buffer: no level of the module is asked, and level 9 is
    // stored as given. The id 300 comes out as 300 - 256 = 44.
    kvt_TraceBufferLog(300, 9, "direct"); /* the id is printed as one byte */
    const uint64_t after = monotonicNs();

    const std::string all = traceBufferText();
    // What follows the stamp on each line. The module has at least two digits ("01"), the level is
    // not padded, and a line from kvt_TraceAlways carries module 255 and level 0.
    const std::string tails[] = {", 14:2] hello 7 x\r\n", ", 01:5] one\r\n", ", 255:0] always 3\r\n",
                                 ", 44:9] direct\r\n"};
    size_t pos = 0;
    for (const auto &tail : tails) {
        SCOPED_TRACE(tail);
        uint64_t sec = 0;
        uint32_t nsec = 0;
        // Moves pos past the seconds and nanoseconds, so the comparison with the tail starts at
        // the comma. ASSERT is needed here: after a failed parse, pos would be useless for the
        // lines that follow.
        ASSERT_TRUE(kvt_TestParseStamp(all, pos, sec, nsec)) << all;
        const uint64_t stamp = sec * 1000000000u + nsec;
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        ASSERT_EQ(all.compare(pos, tail.size(), tail), 0) << all.substr(pos);
        pos += tail.size();
    }
    // Nothing may follow the fourth line.
    EXPECT_EQ(pos, all.size());
    /* the console got only the always line */
    EXPECT_EQ(console(), "always 3\r\n");
}

TEST_F(Trace, LinesAreCut)
{
    allLevels(1);
    const std::string text400(400, 'x');
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s", kvt_W(text400.c_str()));
    // The temporary string lives until the end of this statement, which is long enough because the
    // text is formatted during the call.
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s", kvt_W(std::string(300, 'y').c_str()));

    /* buffer: prefix and text cut to 253 characters, then "\r\n" */
    const std::string all = traceBufferText();
    size_t firstEnd = all.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_EQ(firstEnd, 253u);
    const std::string first = all.substr(0, firstEnd);
    size_t textStart = first.find("] ") + 2;
    // The number of x depends on the width of the prefix, which grows with the digits of the
    // seconds. With a prefix of 24 characters, 253 - 24 = 229 of them remain.
    EXPECT_EQ(first.substr(textStart), std::string(253 - textStart, 'x'));
    // Both messages are longer than the limit, so each takes 253 + 2 = 255 bytes.
    EXPECT_EQ(all.size(), 2 * 255u);

    /* console: 255 characters, the line end lost */
    EXPECT_EQ(console(), std::string(255, 'x') + std::string(255, 'y'));
}

TEST_F(Trace, ConsoleLineUsesTheSixWordsPortably)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP_STATE, 1);
    // The second argument is wider than its %u: 0x100000005 prints as 5, its low 32 bits, and the
    // arguments after it are still read correctly.
    kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 1, "%d %u %ld %s %c %x", kvt_W(-3), 0x100000005ull, kvt_W(-7L), kvt_W("s"), 'c', 0xab);
    // A null format prints nothing, not even a line end, as the exact comparison below shows.
    kvt_TraceLog(KVT_TRACE_MOD_PTP_STATE, 1, nullptr);
    EXPECT_EQ(console(), "-3 5 -7 s c ab\r\n");
}

TEST_F(Trace, InitTwiceKeepsTheFirstBufferAndReportsTheQueue)
{
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 1);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kept");
    uint32_t size = 0;
    uint32_t count = 0;
    ASSERT_EQ(kvt_TraceBufferInfoGet(&size, &count), KVT_OK);
    EXPECT_EQ(size, KVT_TRACE_BUFFER_SIZE);
    CaptureStdout();
    // Only the message queue part complains about the second init. The fixture's single close
    // still succeeds afterwards, so inits and closes are not counted in pairs.
    EXPECT_EQ(kvt_TraceInit(out.file()), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_EQ(GetCapturedStdout(), "kvt_TraceInit: kvt_SetupLogToMsgQ() failed but system will try to continue\n");
    EXPECT_EQ(bufferTexts(traceBufferText()), std::vector<std::string>{"kept"});
}

TEST_F(Trace, DumpConsumeResizeAndInfo)
{
    kvt_TraceBufferLevelSet(30, 3);
    for (int i = 0; i < 5; ++i)
        kvt_TraceLog(30, 3, "line %d", i);
    const std::string all = traceBufferText();
    EXPECT_EQ(bufferTexts(all), (std::vector<std::string>{"line 0", "line 1", "line 2", "line 3", "line 4"}));
    uint32_t count = 0;
    ASSERT_EQ(kvt_TraceBufferInfoGet(nullptr, &count), KVT_OK);
    // The count is in bytes and includes the prefixes and line ends.
    EXPECT_EQ(count, all.size());

    /* the newest bytes, the oldest with consume */
    EXPECT_EQ(traceBufferText(-8), "line 4\r\n");
    // The 2 takes in the line end, so the cut falls exactly between two lines.
    const size_t firstLen = all.find("\r\n") + 2;
    EXPECT_EQ(traceBufferText(static_cast<int32_t>(firstLen), 1), all.substr(0, firstLen));
    EXPECT_EQ(traceBufferText(), all.substr(firstLen));
    EXPECT_EQ(kvt_TraceBufferConsume(static_cast<uint32_t>(firstLen)), KVT_OK);
    EXPECT_EQ(bufferTexts(traceBufferText()), (std::vector<std::string>{"line 2", "line 3", "line 4"}));

    /* dump to a path appends */
    char path[] = "/tmp/kvt_trace_XXXXXX";
    // Creates the empty file under a unique name. The descriptor is closed again because the dump
    // opens the file by its path.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string rest = traceBufferText();
    EXPECT_EQ(kvt_TraceBufferDumpToPath(path, 0, 0), rest.size());
    EXPECT_EQ(kvt_TraceBufferDumpToPath(path, -8, 0), 8u);
    FILE *f = fopen(path, "r");
    ASSERT_NE(f, nullptr);
    std::string fileText(4096, '\0');
    // Cuts the string to the bytes really read; without this the comparison would include the
    // filling zeros.
    fileText.resize(fread(fileText.data(), 1, fileText.size(), f));
    fclose(f);
    unlink(path);
    EXPECT_EQ(fileText, rest + "line 4\r\n");

    /* shrinking keeps the newest bytes */
    ASSERT_EQ(kvt_TraceBufferResize(8), KVT_OK);
    EXPECT_EQ(traceBufferText(), "line 4\r\n");
    uint32_t size = 0;
    ASSERT_EQ(kvt_TraceBufferInfoGet(&size, &count), KVT_OK);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(count, 8u);
    ASSERT_EQ(kvt_TraceBufferResize(KVT_TRACE_BUFFER_SIZE), KVT_OK);
}

TEST_F(Trace, LogStreamClearDisablesAndSetReEnablesQueuedLogging)
{
    EXPECT_EQ(kvt_LogToMsgQ(50000, "on"), 336);
    EXPECT_EQ(osLogStreamClear(out.file()), 0);
    // The line is refused at the call and not stored for later: after the stream is set again it
    // still does not appear.
    EXPECT_EQ(kvt_LogToMsgQ(50000, "off"), static_cast<int>(KVT_NOT_RUNNING));
    EXPECT_EQ(osLogStreamSet(out.file()), 0);
    EXPECT_EQ(kvt_LogToMsgQ(50000, "on again"), 336);
    // The output is written later by another thread, so the test has to wait. Waiting for the last
    // line first also gives a wrongly accepted "off" its chance to appear before it is searched
    // for.
    EXPECT_TRUE(out.waitFor("on again\r\n"));
    EXPECT_EQ(out.text().find("off"), std::string::npos);
}

TEST_F(Trace, LogQueueControlIsTracedOnModuleOne)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_LOG, 2);
    kvt_ReEnableLogToMsgQ();
    EXPECT_EQ(console(), "kvt_ReEnableLogToMsgQ\r\n");
}

TEST(TraceStopped, BeforeInitAndAfterCloseLinesGoToStdoutAndTheBufferIsMissing)
{
    allLevels(0);
    // The first pass checks the state with tracing stopped; then tracing is started and closed
    // once, and the second pass must find exactly the same state.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(kvt_TraceBufferInfoGet(nullptr, nullptr), KVT_NOT_INITIALISED);
        EXPECT_EQ(kvt_TraceBufferDumpToFile(stdout, 0, 0), 0u);
        EXPECT_EQ(kvt_TraceBufferConsume(0), KVT_NOT_INITIALISED);
        EXPECT_EQ(kvt_TraceBufferResize(16), KVT_NOT_INITIALISED);
        // Levels can be set while tracing is stopped, and they gate the stdout lines as well.
        kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 1);
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
        CaptureStdout();
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "to stdout %d", pass);
        // With no buffer to go to, the line is lost silently; it does not fall back to stdout as
        // the console line does.
        kvt_TraceBufferLog(14, 1, "dropped");
        EXPECT_EQ(GetCapturedStdout(), "to stdout " + std::to_string(pass) + "\r\n");
        allLevels(0);

        if (pass == 0) {
            kvt_TestLogFile out;
            ASSERT_EQ(kvt_TraceInit(out.file()), KVT_OK);
            ASSERT_EQ(kvt_TraceClose(out.file()), KVT_OK);
            EXPECT_EQ(kvt_TraceClose(out.file()), KVT_NOT_INITIALISED); /* no buffer any more */
        }
    }
}

TEST(TraceStopped, InitWithoutAFileUsesStdout)
{
    allLevels(0);
    ASSERT_EQ(kvt_TraceInit(nullptr), KVT_OK);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "plain");
    EXPECT_EQ(GetCapturedStdout(), "plain\r\n");
    allLevels(0);
    EXPECT_EQ(kvt_TraceClose(nullptr), KVT_OK);
}

/* Tracers at every level while the owner resizes, dumps, consumes and
 * changes levels: lines in the buffer stay whole. */
TEST_F(Trace, ConcurrentTracersAndBufferUsers)
{
    kvt_TraceBufferLevelSetAll(3);
    kvt_TraceLevelSet(KVT_TRACE_MOD_NETIF, 1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> tracers;
    for (int k = 0; k < 4; ++k) {
        // k is captured by value because the loop variable changes while the thread runs. The
        // other names are references to locals, so the threads must be joined before the test
        // returns.
        tracers.emplace_back([&, k] {
            for (int i = 0; !stop; ++i) {
                // Uses modules 10 to 13 at level 2, which passes the buffer level of 3. The owner
                // moves module 12 through levels 0 to 3, so the third tracer's lines come and go.
                kvt_TraceLog(static_cast<kvt_TraceModIdT>(10 + k), 2, "tracer %d line %d", k, i);
                kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "console %d", i);
                if (i % 100 == 0)
                    kvt_TraceAlways("always %d %d", k, i);
            }
        });
    }
    std::string taken;
    for (int round = 0; round < 200; ++round) {
        // Consumes what it reads, so lines are gathered once each and the buffer has room again
        // for the tracers.
        taken += traceBufferText(0, 1);
        // Rounds 0, 40, 80 and so on shrink the buffer to 4096 bytes; rounds 20, 60, 100 and so on
        // bring it back to full size.
        if (round % 20 == 0)
            kvt_TraceBufferResize(round % 40 == 0 ? 4096 : KVT_TRACE_BUFFER_SIZE);
        kvt_TraceLevelSet(KVT_TRACE_MOD_NETIF, static_cast<kvt_TraceLevelT>(round % 2));
        kvt_TraceBufferLevelSet(12, static_cast<kvt_TraceLevelT>(round % 4));
    }
    stop = true;
    for (auto &t : tracers)
        t.join();
    // Collects what the tracers wrote after the last round. The joins come first, so nothing can
    // be added behind this dump.
    taken += traceBufferText(0, 1);

    /* Every complete line has the prefix form; a resize may cut only the first
     * line of a dump, so lines are checked from their "[" on. */
    size_t good = 0;
    size_t pos = 0;
    while ((pos = taken.find('[', pos)) != std::string::npos) {
        size_t end = taken.find("\r\n", pos);
        if (end == std::string::npos)
            break;
        size_t p = pos;
        uint64_t sec = 0;
        uint32_t nsec = 0;
        if (kvt_TestParseStamp(taken, p, sec, nsec) && taken.compare(p, 2, ", ") == 0)
            ++good;
        // Goes on from the line's end, so a second "[" within the same line is not counted.
        pos = end;
    }
    EXPECT_GT(good, 100u);
}

/* Threads trace to the console and the buffer while tracing is started and
 * closed again and again: neither buffer may be freed under a writer, and the
 * FILE is not written after the close returns. */
TEST(TraceLifecycle, InitAndCloseWhileOtherThreadsTrace)
{
    // Set once for the rounds below: the level 1 lines pass both gates whether tracing is started
    // or stopped.
    allLevels(2);
    std::atomic<bool> stop{false};
    std::vector<std::thread> tracers;
    for (int k = 0; k < 3; ++k) {
        tracers.emplace_back([&, k] {
            for (int i = 0; !stop; ++i) {
                kvt_TraceLog(static_cast<kvt_TraceModIdT>(k), 1, "tracer %d line %d", k, i);
                kvt_LogToMsgQ(50000, "queued %d", i);
                // Reads the buffer's state while it may be created or freed. The result is ignored
                // because both answers are right here.
                kvt_TraceBufferInfoGet(nullptr, nullptr);
                if (i % 32 == 0)
                    std::this_thread::sleep_for(microseconds(50));
            }
        });
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A new FILE for each round, so that its text and its late writes belong to this round
        // alone.
        kvt_TestLogFile out;
        testing::internal::CaptureStdout(); /* the lines between the rounds go to stdout */
        ASSERT_EQ(kvt_TraceInit(out.file()), KVT_OK);
        std::this_thread::sleep_for(milliseconds(30));
        ASSERT_EQ(kvt_TraceClose(out.file()), KVT_OK);
        // Must come after the close: lines written before the close returned are legitimate and
        // must not count as late. The tracers keep running for the next 10 ms, which gives a late
        // write time to happen.
        out.retire();
        std::this_thread::sleep_for(milliseconds(10));
        GetCapturedStdout();
        EXPECT_EQ(out.lateWrites(), 0);
        EXPECT_NE(out.text().find("tracer"), std::string::npos);
    }
    stop = true;
    for (auto &t : tracers)
        t.join();
    allLevels(0);
}

} // namespace

/* Lines that outside input triggers: each call site prints its burst, then
 * holds lines back until its interval has passed; every line is counted. */
namespace {

// The rate state belongs to the macro's place in the source, so the loop must go through this one
// function to share one burst. Each test has its own function and format text; otherwise one test
// would use up another's burst and disturb its counts.
void ratedAlways(uint32_t i)
{
    KVT_TRACE_ALWAYS_RATED("rated always %u", kvt_W(i));
}

void ratedLog(uint32_t i)
{
    KVT_TRACE_LOG_RATED(KVT_TRACE_MOD_PTP, 2, "rated log %u", kvt_W(i));
}

void ratedRefill(uint32_t i)
{
    KVT_TRACE_ALWAYS_RATED("rated refill %u", kvt_W(i));
}

// Looks a call site up by its format text. A site that is not known fails the test here and gives
// 0, so callers can compare the result directly.
uint64_t ratedCount(const char *format, uint64_t *suppressed)
{
    uint64_t count = 0;
    EXPECT_TRUE(kvt_TraceRateCountGet(format, &count, suppressed)) << format;
    return count;
}

} // namespace

TEST_F(Trace, RatedLinesPrintTheirBurstAndCountTheRest)
{
    for (uint32_t i = 0; i < 1000; ++i)
        ratedAlways(i);
    std::string want;
    for (uint32_t i = 0; i < KVT_TRACE_RATE_BURST; ++i)
        want += "rated always " + std::to_string(i) + "\r\n";
    EXPECT_EQ(console(), want);
    std::vector<std::string> kept = bufferTexts(traceBufferText());
    // One decision covers both outputs: the buffer holds the same lines as the console and not the
    // suppressed ones.
    EXPECT_EQ(kept.size(), KVT_TRACE_RATE_BURST);
    uint64_t suppressed = 0;
    EXPECT_EQ(ratedCount("rated always %u", &suppressed), 1000u);
    EXPECT_EQ(suppressed, 1000u - KVT_TRACE_RATE_BURST);
    EXPECT_FALSE(kvt_TraceRateCountGet("no such site", nullptr, nullptr));
}

TEST_F(Trace, RatedLogLinesFollowTheLevelsAndAreCountedWhenOff)
{
    for (uint32_t i = 0; i < 100; ++i)
        ratedLog(i); /* levels off: nothing shown, all counted, none held back */
    EXPECT_EQ(console(), "");
    // Starts at 1 so that the 0 expected below must have been written by the call.
    uint64_t suppressed = 1;
    EXPECT_EQ(ratedCount("rated log %u", &suppressed), 100u);
    EXPECT_EQ(suppressed, 0u);

    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1); /* below the line's level */
    ratedLog(100);
    EXPECT_EQ(console(), "");
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 2);
    for (uint32_t i = 101; i < 200; ++i)
        ratedLog(i);
    std::string want;
    for (uint32_t i = 101; i < 101 + KVT_TRACE_RATE_BURST; ++i)
        want += "rated log " + std::to_string(i) + "\r\n";
    EXPECT_EQ(console(), want);
    EXPECT_EQ(ratedCount("rated log %u", &suppressed), 200u);
    EXPECT_EQ(suppressed, 99u - KVT_TRACE_RATE_BURST);
}

TEST_F(Trace, RatedSiteEarnsLinesBackAndSaysHowManyItHeldBack)
{
    kvt_TraceRateIntervalSet(50);
    for (uint32_t i = 0; i < 300; ++i)
        ratedRefill(i);
    std::this_thread::sleep_for(milliseconds(120)); /* at least two intervals: two lines earned back */
    ratedRefill(300);
    kvt_TraceRateIntervalSet(0);
    const std::string text = console();
    // The notice follows the first line that gets through again, and quotes the format, not a
    // formatted text. 300 lines less the burst of 5 gives 295.
    EXPECT_NE(text.find("rated refill 4\r\nrated refill 300\r\n(295 more lines suppressed of: rated refill %u)\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("rated refill 5\r\n"), std::string::npos);
    uint64_t suppressed = 0;
    EXPECT_EQ(ratedCount("rated refill %u", &suppressed), 301u);
    EXPECT_EQ(suppressed, 295u);
}

/* ---- Reports of several lines ------------------------------------------------------------------- */
kvt_TraceRateS reportRate;
// Bounds the nested report only when that report stands alone. Inside another report it is not
// used, so no count appears under its format.
kvt_TraceRateS innerRate;

/* One report: a line below the level, a heading, a detail in a report of
 * its own (part of the outer one), a rated line and an error report. */
void severalLines(uint32_t i)
{
    // Works by scope: from here until the object is destroyed, the lines of this thread's report
    // share one decision. It must therefore be constructed before the first line.
    kvt_TraceRateReport report(&reportRate, "report %u");
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "below the level %u", kvt_W(i));
    kvt_TraceAlways("report %u", kvt_W(i));
    {
        kvt_TraceRateReport inner(&innerRate, "inner %u");
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "  detail %u", kvt_W(i));
    }
    // Follows the report's decision instead of its own burst, but its calls are still counted
    // under its own format.
    KVT_TRACE_ALWAYS_RATED("  rated in a report %u", kvt_W(i));
    kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "error in a report", nullptr, nullptr);
}

TEST_F(Trace, AReportOfSeveralLinesIsPrintedOrHeldBackWhole)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 2);
    EXPECT_TRUE(kvt_TraceRatePasses()) << "outside a report every line passes";
    /* Reports that print nothing take nothing from the bound. */
    for (uint32_t i = 0; i < 100; ++i) {
        // Only a report that has a line to print is counted. The check after the loop shows that
        // the format is not even known yet.
        kvt_TraceRateReport quiet(&reportRate, "report %u");
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "below the level %u", kvt_W(i));
    }
    EXPECT_FALSE(kvt_TraceRateCountGet("report %u", nullptr, nullptr));
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 1000; ++i)
        severalLines(i);
    const std::string errors = testing::internal::GetCapturedStderr();
    std::string want;
    for (uint32_t i = 0; i < KVT_TRACE_RATE_BURST; ++i)
        want += "report " + std::to_string(i) + "\r\n  detail " + std::to_string(i) + "\r\n  rated in a report " +
                std::to_string(i) + "\r\nError: \"error in a report\"\n\r\n";
    EXPECT_EQ(console(), want);
    // The error report writes to stderr as well as to the trace, and the report's bound holds for
    // both.
    EXPECT_EQ(kvt_TestOccurrences(errors, "error in a report"), KVT_TRACE_RATE_BURST);
    uint64_t suppressed = 0;
    EXPECT_EQ(ratedCount("report %u", &suppressed), 1000u);
    EXPECT_EQ(suppressed, 1000u - KVT_TRACE_RATE_BURST);
    EXPECT_EQ(ratedCount("  rated in a report %u", &suppressed), 1000u);
    EXPECT_EQ(suppressed, 1000u - KVT_TRACE_RATE_BURST) << "held back with their reports";
    EXPECT_FALSE(kvt_TraceRateCountGet("inner %u", nullptr, nullptr)) << "the inner report is part of the outer";
    EXPECT_TRUE(kvt_TraceRatePasses());

    /* Earned back: the next report prints whole and then says how many
     * were held back. */
    kvt_TraceRateIntervalSet(50);
    std::this_thread::sleep_for(milliseconds(120));
    testing::internal::CaptureStderr();
    severalLines(1000);
    (void)testing::internal::GetCapturedStderr();
    kvt_TraceRateIntervalSet(0);
    // The console text is cumulative, so the part already compared is cut off before the new
    // report is checked.
    const std::string text = console().substr(want.size());
    EXPECT_EQ(text, "report 1000\r\n  detail 1000\r\n  rated in a report 1000\r\nError: \"error in a report\"\n\r\n"
                    "(995 more reports suppressed of: report %u)\r\n");
}

TEST_F(Trace, ABoundOfSeveralIntervalsEarnsLinesBackThatMuchSlower)
{
    // One line is earned back per four intervals: with the 100 ms set below, one per 400 ms.
    static kvt_TraceRateS slow(4);
    kvt_TraceRateIntervalSet(100);
    for (uint32_t i = 0; i < 20; ++i)
        kvt_TraceAlwaysRated(&slow, "slow %u", kvt_W(i));
    std::this_thread::sleep_for(milliseconds(150)); /* past one common interval: nothing earned */
    // Held back, as only 150 ms have passed. It is added to the 15 suppressed in the loop, which
    // makes the 16 in the notice.
    kvt_TraceAlwaysRated(&slow, "slow %u", kvt_W(20));
    // Brings the total to 450 ms, past the 400 ms needed for one line.
    std::this_thread::sleep_for(milliseconds(300)); /* past four: one earned */
    kvt_TraceAlwaysRated(&slow, "slow %u", kvt_W(21));
    kvt_TraceRateIntervalSet(0);
    std::string want;
    for (uint32_t i = 0; i < KVT_TRACE_RATE_BURST; ++i)
        want += "slow " + std::to_string(i) + "\r\n";
    want += "slow 21\r\n(16 more lines suppressed of: slow %u)\r\n";
    EXPECT_EQ(console(), want);
}
