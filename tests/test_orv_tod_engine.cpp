/* The board's ToD engine on the simulated PHC and PPS (real time, pseudo-
 * terminals for the serial ports, a file for the FPGA registers): one T1
 * sentence per PPS for a minute next to one time-engine sample per PPS; the
 * repair of an unchanged latch, a jump, the discarded burst, a PPS read of
 * the wrong length, EINTR, short writes; the external ToD output with its
 * back-off and the external input with its PHC reset; the time-stamp check,
 * the FPGA register and the serial set-up. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "kvt_ExampleMain.h"
#include "kvt_OrvPtpAppLookup.h"
#include "kvt_OrvPtpAppRecord.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestTodBoard.h"
#include "kvt_Trace.h"

namespace {

using namespace std::chrono_literals;

/* What the capture of standard output holds, with the lines still in the
 * stream's buffer. */
std::string printed(kvt_TestFdCapture &out)
{
    fflush(stdout);
    return out.text();
}

constexpr int64_t NS = 1000000000LL;

// Wall-clock time in nanoseconds on CLOCK_REALTIME, the scale on which the tests set holdUntilNs
// and compare the arrival times of sentences.
int64_t wallNs()
{
    struct timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * NS + t.tv_nsec;
}

/* A latch that can be held at its last value for a while (the time engine
 * then misses an edge). */
std::atomic<int64_t> holdUntilNs{0};
// The last latch read that succeeded, guarded by latchLock. Its zero tv_sec at the start means
// that nothing has been latched yet, so there is nothing to repeat.
ov_ptp_pps_time_ty lastLatch{};
std::mutex latchLock;

// Until holdUntilNs has passed, a read succeeds but returns the previous latch time, which to the
// caller looks like a PPS that has not come. Otherwise it goes to the simulated latch and
// remembers the answer. The lock spans the forwarded call too, so the remembered value always
// matches a completed read.
int holdingIoctl(int fd, unsigned long request, void *arg)
{
    std::lock_guard<std::mutex> g(latchLock);
    auto *rec = static_cast<ov_ptp_pps_time_ty *>(arg);
    if (wallNs() < holdUntilNs.load() && lastLatch.pps_time.tv_sec != 0) {
        rec->pps_time = lastLatch.pps_time;
        return 0;
    }
    const int rc = kvt_OrvPpsLatchOpsSim.ioctl(fd, request, arg);
    // A failed read must not replace the remembered time, or a later hold would repeat a record
    // that was never filled in.
    if (rc == 0)
        lastLatch = *rec;
    return rc;
}
const kvt_OrvPpsLatchOpsS holdingLatch = {"sim+hold", kvt_OrvPpsLatchOpsSim.open, kvt_OrvPpsLatchOpsSim.close,
                                          holdingIoctl};

/* Reads and writes with injected EINTR, EAGAIN and short writes. */
std::atomic<int> readEintr{0};
// Longest write in bytes that testWrite passes on; 0 means no limit.
std::atomic<size_t> writeMax{0};
std::atomic<bool> writeAgainEveryOther{false};
std::atomic<int> writeCalls{0};

// Each count in readEintr makes one call fail with EINTR without touching the descriptor, so no
// input is lost. A test can see from the counter being back at 0 that the engine met the
// interruption.
ssize_t testRead(int fd, void *buf, size_t len)
{
    if (readEintr.load() > 0) {
        readEintr.fetch_sub(1);
        errno = EINTR;
        return -1;
    }
    return read(fd, buf, len);
}

// With writeAgainEveryOther set, calls with an even number are refused with EAGAIN and the odd
// ones go through, cut to writeMax bytes. writeCalls runs on from test to test, so whether the
// first call of a test is refused depends on the calls before it; tests must not rely on that.
ssize_t testWrite(int fd, const void *buf, size_t len)
{
    const int call = writeCalls.fetch_add(1);
    if (writeAgainEveryOther.load() && call % 2 == 0) {
        errno = EAGAIN;
        return -1;
    }
    const size_t max = writeMax.load();
    return write(fd, buf, max != 0 ? std::min(len, max) : len);
}
const kvt_OrvTodIoOpsS testIo = {testRead, testWrite};

// Counts the calls of vportCreate, so a test can tell at which run state of the application
// kvt_ext_tod_in first asks for the port.
int vportCreates = 0;
kvt_StatusE vportCreate()
{
    ++vportCreates;
    return KVT_OK;
}
const kvt_OrvTodPtpOpsS ptpUp = {vportCreate};

