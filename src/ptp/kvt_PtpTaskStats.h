/* Service-time statistics of a task loop: how often events arrive and how
 * long each takes, reported once per period. One record per task loop,
 * owned and used by that task only. Times are monotonic. */
#ifndef KVT_PTP_TASK_STATS_H
#define KVT_PTP_TASK_STATS_H

#include <cstdint>
#include "kvt_OsTime.h"

/* Minimum service time before the first event. */
constexpr uint32_t KVT_PTP_TASK_STATS_NO_MIN = 0xFFFFFFFFu;

/* Reporting period of the PTP timer task and the clock task. */
constexpr uint32_t KVT_PTP_TASK_STATS_PERIOD_US = 10000000;

struct kvt_PtpTaskStatsS {
    uint32_t eventCount;
    OsTimeS lastArrival;
    OsTimeS lastEnd;
    OsTimeS periodStart;
    uint32_t periodUs;
    uint32_t lastServiceUs;
    uint32_t totalServiceUs;
    uint32_t minServiceUs;          /* KVT_PTP_TASK_STATS_NO_MIN: none yet */
    uint32_t maxServiceUs;
    uint32_t meanServiceUs;
    uint32_t meanArrivalUs;
    uint32_t prevMeanServiceUs;     /* the previous period's means */
    uint32_t prevMeanArrivalUs;
    const char *name;
};

/* Microseconds from earlier to later; 0 when later is before earlier, and
 * 0xFFFFFFFF when the difference does not fit. */
uint32_t kvt_PtpTaskStatsDiffUs(const OsTimeS *later, const OsTimeS *earlier);

/* Starts a period: counters 0, minimum none, the last period's means kept as
 * the previous means, name set, periodStart now. NULL stats: nothing. */
void kvt_PtpTaskStatsInit(kvt_PtpTaskStatsS *stats, const char *name);

/* An event arrives: lastArrival = now, or other's lastArrival. */
void kvt_PtpTaskStatsEventStart(kvt_PtpTaskStatsS *stats, const kvt_PtpTaskStatsS *other);

/* The event is done: counted, its service time taken (from now, or other's
 * last end and service time) and added to total, minimum and maximum. */
void kvt_PtpTaskStatsEventEnd(kvt_PtpTaskStatsS *stats, const kvt_PtpTaskStatsS *other);

/* When thresholdUs or more have passed from the period start to the last
 * event end: computes the means, traces them, starts a new period and
 * returns true. Else false and the period goes on. */
bool kvt_PtpTaskStatsReport(kvt_PtpTaskStatsS *stats, uint32_t thresholdUs);

#endif
