/*
 * Measures how long a task loop spends on its events and how often they come, one period at a
 * time. The start call stamps an arrival, and the end call takes the time since that stamp and
 * folds it into the period's count, total, minimum and maximum. The report turns these sums into
 * means once the period is long enough, then starts the next one through the same function that
 * starts the first. Each start must therefore come before its end.
 */
#include "kvt_PtpTaskStats.h"

#include "kvt_Trace.h"

namespace {


OsTimeS now()
{
    OsTimeS t{};
    osTimeGet(&t, nullptr);
    return t;
}

} // namespace

uint32_t kvt_PtpTaskStatsDiffUs(const OsTimeS *later, const OsTimeS *earlier)
{
    if (later == nullptr || earlier == nullptr)
        return 0;
    int64_t seconds = static_cast<int64_t>(later->seconds) - static_cast<int64_t>(earlier->seconds);
    int64_t ns = static_cast<int64_t>(later->nanoseconds) - static_cast<int64_t>(earlier->nanoseconds);
    // Borrows a second: from 3 s 999999600 ns to 5 s 100 ns, ns is -999999500 and becomes 500,
    // seconds drops to 1, and the result is 1000000.
    if (ns < 0) {
        ns += 1000000000;
        seconds -= 1;
    }
    const int64_t us = seconds * 1000000 + ns / 1000;
    if (us < 0)
        return 0;
    return us > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}

void kvt_PtpTaskStatsInit(kvt_PtpTaskStatsS *stats, const char *name)
{
    if (stats == nullptr)
        return;
    // Built aside because the old means are still read from stats; the record must hold defined
    // values even before its first start.
    kvt_PtpTaskStatsS fresh{};
    fresh.minServiceUs = KVT_PTP_TASK_STATS_NO_MIN;
    fresh.prevMeanServiceUs = stats->meanServiceUs;
    fresh.prevMeanArrivalUs = stats->meanArrivalUs;
    fresh.name = name;
    fresh.periodStart = now();
    *stats = fresh;
}

void kvt_PtpTaskStatsEventStart(kvt_PtpTaskStatsS *stats, const kvt_PtpTaskStatsS *other)
{
    if (stats == nullptr)
        return;
    stats->lastArrival = other != nullptr ? other->lastArrival : now();
}

void kvt_PtpTaskStatsEventEnd(kvt_PtpTaskStatsS *stats, const kvt_PtpTaskStatsS *other)
{
    if (stats == nullptr)
        return;
    stats->eventCount += 1;
    if (other == nullptr) {
        stats->lastEnd = now();
        stats->lastServiceUs = kvt_PtpTaskStatsDiffUs(&stats->lastEnd, &stats->lastArrival);
    } else {
        // The other record must have ended its event first, as its results are copied here.
        stats->lastEnd = other->lastEnd;
        stats->lastServiceUs = other->lastServiceUs;
    }
    const uint32_t service = stats->lastServiceUs;
    stats->totalServiceUs += service;
    if (service > stats->maxServiceUs)
        stats->maxServiceUs = service;
    if (service < stats->minServiceUs)
        stats->minServiceUs = service;
}

bool kvt_PtpTaskStatsReport(kvt_PtpTaskStatsS *stats, uint32_t thresholdUs)
{
    if (stats == nullptr)
        return false;
    // Measured to the last event end, not to now, so an idle task does not close its period.
    stats->periodUs = kvt_PtpTaskStatsDiffUs(&stats->lastEnd, &stats->periodStart);
    if (stats->periodUs < thresholdUs)
        return false;
    if (stats->eventCount != 0) {
        stats->meanArrivalUs = stats->periodUs / stats->eventCount;
        stats->meanServiceUs = stats->totalServiceUs / stats->eventCount;
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2,
                 "kvt_PtpTaskStatsReport: name %20s, total events %5u, service mean/min/max %4u/%4u/%4u usec, "
                 "arrival mean %7u usec",
                 kvt_W(stats->name != nullptr ? stats->name : "NA"), kvt_W(stats->eventCount),
                 kvt_W(stats->meanServiceUs),
                 kvt_W(stats->minServiceUs == KVT_PTP_TASK_STATS_NO_MIN ? 0u : stats->minServiceUs),
                 kvt_W(stats->maxServiceUs), kvt_W(stats->meanArrivalUs));
    kvt_PtpTaskStatsInit(stats, stats->name);
    return true;
}