// Runs both engines on a fresh simulated board for each test. SetUp puts the holding latch in
// place, starts the time engine, waits for a sample, aligns the PHC if asked and starts the ToD
// engine last, since that engine feeds on the samples. TearDown stops them in the reverse order
// and then clears the injection settings and the engine's record, both of which outlive a test.
class OrvTodEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        tb_ = std::make_unique<kvt_TestTodBoard>();
        kvt_OrvPpsLatchOpsSet(&holdingLatch);
        ASSERT_EQ(kvt_PHXQ_time_engine_start(), KVT_OK);
        kvt_OrvTimeSampleS s{};
        ASSERT_TRUE(kvt_TestWaitSample(0, &s, 5000));
        if (align_) {
            ASSERT_EQ(kvt_PHXQ_align_to_ext_pps(5000), KVT_OK);
        }
        if (startTod_) {
            ASSERT_EQ(kvt_PHXQ_tod_engine_start(), KVT_OK);
        }
    }
    void TearDown() override
    {
        // KVT_OK is expected here even when the test has stopped the ToD engine itself, so
        // stopping it twice must stay harmless.
        EXPECT_EQ(kvt_PHXQ_tod_engine_stop(), KVT_OK);
        EXPECT_EQ(kvt_PHXQ_time_engine_stop(), KVT_OK);
        kvt_OrvTodIoOpsSet(nullptr);
        kvt_OrvTodPtpOpsSet(nullptr);
        kvt_TraceLevelSetAll(0);
        holdUntilNs.store(0);
        readEintr.store(0);
        writeMax.store(0);
        writeAgainEveryOther.store(false);
        kvt_OrvTodEngineS *t = kvt_OrvTodEngineGet();
        EXPECT_EQ(t->ppsFd, -1);
        EXPECT_EQ(t->extTodFd, -1);
        EXPECT_EQ(t->extTodDirection, ORV_EXT_TOD_UNKNOWN);
        // These fields are kept in the engine's record after a stop. Left alone, a back-off would
        // silence the external output of the next test, and an old external second could make its
        // first sentence look like a mere continuation.
        t->extOutBackoff = 0;
        t->extVportCreated = 0;
        t->prevExtSec = kvt_U64S{0, 0};
        tb_.reset();
    }
    /* The sentences name consecutive seconds from the first on. */
    static void expectConsecutive(const std::vector<kvt_TestSentence> &v, size_t from = 0)
    {
        // A repeated second, a gap and a step back all fail. A list with fewer than two sentences
        // passes unchecked, so callers have to make sure separately that sentences arrived.
        for (size_t i = from + 1; i < v.size(); ++i)
            EXPECT_EQ(kvt_TestT1Seconds(v[i].text), kvt_TestT1Seconds(v[i - 1].text) + 1)
                << i << ": " << v[i - 1].text << " then " << v[i].text;
    }
    // Both switches are read in SetUp, so derived fixtures set them in their constructors, which
    // GoogleTest runs before it.
    bool align_ = false;
    bool startTod_ = true;
    std::unique_ptr<kvt_TestTodBoard> tb_;
};

class OrvTodEngineAligned : public OrvTodEngine {
protected:
    OrvTodEngineAligned() { align_ = true; }
};

