/* Trace: per-module levels, console lines and the circular trace buffer.
 *
 * Every module traces through kvt_TraceLog with its module id (0..44) and a
 * message level (1 the least detail). Each module has a console level (the
 * line is printed at once through the log path) and a trace-buffer level (the
 * line is kept with a monotonic time stamp in the trace buffer); a level of 0
 * is off, and a message is traced when the module level is not 0 and at
 * least the message level. All levels start at 0. kvt_TraceAlways bypasses
 * the levels. kvt_TraceInit / kvt_TraceClose start and stop the trace buffer
 * and the log queue with its task. */
#ifndef KVT_TRACE_H
#define KVT_TRACE_H

#include <atomic>
#include <cstdio>
#include <mutex>
#include "kvt_Status.h"
#include "kvt_TraceMod.h"

typedef uint8_t kvt_TraceLevelT;

/* Level reported for a module id outside 0..44. */
constexpr kvt_TraceLevelT KVT_TRACE_LEVEL_INVALID = 255;

/* Size of the trace buffer made by kvt_TraceInit. */
constexpr uint32_t KVT_TRACE_BUFFER_SIZE = 131072;

/* A trace-buffer line: at most 253 characters, then "\r\n". */
constexpr int KVT_TRACE_LINE_TEXT_MAX = 253;

/* Starts tracing: creates the trace buffer when there is no usable one,
 * remembers file, and sets up the log queue and its task with file as the
 * log output (NULL: stdout). Failures are printed and tracing goes on. The
 * status of kvt_SetupLogToMsgQ. The library never closes file. */
kvt_StatusE kvt_TraceInit(FILE *file);

/* Stops tracing: forgets file, shuts the log queue and task down and deletes
 * the trace buffer. KVT_OK, the trace-buffer check status when there is no
 * usable buffer, or the delete status. When it returns no library thread
 * writes to the log output FILE any more. */
kvt_StatusE kvt_TraceClose(FILE *file);

/* Console and trace-buffer levels. Setters ignore ids above 44; getters
 * return 255 for them. The SetAll forms set all 45 modules. */
void kvt_TraceLevelSet(kvt_TraceModIdT modId, kvt_TraceLevelT level);
void kvt_TraceLevelSetAll(kvt_TraceLevelT level);
kvt_TraceLevelT kvt_TraceLevelGet(kvt_TraceModIdT modId);
void kvt_TraceBufferLevelSet(kvt_TraceModIdT modId, kvt_TraceLevelT level);
void kvt_TraceBufferLevelSetAll(kvt_TraceLevelT level);
kvt_TraceLevelT kvt_TraceBufferLevelGet(kvt_TraceModIdT modId);

/* Traces one line under the module's levels. An id above 44 traces nothing
 * and is counted (kvt_TraceBadModIdCountGet). */
void kvt_TraceLog(kvt_TraceModIdT modId, kvt_TraceLevelT level, const char *format, kvt_WordT a1 = 0,
                  kvt_WordT a2 = 0, kvt_WordT a3 = 0, kvt_WordT a4 = 0, kvt_WordT a5 = 0, kvt_WordT a6 = 0);

/* Calls of kvt_TraceLog with a module id above 44 since the start. */
uint32_t kvt_TraceBadModIdCountGet(void);

/* Prints at once, whatever the levels, and keeps a copy in the trace buffer. */
void kvt_TraceAlways(const char *format, kvt_WordT a1 = 0, kvt_WordT a2 = 0, kvt_WordT a3 = 0,
                     kvt_WordT a4 = 0, kvt_WordT a5 = 0, kvt_WordT a6 = 0);

/* Keeps the line "[sec.nsec, mm:l] text\r\n" (monotonic time, module id as
 * one byte, level; at most 255 bytes) in the trace buffer; nothing without one. */
void kvt_TraceBufferLog(kvt_TraceModIdT modId, kvt_TraceLevelT level, const char *format, kvt_WordT a1 = 0,
                        kvt_WordT a2 = 0, kvt_WordT a3 = 0, kvt_WordT a4 = 0, kvt_WordT a5 = 0,
                        kvt_WordT a6 = 0);

/* ---- Lines that input from outside triggers ---------------------------------------------
 * A line that a packet, TLV, sentence, PDU or reply from outside can trigger
 * goes through a rate bound of its call site, so that no sender can flood
 * the log: the site prints its first KVT_TRACE_RATE_BURST lines, then one
 * line per KVT_TRACE_RATE_INTERVAL_MS (a quiet site earns its burst back,
 * one line per interval). A line printed after some were held back is
 * followed by one that says how many. Every line is counted, printed or
 * not; the levels of kvt_TraceLog apply as they do to any line.
 *
 * At a call site, in place of kvt_TraceAlways / kvt_TraceLog:
 *   KVT_TRACE_ALWAYS_RATED("Bad thing %u.", kvt_W(x));
 *   KVT_TRACE_LOG_RATED(KVT_TRACE_MOD_PTP, 2, "Bad thing %u.", kvt_W(x));
 * Each expansion has its own bound (a static kvt_TraceRateS); a site that
 * shares one bound over several lines declares the struct itself and calls
 * kvt_TraceAlwaysRated / kvt_TraceLogRated. */
constexpr uint32_t KVT_TRACE_RATE_BURST = 5;
constexpr uint32_t KVT_TRACE_RATE_INTERVAL_MS = 10000;

