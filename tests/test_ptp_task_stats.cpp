/*
 * Checks the per-task service-time statistics: microsecond differences, the start of a period, the
 * counting of events and the periodic report. The helper feed() hands a filled-in second record to
 * EventStart and EventEnd, so service times are fixed numbers, while a null second record makes
 * those calls measure with the clock. Apart from the difference table, the tests take one record
 * through Init, events and Report in that order, and a report that fires also starts the next
 * period. Tests that compare report text raise the PTP trace level first and put it back to 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvt_PtpTaskStats.h"
#include "kvt_Trace.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

template <class F>
std::string capturedStdout(F &&f)
{
    CaptureStdout();
    f();
    // Text still held in the stdio buffer has to reach the redirected stream before the capture is
    // read back.
    fflush(stdout);
    return GetCapturedStdout();
}

/* Feeds one event that arrived at `arrival` and ended `serviceUs` later,
 * through the other-record forms (no clock involved). */
void feed(kvt_PtpTaskStatsS &s, OsTimeS arrival, uint32_t serviceUs)
{
    kvt_PtpTaskStatsS other{};
    other.lastArrival = arrival;
    other.lastEnd = arrival;
    other.lastEnd.nanoseconds += serviceUs * 1000;
    // The carry reads the unreduced nanoseconds, so it has to come before the modulo: 999600000 ns
    // plus 500 us is 1000100000 ns, which becomes one more second and 100000 ns.
    other.lastEnd.seconds += other.lastEnd.nanoseconds / 1000000000;
    other.lastEnd.nanoseconds %= 1000000000;
    other.lastServiceUs = serviceUs;
    kvt_PtpTaskStatsEventStart(&s, &other);
    kvt_PtpTaskStatsEventEnd(&s, &other);
}