TEST_F(OrvTodEngineAligned, OneSentencePerPpsAndOneSamplePerPpsForAMinute)
{
    /* The samples the time engine publishes, as they come. */
    std::atomic<bool> stop{false};
    // Filled by the sampler thread without a lock; the test reads it only after join().
    std::vector<kvt_OrvTimeSampleS> samples;
    // Polls every millisecond and keeps a sample when its count has changed. The sample already
    // published at the start is skipped, because its edge came before the thread was watching.
    std::thread sampler([&] {
        uint32_t seen = 0;
        kvt_OrvTimeSampleS s{};
        if (kvt_PHXQ_time_sample_get(&s) == KVT_OK)
            seen = s.sampleCount;
        while (!stop.load()) {
            if (kvt_PHXQ_time_sample_get(&s) == KVT_OK && s.sampleCount != seen) {
                seen = s.sampleCount;
                samples.push_back(s);
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(tb_->waitCount(0, 8000));
    uint32_t edges0 = 0;
    kvt_OrvSimPpsEdges(tb_->pps(), &edges0, nullptr);
    const size_t sentences0 = tb_->count();
    std::this_thread::sleep_for(60s);
    uint32_t edges1 = 0;
    kvt_OrvSimPpsEdges(tb_->pps(), &edges1, nullptr);
    stop.store(true);
    sampler.join();
    const std::vector<kvt_TestSentence> v = tb_->sentences();
    const uint32_t edges = edges1 - edges0;
    EXPECT_GE(edges, 59u);
    // One sentence of tolerance, because the edge count and the sentence count are not taken at
    // the same instant: an edge near either end of the window may have its sentence on the other
    // side.
    EXPECT_NEAR(static_cast<double>(v.size() - sentences0), edges, 1.0) << "one sentence per PPS";
    EXPECT_TRUE(tb_->rest().empty());
    expectConsecutive(v);
    double lagSum = 0, lagMax = 0;
    for (const kvt_TestSentence &s : v) {
        const int64_t named = kvt_TestT1Seconds(s.text);
        ASSERT_GT(named, 0) << s.text;
        /* The sentence names the second of the edge it follows (the PHC is
         * aligned with the PPS and set to the CPU time), so it comes within
         * that second; how soon after the edge is bench_tod's figure. */
        const double lag = static_cast<double>(s.arrivalNs - named * NS) / 1e6;
        EXPECT_GT(lag, 45.0) << s.text;
        EXPECT_LT(lag, 1000.0) << s.text;
        lagSum += lag;
        lagMax = std::max(lagMax, lag);
    }
    // The sampler was already running during the wait for the first sentence, so it covers more
    // than the 60 s window.
    ASSERT_GE(samples.size(), 60u);
    std::vector<double> delays;
    for (size_t i = 1; i < samples.size(); ++i) {
        // Counts without a gap show that the 1 ms polling missed no sample; the seconds on the
        // next line then show that the engine missed no edge.
        EXPECT_EQ(samples[i].sampleCount, samples[i - 1].sampleCount + 1);
        EXPECT_EQ(kvt_U64ToNative(samples[i].latchedSec), kvt_U64ToNative(samples[i - 1].latchedSec) + 1)
            << "one sample per edge";
        // Less than a microsecond past the full second. This rests on the alignment done in SetUp
        // and would not hold in the plain OrvTodEngine fixture.
        EXPECT_LE(samples[i].latchedNs, 999u);
        // The nanosecond part alone serves as the delay, which takes the edge to lie on a full CPU
        // second: 13000000 ns gives 13.0 ms.
        const double delay = samples[i].cpuTime.nanoseconds / 1e6;
        /* After the edge; a wake-up that comes late finds the new latch on its
         * first read and publishes at once, so a single sample can come
         * sooner than the usual 13 ms. */
        EXPECT_GT(delay, 0.0);
        EXPECT_LT(delay, 300.0);
        delays.push_back(delay);
    }
    std::sort(delays.begin(), delays.end());
    // The middle value is checked tightly because a few late wake-ups on a loaded machine hardly
    // move it, while the maximum is only printed. With 60 samples there are 59 delays, and index
    // 29 is the middle one.
    const double delayMedian = delays[delays.size() / 2];
    const double delayMax = delays.back();
    /* About 13 ms: 12 ms of early wake-up in whole ticks of 4 ms, then one poll 25 ms later. */
    EXPECT_GT(delayMedian, 8.0);
    EXPECT_LT(delayMedian, 25.0);
    std::cout << "figures: " << v.size() << " sentences over " << edges1 << " edges, sentence after edge mean "
              << lagSum / static_cast<double>(v.size()) << " ms max " << lagMax << " ms; " << samples.size()
              << " samples, sample after edge median " << delayMedian << " ms max " << delayMax << " ms\n";
}

// The hidden edge leaves the ToD engine with the same sample twice. If it sent second 100 and
// reads 100 again, the check raises it to 101 and keeps 101 as the previous time, so the real 102
// after the hold is again one second on and the sequence has no break.
TEST_F(OrvTodEngine, AnUnchangedLatchIsSentOneSecondHigher)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_BOARD_PTP, 2);
    kvt_TestFdCapture out(1);
    const bool started = tb_->waitCount(1, 8000);
    const size_t n = tb_->count();
    /* Hide the next edge from the time engine until after the ToD engine read the sample. */
    holdUntilNs.store(wallNs() + 1200000000LL);
    const bool more = tb_->waitCount(n + 2, 5000);
    const std::string text = printed(out);
    ASSERT_TRUE(started);
    ASSERT_TRUE(more);
    const std::vector<kvt_TestSentence> v = tb_->sentences();
    expectConsecutive(v);
    EXPECT_NE(text.find("kvt_check_TSU_timestamp: Warning,current and previous ts are equal,TS SECONDS LOW CORRECTED (+1)"),
              std::string::npos);
}

TEST_F(OrvTodEngine, AJumpIsSentUnchanged)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_TSU, 1);
    kvt_TestFdCapture out(1);
    const bool started = tb_->waitCount(1, 8000);
    const size_t n = tb_->count();
    const kvt_StatusE stepped = kvt_PHXQ_set_time_delta(kvt_U64S{0, 2}, 0, 0);
    // Two sentences beyond the first n are needed, since v[n] and v[n + 1] are both read below.
    const bool more = tb_->waitCount(n + 1, 5000);
    const std::string text = printed(out);
    ASSERT_TRUE(started);
    ASSERT_EQ(stepped, KVT_OK);
    ASSERT_TRUE(more);
    const std::vector<kvt_TestSentence> v = tb_->sentences();
    std::string all;
    for (const kvt_TestSentence &x : v)
        all += x.text + " ";
    SCOPED_TRACE("sentences: " + all + "(the step came after " + std::to_string(n) + ")");
    // Only the sentences before the step have to be consecutive; the whole list would fail at the
    // jump.
    expectConsecutive(std::vector<kvt_TestSentence>(v.begin(), v.begin() + static_cast<long>(n)));
    /* Sent unchanged: three seconds on (four when, on this shared machine,
     * the time engine's first sample after the step came after the ToD
     * engine's read, which then found no valid sample and let the edge
     * pass), never repaired. */
    const int64_t jump = kvt_TestT1Seconds(v[n].text) - kvt_TestT1Seconds(v[n - 1].text);
    EXPECT_TRUE(jump == 3 || jump == 4) << jump;
    // After the jump the new time is the reference, so the next sentence is again exactly one
    // second on.
    EXPECT_EQ(kvt_TestT1Seconds(v[n + 1].text), kvt_TestT1Seconds(v[n].text) + 1);
    EXPECT_NE(text.find("kvt_check_TSU_timestamp: TSU Jump"), std::string::npos);
}