/* Bound and counters of one call site; constant-initialised, so a static
 * one needs no guard. Its format is remembered on first use and names it
 * in kvt_TraceRateCountGet. */
struct kvt_TraceRateS {
    constexpr kvt_TraceRateS() = default;
    /* A bound that earns a line back every intervals intervals. */
    constexpr explicit kvt_TraceRateS(uint32_t intervals) : intervals(intervals) {}

    std::atomic<uint64_t> count{0};      /* lines asked for */
    std::atomic<uint64_t> suppressed{0}; /* of them not printed */
    std::atomic<const char *> format{nullptr}; /* set once, at the first line */
    kvt_TraceRateS *next = nullptr;            /* list of used sites, set once */
    std::mutex lock;
    bool started = false;           /* under lock, as the rest */
    int64_t refilledMs = 0;
    uint32_t tokens = KVT_TRACE_RATE_BURST;
    uint32_t held = 0;              /* not printed since the last printed line */
    uint32_t intervals = 1;         /* the site earns a line back every this many intervals */
};

/* kvt_TraceAlways under the bound of rate (NULL: unbounded). */
void kvt_TraceAlwaysRated(kvt_TraceRateS *rate, const char *format, kvt_WordT a1 = 0, kvt_WordT a2 = 0,
                          kvt_WordT a3 = 0, kvt_WordT a4 = 0, kvt_WordT a5 = 0, kvt_WordT a6 = 0);
/* kvt_TraceLog under the bound of rate: the line is counted whatever the
 * levels, and takes from the bound only when a level lets it through. */
void kvt_TraceLogRated(kvt_TraceRateS *rate, kvt_TraceModIdT modId, kvt_TraceLevelT level, const char *format,
                       kvt_WordT a1 = 0, kvt_WordT a2 = 0, kvt_WordT a3 = 0, kvt_WordT a4 = 0, kvt_WordT a5 = 0,
                       kvt_WordT a6 = 0);

/* ---- Reports of several lines ---------------------------------------------------------
 * What one message from outside makes a handler print, in however many lines
 * and through whatever calls, is one report: while a kvt_TraceRateReport
 * lives, every line its thread traces (kvt_TraceAlways, kvt_TraceLog, error
 * reports) belongs to the report. The report takes from its bound at its
 * first line (a report that prints nothing takes nothing); a report the
 * bound holds back prints none of its lines, and the first one printed after
 * some were held back ends with a line that says how many. A printer of
 * another stream asks kvt_TraceRatePasses before it prints. A report opened
 * while another lives on the thread is part of the outer one. The bound is
 * counted under name, as a site's under its format. */
class kvt_TraceRateReport {
public:
    kvt_TraceRateReport(kvt_TraceRateS *rate, const char *name);
    ~kvt_TraceRateReport();
    kvt_TraceRateReport(const kvt_TraceRateReport &) = delete;
    kvt_TraceRateReport &operator=(const kvt_TraceRateReport &) = delete;

private:
    friend bool kvt_TraceRatePasses(void);
    kvt_TraceRateS *rate_;
    const char *name_;
    bool outer_;
    bool taken_ = false;  /* the bound was asked, at the first line */
    bool printed_ = false; /* and let the report through */
    uint32_t held_ = 0;   /* reports held back before this one */
};

/* FALSE when a line of this thread belongs to a report that its bound holds
 * back (the first line of a report asks the bound); TRUE otherwise. */
bool kvt_TraceRatePasses(void);

/* Counters summed over every used site whose format is the given text
 * (NULL: every site); false when no such site has been used. */
bool kvt_TraceRateCountGet(const char *format, uint64_t *count, uint64_t *suppressed);

/* The interval of every bound (0 restores KVT_TRACE_RATE_INTERVAL_MS); for
 * tests that watch a bound refill. */
void kvt_TraceRateIntervalSet(uint32_t ms);

/* Gives every used bound its whole burst again (counters stay); for tests
 * that read the line of every case of a table. */
void kvt_TraceRateRefill(void);

#define KVT_TRACE_ALWAYS_RATED(format, ...)                                                                     \
    do {                                                                                                        \
        static kvt_TraceRateS kvtTraceRate_;                                                                    \
        kvt_TraceAlwaysRated(&kvtTraceRate_, format __VA_OPT__(, ) __VA_ARGS__);                               \
    } while (0)
#define KVT_TRACE_LOG_RATED(modId, level, format, ...)                                                          \
    do {                                                                                                        \
        static kvt_TraceRateS kvtTraceRate_;                                                                    \
        kvt_TraceLogRated(&kvtTraceRate_, modId, level, format __VA_OPT__(, ) __VA_ARGS__);                    \
    } while (0)

/* The log stream: osLogStreamSet remembers a non-NULL file and re-enables
 * queued logging; osLogStreamClear forgets file when it is the one
 * remembered and disables queued logging. Both return 0. */
int osLogStreamSet(FILE *file);
int osLogStreamClear(FILE *file);

/* The trace buffer through the log-buffer operations (kvt_LogBuffer.h). */
uint32_t kvt_TraceBufferDumpToFile(FILE *file, int32_t length, uint32_t consume);
uint32_t kvt_TraceBufferDumpToPath(const char *path, int32_t length, uint32_t consume);
kvt_StatusE kvt_TraceBufferConsume(uint32_t count);
kvt_StatusE kvt_TraceBufferResize(uint32_t newSize);
kvt_StatusE kvt_TraceBufferInfoGet(uint32_t *size, uint32_t *count);

#endif