TEST(PtpTaskStats, DifferenceInMicroseconds)
{
    struct Case {
        OsTimeS later, earlier;
        uint32_t us;
    } cases[] = {
        {{10, 500000}, {10, 0}, 500},
        {{11, 100000}, {10, 900000000}, 100100},  /* nanosecond borrow */
        {{10, 999}, {10, 0}, 0},                  /* below a microsecond */
        {{10, 0}, {11, 0}, 0},                    /* earlier than the start */
        {{10, 0}, {10, 1000}, 0},
        {{5000, 0}, {0, 0}, 0xFFFFFFFF},          /* does not fit 32 bits */
        {{4294, 967295000}, {0, 0}, 4294967295u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kvt_PtpTaskStatsDiffUs(&c.later, &c.earlier), c.us)
            << c.later.seconds << "." << c.later.nanoseconds << " - " << c.earlier.seconds;
    EXPECT_EQ(kvt_PtpTaskStatsDiffUs(nullptr, &cases[0].earlier), 0u);
}

TEST(PtpTaskStats, InitStartsAPeriodAndKeepsThePreviousMeans)
{
    kvt_PtpTaskStatsS s{};
    // Leftovers of an earlier period: Init must move the two means into the previous-mean fields
    // and reset the rest.
    s.meanServiceUs = 12;
    s.meanArrivalUs = 34;
    s.eventCount = 9;
    s.maxServiceUs = 9;
    kvt_PtpTaskStatsInit(&s, "tPtpTimerkvt");
    EXPECT_EQ(s.eventCount, 0u);
    EXPECT_EQ(s.minServiceUs, KVT_PTP_TASK_STATS_NO_MIN);
    EXPECT_EQ(s.maxServiceUs, 0u);
    EXPECT_EQ(s.meanServiceUs, 0u);
    EXPECT_EQ(s.prevMeanServiceUs, 12u);
    EXPECT_EQ(s.prevMeanArrivalUs, 34u);
    EXPECT_STREQ(s.name, "tPtpTimerkvt");
    OsTimeS now{};
    osTimeGet(&now, nullptr);
    // The start is read from the clock, so the test can only bound it: at most 5 s before the
    // reading just taken.
    EXPECT_LE(kvt_PtpTaskStatsDiffUs(&now, &s.periodStart), 5000000u);
    kvt_PtpTaskStatsInit(nullptr, "x");
}

TEST(PtpTaskStats, EventsCountServiceTimes)
{
    kvt_PtpTaskStatsS s{};
    kvt_PtpTaskStatsInit(&s, "clock");
    const OsTimeS start = s.periodStart;
    feed(s, start, 40);
    feed(s, start, 10);
    feed(s, start, 100);
    EXPECT_EQ(s.eventCount, 3u);
    EXPECT_EQ(s.totalServiceUs, 150u);
    EXPECT_EQ(s.minServiceUs, 10u);
    EXPECT_EQ(s.maxServiceUs, 100u);
    EXPECT_EQ(s.lastServiceUs, 100u);

    /* Measured on this thread's clock. */
    kvt_PtpTaskStatsEventStart(&s, nullptr);
    kvt_PtpTaskStatsEventEnd(&s, nullptr);
    EXPECT_EQ(s.eventCount, 4u);
    EXPECT_LT(s.lastServiceUs, 1000000u);
    // The measured time may fall below the minimum of 10 reached so far, so the expected minimum
    // depends on it.
    EXPECT_EQ(s.minServiceUs, s.lastServiceUs < 10 ? s.lastServiceUs : 10u);
}

TEST(PtpTaskStats, ReportWaitsForTheThresholdThenTracesAndRestarts)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 2);
    kvt_PtpTaskStatsS s{};
    kvt_PtpTaskStatsInit(&s, "tPtpTimerkvt");
    /* A period that began 9.9 s before now, and events up to now. */
    OsTimeS now{};
    osTimeGet(&now, nullptr);
    s.periodStart = now;
    // Moving the start ten whole seconds back lets the test reach the report threshold without
    // waiting.
    s.periodStart.seconds -= 10;
    s.periodStart.nanoseconds = now.nanoseconds;
    OsTimeS arrival = s.periodStart;
    arrival.seconds += 9;
    arrival.nanoseconds = s.periodStart.nanoseconds;
    feed(s, arrival, 500); /* ends 9.0005 s after the start */
    std::string out = capturedStdout([&] { EXPECT_FALSE(kvt_PtpTaskStatsReport(&s, KVT_PTP_TASK_STATS_PERIOD_US)); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.eventCount, 1u); /* keeps counting */
    // The period runs to the end of the last event, not to the current time: 9 s plus 500 us is
    // 9000500 us, which is still short of the threshold.
    EXPECT_EQ(s.periodUs, 9000500u);

    arrival.seconds += 1;
    feed(s, arrival, 1500); /* ends 10.0015 s after the start */
    bool reported = false;
    out = capturedStdout([&] { reported = kvt_PtpTaskStatsReport(&s, KVT_PTP_TASK_STATS_PERIOD_US); });
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    EXPECT_TRUE(reported);
    // Service mean is (500 + 1500) / 2 = 1000 us; arrival mean is the period of 10001500 us over 2
    // events, 5000750 us.
    EXPECT_EQ(out,
              "kvt_PtpTaskStatsReport: name         tPtpTimerkvt, total events     2, service mean/min/max 1000/ 500/1500 "
              "usec, arrival mean 5000750 usec\r\n");
    /* A new period: the means become the previous ones. */
    EXPECT_EQ(s.eventCount, 0u);
    EXPECT_EQ(s.prevMeanServiceUs, 1000u);
    EXPECT_EQ(s.prevMeanArrivalUs, 5000750u);
    EXPECT_EQ(s.minServiceUs, KVT_PTP_TASK_STATS_NO_MIN);
    EXPECT_STREQ(s.name, "tPtpTimerkvt");
}

TEST(PtpTaskStats, ReportWithoutNameOrEvents)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 2);
    kvt_PtpTaskStatsS s{};
    kvt_PtpTaskStatsInit(&s, nullptr);
    /* No event yet: nothing ended, so no time has passed for the report. */
    EXPECT_FALSE(kvt_PtpTaskStatsReport(&s, 1));
    // A threshold of 0 is met by an elapsed time of 0. With no events the minimum prints as 0,
    // although Init left it at KVT_PTP_TASK_STATS_NO_MIN.
    std::string out = capturedStdout([&] { EXPECT_TRUE(kvt_PtpTaskStatsReport(&s, 0)); });
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    EXPECT_EQ(out,
              "kvt_PtpTaskStatsReport: name                   NA, total events     0, service mean/min/max    0/   0/   0 "
              "usec, arrival mean       0 usec\r\n");
    EXPECT_FALSE(kvt_PtpTaskStatsReport(nullptr, 0));
    kvt_PtpTaskStatsEventStart(nullptr, nullptr);
    kvt_PtpTaskStatsEventEnd(nullptr, nullptr);
}

} // namespace