class OrvTodEngineLateStart : public OrvTodEngine {
protected:
    OrvTodEngineLateStart() { startTod_ = false; }
};

// The ToD engine is not yet running, so the five injected events wait unread in the PPS port until
// it opens. SetUp returns shortly after an edge, which puts the next edges at roughly 1, 2, 3 and
// 4 s after the start. That is why 4.5 s allow at most four sentences and the first one may not
// come before 0.9 s.
TEST_F(OrvTodEngineLateStart, AStaleBurstAtOpeningIsDiscarded)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(kvt_OrvSimPpsInject(tb_->pps(), "\x04", 1), KVT_OK);
    kvt_OrvTimeSampleS before{};
    ASSERT_EQ(kvt_PHXQ_time_sample_get(&before), KVT_OK);
    const int64_t start = wallNs();
    ASSERT_EQ(kvt_PHXQ_tod_engine_start(), KVT_OK);
    std::this_thread::sleep_for(4500ms);
    const std::vector<kvt_TestSentence> v = tb_->sentences();
    kvt_OrvTimeSampleS after{};
    ASSERT_EQ(kvt_PHXQ_time_sample_get(&after), KVT_OK);
    ASSERT_FALSE(v.empty());
    EXPECT_LE(v.size(), 4u);
    expectConsecutive(v);
    EXPECT_GT(v.front().arrivalNs - start, 900000000LL) << "nothing sent for the burst";
    // The event counter must grow by one for each sentence; counting the burst would put it five
    // higher.
    EXPECT_EQ(after.ppsEventCnt - before.ppsEventCnt, v.size()) << "the burst is not counted as PPS events";
}

TEST_F(OrvTodEngine, APpsReadOfOneByteIsAFailureAndEintrIsNot)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_BOARD_PTP, 2);
    kvt_TraceLevelSet(KVT_TRACE_MOD_TSU, 1);
    kvt_OrvTodIoOpsSet(&testIo);
    ASSERT_TRUE(tb_->waitCount(1, 8000));
    {
        kvt_TestFdCapture out(1);
        const size_t n = tb_->count();
        readEintr.store(1);
        const bool more = tb_->waitCount(n, 3000);
        const std::string text = printed(out);
        ASSERT_TRUE(more);
        EXPECT_NE(text.find("kvt_PHXQ_tod_engine_task: Read system call was interrupted"), std::string::npos);
        EXPECT_EQ(text.find("Error while waiting for 1PPS transition"), std::string::npos);
        EXPECT_EQ(readEintr.load(), 0);
    }
    // Keeps the injection clear of the regular edges. A sentence seen about 0.1 s after its edge
    // puts the injection at 0.3 s and the check for silence at 0.6 s, before the next edge at 1 s
    // could bring a regular sentence.
    std::this_thread::sleep_for(200ms);
    kvt_TestFdCapture out(1);
    const size_t n = tb_->count();
    const kvt_StatusE injected = kvt_OrvSimPpsInject(tb_->pps(), "X\x04", 2);
    std::this_thread::sleep_for(300ms);
    const size_t soon = tb_->count();
    const bool more = tb_->waitCount(n, 4000);
    const std::string text = printed(out);
    ASSERT_EQ(injected, KVT_OK);
    EXPECT_EQ(soon, n) << "no sentence for a read of the wrong length";
    ASSERT_TRUE(more);
    EXPECT_NE(text.find("kvt_PHXQ_tod_engine_task: Error wrong length reading PPS device, len=1"), std::string::npos);
    EXPECT_NE(text.find("kvt_PHXQ_tod_engine_task(): Error while waiting for 1PPS transition"), std::string::npos);
    // The failed read costs no second: the sentences before and after it still follow one another.
    expectConsecutive(tb_->sentences());
}

TEST_F(OrvTodEngine, ShortWritesAndRefusedWritesAreCompletedOnce)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_TSU, 1);
    kvt_TestFdCapture out(1);
    // The limits are set before the table is installed, so the first write through testWrite
    // already meets them. A sentence of 21 bytes then takes five accepted writes, 5 + 5 + 5 + 5 +
    // 1, with a refusal between each two. Bytes sent again or dropped on a retry would make a
    // sentence unreadable or break the sequence.
    writeMax.store(5);
    writeAgainEveryOther.store(true);
    kvt_OrvTodIoOpsSet(&testIo);
    const bool got = tb_->waitCount(2, 8000);
    const std::string text = printed(out);
    ASSERT_TRUE(got);
    const std::vector<kvt_TestSentence> v = tb_->sentences();
    for (const kvt_TestSentence &s : v)
        EXPECT_GT(kvt_TestT1Seconds(s.text), 0) << s.text;
    expectConsecutive(v);
    EXPECT_NE(text.find("kvt_PHXQ_tod_engine_task: write not COMPLETE!!! tot_len=21 len=5"), std::string::npos);
}

TEST_F(OrvTodEngine, ExternalOutputSendsTheSameSecondInTheConfiguredFormat)
{
    ASSERT_EQ(kvt_cfg_ext_tod_format(ORV_EXT_TOD_OUTPUT, ORV_EXT_TOD_FORMAT_T1), KVT_OK);
    std::string ext = tb_->ext().read(3000, 300);
    ASSERT_GE(ext.size(), KVT_ORV_TOD_T1_LEN);
    // Takes the last 21 characters, so that anything received earlier does not matter.
    const std::string t1 = ext.substr(ext.size() - KVT_ORV_TOD_T1_LEN);
    EXPECT_GT(kvt_TestT1Seconds(t1), 0) << t1;
    ASSERT_EQ(kvt_cfg_ext_tod_format(ORV_EXT_TOD_OUTPUT, ORV_EXT_TOD_FORMAT_NMEA), KVT_OK);
    // Drops what was still sent in the T1 format; otherwise the length would not be a multiple of
    // a ZDA sentence and the first one would not start at offset 0.
    tb_->ext().read(1500, 300);
    ext = tb_->ext().read(3000, 300);
    ASSERT_EQ(ext.size() % KVT_ORV_TOD_ZDA_LEN, 0u) << ext;
    ASSERT_GE(ext.size(), KVT_ORV_TOD_ZDA_LEN);
    const std::string zda = ext.substr(0, KVT_ORV_TOD_ZDA_LEN);
    EXPECT_EQ(zda.compare(0, 7, "$GPZDA,"), 0) << zda;
    EXPECT_EQ(kvt_verify_nmea_chksum(zda.c_str()), KVT_OK) << zda;
    /* The FPGA says input: the output does nothing. */
    tb_->setFpga(0);
    // A sentence already under way may still arrive, so this read takes it before the next one
    // expects silence.
    tb_->ext().read(1500, 300);
    EXPECT_TRUE(tb_->ext().read(1500, 300).empty());
}

TEST_F(OrvTodEngine, ExternalInputResetsThePhcAndRetriesAFailedReset)
{
    // With the engine stopped, the test's own calls of kvt_ext_tod_in are the only ones that read
    // the port and change the record.
    kvt_PHXQ_tod_engine_stop();
    ASSERT_EQ(OrvSetExtTtyTermio(tb_->board().dir().file("ttyS3").c_str()), KVT_OK);
    ASSERT_EQ(kvt_cfg_ext_tod_format(ORV_EXT_TOD_INPUT, ORV_EXT_TOD_FORMAT_T1), KVT_OK);
    kvt_OrvTsuTimestampS ts{};
    /* The application's target clock is a slave (not an ordinary master):
     * a reset sets the PHC at the next PPS. */
    const exampleAppS savedApp = gExampleApp;
    exampleAppClockS clocks[2]{};
    clocks[TARGET_DPLL].slave = 1;
    gExampleApp.clock = clocks;
    gExampleApp.clockCount = 2;
    // gExampleApp now points to the local array clocks, so it has to be put back however the test
    // ends, also when an ASSERT returns early. Both savedApp and clocks are declared earlier and
    // are therefore still alive when this destructor runs.
    struct Restore {
        const exampleAppS &app;
        ~Restore() { gExampleApp = app; }
    } restore{savedApp};
    ASSERT_EQ(OrvCheckClockTypeForOrdinaryMaster(0), 0);
    /* Without the PTP application running the input is not taken. */
    ASSERT_EQ(kvt_OrvTodPtpOpsSet(&ptpUp), KVT_OK);
    vportCreates = 0;
    ASSERT_EQ(kvt_ext_tod_in(&ts), KVT_OK);
    EXPECT_EQ(kvt_OrvTodEngineGet()->extTodFd, -1);
    // Static because OrvPtpAppSet keeps the pointer: the changes to runState below take effect
    // without another call. An early return from a failed ASSERT then leaves no dangling pointer.
    static OrvPtpAppS app{};
    app.runState = 1;
    OrvPtpAppSet(&app);
    ASSERT_EQ(kvt_ext_tod_in(&ts), KVT_OK);
    EXPECT_EQ(kvt_OrvTodEngineGet()->extTodFd, -1);
    EXPECT_EQ(vportCreates, 0);
    app.runState = KVT_ORV_PTP_APP_RUNNING;
    // The first call in the running state asks for the port and opens the terminal. Having nothing
    // to read is an error, but the descriptor stays open for the calls that follow.
    EXPECT_EQ(kvt_ext_tod_in(&ts), KVT_ERROR) << "nothing to read";
    EXPECT_EQ(vportCreates, 1);
    EXPECT_NE(kvt_OrvTodEngineGet()->extTodFd, -1);

    /* 2030-01-01 00:00:00: far from the PHC. A step just before makes the
     * sample invalid, so the reset fails... */
    const uint64_t far = 1893456000ULL;
    ASSERT_TRUE(tb_->ext().write(kvt_TestT1(far)));
    ASSERT_EQ(kvt_PHXQ_step_time_ns(1), KVT_OK);
    EXPECT_EQ(kvt_ext_tod_in(&ts), KVT_ERROR);
    // The second is remembered only after a successful reset. Had it been stored here, far + 1
    // would count as the following second and the PHC would never be set.
    EXPECT_EQ(kvt_U64ToNative(kvt_OrvTodEngineGet()->prevExtSec), 0u);
    /* ...and is tried again with the next second's sentence. */
    kvt_OrvTimeSampleS s{};
    ASSERT_TRUE(kvt_TestWaitSample(0, &s));
    // Asks for one more sample than the one just seen, so that the step is well past and the reset
    // finds valid data.
    ASSERT_TRUE(kvt_TestWaitSample(s.sampleCount, &s));
    ASSERT_TRUE(tb_->ext().write(kvt_TestT1(far + 1)));
    EXPECT_EQ(kvt_ext_tod_in(&ts), KVT_OK);
    EXPECT_EQ(kvt_U64ToNative(kvt_OrvTodEngineGet()->prevExtSec), far + 1);
    ASSERT_TRUE(kvt_TestWaitSample(s.sampleCount, &s));
    EXPECT_EQ(kvt_U64ToNative(s.latchedSec), far + 1);
    /* The following second is accepted without action even when the PHC
     * disagrees. */
    ASSERT_EQ(kvt_PHXQ_set_time_delta(kvt_U64S{0, 100}, 0, 0), KVT_OK);
    ASSERT_TRUE(kvt_TestWaitSample(s.sampleCount, &s));
    // Read after the 100 s step has taken effect, so that the comparison below covers nothing but
    // the call of kvt_ext_tod_in.
    const int64_t offset = [] {
        int64_t o = 0;
        kvt_OrvSimPhcOffsetGet(0, &o);
        return o;
    }();
    ASSERT_TRUE(tb_->ext().write(kvt_TestT1(far + 2)));
    EXPECT_EQ(kvt_ext_tod_in(&ts), KVT_OK);
    int64_t after = 0;
    kvt_OrvSimPhcOffsetGet(0, &after);
    EXPECT_EQ(after, offset);
    EXPECT_EQ(kvt_U64ToNative(kvt_OrvTodEngineGet()->prevExtSec), far + 2);
    /* A garbled sentence is refused. */
    ASSERT_TRUE(tb_->ext().write("T1xx"));
    EXPECT_EQ(kvt_ext_tod_in(&ts), KVT_ERROR);
    EXPECT_EQ(kvt_ext_tod_in(nullptr), KVT_ERROR);
    OrvPtpAppSet(nullptr);
}

/* ---- without the engines ----------------------------------------------------------------------------------- */

class OrvTodParts : public ::testing::Test {
protected:
    // The record is shared by all tests of the process, so the direction, format and back-off set
    // by hand go back to their starting values.
    void TearDown() override
    {
        kvt_OrvTodEngineGet()->extOutBackoff = 0;
        kvt_OrvTodEngineGet()->extTodDirection = ORV_EXT_TOD_UNKNOWN;
        kvt_OrvTodEngineGet()->extTodFormat = ORV_EXT_TOD_FORMAT_NMEA;
    }
    kvt_TestTodBoard tb_;
};

TEST_F(OrvTodParts, ExternalOutputBacksOffAfterFiveFailures)
{
    kvt_OrvTodEngineS *t = kvt_OrvTodEngineGet();
    t->extOutBackoff = 0;
    // Without the memory file the FPGA register cannot be read, which makes each real attempt of
    // the output fail.
    unlink(tb_.board().dir().file("mem").c_str());
    const kvt_OrvTsuTimestampS ts{0, 1700000000, 0};
    // The first four failures count up, and the fifth jumps to 60. While the value is above 4, a
    // call just lowers it by one and reports KVT_OK without trying: 56 calls bring 60 down to 4.
    // The next call tries again, fails as a fifth failure and returns to 60.
    const uint32_t expected[] = {1, 2, 3, 4, 60};
    for (uint32_t e : expected) {
        EXPECT_EQ(kvt_ext_tod_out(&ts), KVT_ERROR);
        EXPECT_EQ(t->extOutBackoff, e);
    }
    for (int i = 0; i < 56; ++i)
        EXPECT_EQ(kvt_ext_tod_out(&ts), KVT_OK);
    EXPECT_EQ(t->extOutBackoff, 4u);
    EXPECT_EQ(kvt_ext_tod_out(&ts), KVT_ERROR) << "the 57th tries again";
    EXPECT_EQ(t->extOutBackoff, 60u);
    /* An unsupported format is a failure too. */
    t->extOutBackoff = 0;
    tb_.setFpga(0x20);
    t->extTodFormat = 2;
    EXPECT_EQ(kvt_ext_tod_out(&ts), KVT_ERROR);
    EXPECT_EQ(t->extOutBackoff, 1u);
    t->extTodFormat = ORV_EXT_TOD_FORMAT_T1;
    EXPECT_EQ(kvt_ext_tod_out(&ts), KVT_OK);
    // One success clears the failure count completely.
    EXPECT_EQ(t->extOutBackoff, 0u);
    // 1700000000 is 22:13:20 UTC on 14 November 2023; after T1 the sentence carries the time as
    // 221320 and the date as month, day, year: 11142023.
    EXPECT_EQ(tb_.ext().read(1000), "T122132011142023Z0000");
    EXPECT_EQ(kvt_ext_tod_out(nullptr), KVT_ERROR);
}

TEST_F(OrvTodParts, FpgaRegisterThroughTheMemoryDeviceSetting)
{
    tb_.setFpga(0x8003);
    uint16_t v = 0;
    ASSERT_EQ(kvt_fpga_reg_read(FPGA_EXT_TOD, &v), KVT_OK);
    EXPECT_EQ(v, 0x8003);
    // Both start at 9, a value none of the checks below expects, so a call that reports KVT_OK
    // without storing anything is noticed.
    kvt_OrvExtTodCfgE dir = 9, fmt = 9;
    ASSERT_EQ(kvt_read_ext_tod(&dir), KVT_OK);
    // Bit 5 decides the direction, and in 0x8003 it is clear. kvt_read_ext_tod asks the register,
    // whereas kvt_get_ext_tod reports the direction last configured, hence the different answers.
    EXPECT_EQ(dir, ORV_EXT_TOD_INPUT);
    ASSERT_EQ(kvt_get_ext_tod(&dir, &fmt), KVT_OK);
    EXPECT_EQ(dir, ORV_EXT_TOD_UNKNOWN) << "unknown until configured";
    ASSERT_EQ(kvt_cfg_ext_tod_format(ORV_EXT_TOD_OUTPUT, ORV_EXT_TOD_FORMAT_T1), KVT_OK);
    ASSERT_EQ(kvt_fpga_reg_read(FPGA_EXT_TOD, &v), KVT_OK);
    EXPECT_EQ(v, 0x8023) << "bit 5 set, the others kept";
    ASSERT_EQ(kvt_get_ext_tod(&dir, &fmt), KVT_OK);
    EXPECT_EQ(dir, ORV_EXT_TOD_OUTPUT);
    EXPECT_EQ(fmt, ORV_EXT_TOD_FORMAT_T1);
    // A direction other than output is taken as input here: 7 clears bit 5, turning 0x8023 back
    // into 0x8003. kvt_cfg_ext_tod_format is stricter and refuses the direction 2.
    ASSERT_EQ(kvt_cfg_ext_tod(7), KVT_OK);
    ASSERT_EQ(kvt_fpga_reg_read(FPGA_EXT_TOD, &v), KVT_OK);
    EXPECT_EQ(v, 0x8003);
    EXPECT_EQ(kvt_OrvTodEngineGet()->extTodDirection, ORV_EXT_TOD_INPUT);
    EXPECT_EQ(kvt_cfg_ext_tod_format(2, 0), KVT_ERROR);
    EXPECT_EQ(kvt_fpga_reg_read(FPGA_EXT_TOD, nullptr), KVT_ERROR);
    EXPECT_EQ(kvt_fpga_reg_read(0x51, &v), KVT_ERROR) << "odd offset";
    // A register is two bytes wide, so 4094 is the last offset that fits into 4096 bytes; 4095 and
    // 4096 are refused.
    EXPECT_EQ(kvt_fpga_reg_read(4095, &v), KVT_ERROR);
    EXPECT_EQ(kvt_fpga_reg_read(4096, &v), KVT_ERROR);
    ASSERT_EQ(kvt_fpga_reg_read(4094, &v), KVT_OK);
    const uint16_t w = 0x1234;
    ASSERT_EQ(kvt_fpga_reg_write(4094, &w), KVT_OK);
    ASSERT_EQ(kvt_fpga_reg_read(4094, &v), KVT_OK);
    EXPECT_EQ(v, 0x1234);
    unlink(tb_.board().dir().file("mem").c_str());
    EXPECT_EQ(kvt_fpga_reg_read(FPGA_EXT_TOD, &v), KVT_ERROR);
}

TEST_F(OrvTodParts, SerialSetUpOnAPseudoTerminal)
{
    const std::string port = tb_.board().dir().file("ttyS3");
    ASSERT_EQ(kvt_set_ToD_speed(port.c_str(), B9600), KVT_OK);
    // Terminal settings belong to the device and not to a descriptor, so this one shows what the
    // set-up functions changed through their own. O_NOCTTY keeps the port from becoming the
    // controlling terminal of the test.
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (HUPCL | CLOCAL), 0u);
    // Translation between carriage return and newline must be off on input, or the received bytes
    // would be altered.
    EXPECT_EQ(tio.c_iflag & (INLCR | ICRNL), 0u);
    ASSERT_EQ(OrvSetExtTtyTermio(port.c_str()), KVT_OK);
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    // No line buffering, echo, signal characters or output processing: sentences without a line
    // end are delivered as they come, and bytes pass unchanged.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    close(fd);
    EXPECT_EQ(kvt_set_ToD_speed(nullptr, B9600), KVT_ERROR);
    EXPECT_EQ(kvt_set_ToD_speed(port.c_str(), 0), KVT_ERROR);
    EXPECT_EQ(kvt_set_ToD_speed(tb_.board().dir().file("ttyS9").c_str(), B9600), KVT_ERROR);
    const std::string plain = tb_.board().dir().file("plain");
    fclose(fopen(plain.c_str(), "w"));
    EXPECT_EQ(kvt_set_ToD_speed(plain.c_str(), B9600), KVT_ERROR) << "no terminal";
    EXPECT_EQ(OrvSetExtTtyTermio(nullptr), KVT_ERROR);
    // Starts at 5 to show that a failed open stores -1 and does not leave an old descriptor number
    // with the caller.
    int d = 5;
    EXPECT_EQ(kvt_device_open(tb_.board().dir().file("none").c_str(), &d), KVT_ERROR);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(kvt_device_close(-1), KVT_ERROR);
}

TEST(OrvTodCheck, TheCheckRepairsOnlyAnUnchangedLatch)
{
    struct Case {
        kvt_OrvTsuTimestampS prev;
        kvt_OrvTsuTimestampS cur;
        kvt_OrvTsuTimestampS sent;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 100, 5}, {0, 100, 5}},                         /* first check */
        {{0, 100, 5}, {0, 101, 5}, {0, 101, 5}},                       /* one second */
        {{0, 100, 5}, {0, 100, 5}, {0, 101, 5}},                       /* unchanged: +1 */
        {{0, 0xFFFFFFFF, 0}, {0, 0xFFFFFFFF, 0}, {1, 0, 0}},           /* +1 carries */
        {{0, 100, 5}, {0, 103, 5}, {0, 103, 5}},                       /* jump: sent as it is */
        {{0, 100, 5}, {0, 99, 5}, {0, 99, 5}},                         /* backwards */
        {{0, 100, 0}, {0, 100, 500000000}, {0, 100, 500000000}},       /* half a second */
    };
    for (const Case &c : cases) {
        // Copies, because the check writes to both: it may correct cur, and it stores the result
        // in prev.
        kvt_OrvTsuTimestampS prev = c.prev;
        kvt_OrvTsuTimestampS cur = c.cur;
        ASSERT_EQ(kvt_check_TSU_timestamp(&cur, &prev), KVT_OK);
        EXPECT_EQ(cur.secHi, c.sent.secHi);
        EXPECT_EQ(cur.secLo, c.sent.secLo);
        EXPECT_EQ(cur.nsec, c.sent.nsec);
        // prev takes the time as sent, including a correction. The next check therefore compares
        // with what the receiver last saw and not with the raw latch.
        EXPECT_EQ(prev.secLo, cur.secLo);
        EXPECT_EQ(prev.secHi, cur.secHi);
    }
    kvt_OrvTsuTimestampS p{};
    EXPECT_EQ(kvt_check_TSU_timestamp(nullptr, &p), KVT_ERROR);
    kvt_OrvTsuTimestampS d{};
    uint8_t sign = 9;
    // 10 s 100 ns less 9 s 900000000 ns is 0 s 100000100 ns, with a borrow from the seconds. The
    // sign is 1 when the first time is the later one and 0 with the arguments swapped.
    const kvt_OrvTsuTimestampS a{0, 10, 100}, b{0, 9, 900000000};
    ASSERT_EQ(kvt_diff_TSU_timestamp(&a, &b, &d, &sign), KVT_OK);
    EXPECT_EQ(sign, 1);
    EXPECT_EQ(d.secLo, 0u);
    EXPECT_EQ(d.nsec, 100000100u);
    ASSERT_EQ(kvt_diff_TSU_timestamp(&b, &a, &d, &sign), KVT_OK);
    EXPECT_EQ(sign, 0);
    EXPECT_EQ(kvt_diff_TSU_timestamp(&a, nullptr, &d, &sign), KVT_ERROR);
    EXPECT_EQ(kvt_read_TSU_timestamp(nullptr), KVT_ERROR);
    // Filled with ones so that the zero below proves the read clears the time stamp even though no
    // engine runs.
    kvt_OrvTsuTimestampS r{1, 1, 1};
    EXPECT_EQ(kvt_read_TSU_timestamp(&r), KVT_NOT_RUNNING);
    EXPECT_EQ(r.secLo, 0u);
}

TEST(OrvTodCheck, StartTwiceAndTheTablesRefuseMissingEntries)
{
    // A table with an empty entry is refused as a whole, since the engine would otherwise call
    // through a null pointer.
    const kvt_OrvTodPtpOpsS partial = {nullptr};
    EXPECT_EQ(kvt_OrvTodPtpOpsSet(&partial), KVT_INVALID_POINTER);
    const kvt_OrvTodIoOpsS io = {testRead, nullptr};
    EXPECT_EQ(kvt_OrvTodIoOpsSet(&io), KVT_INVALID_POINTER);
    EXPECT_EQ(OrvSetLocalTod(nullptr), KVT_ERROR);
    EXPECT_EQ(OrvSetLocalTod("T1xx"), KVT_ERROR);
    EXPECT_EQ(OrvSetLocalTod("T125000001012023Z0000"), KVT_ERROR) << "hour 25";
    // A well-formed sentence gets as far as the PHC clock mutex, while the malformed ones above
    // fail before it with KVT_ERROR. The result depends on no earlier test having left that mutex
    // behind.
    EXPECT_EQ(OrvSetLocalTod("T122132011142023Z0000"), KVT_MUTEX_TAKE_FAILED) << "no PHC clock mutex";
}

} // namespace
