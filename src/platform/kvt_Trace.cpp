/*
 * Sends trace lines that pass their module's levels to the log queue, to an in-memory trace
 * buffer, or to both, and limits how often a call site may print. A rated call counts its line,
 * asks the report open on the thread, then takes a token from its site's bound before it goes on
 * to the plain trace calls. Used sites form a lock-free list that the counter and refill calls
 * walk. The buffer sits in a slot that users acquire for the length of a call, while init and
 * close replace it under one lock.
 */
#include "kvt_Trace.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cstring>
#include <mutex>

#include "kvt_Format.h"
#include "kvt_LogBuffer.h"
#include "kvt_LogMsgQ.h"
#include "kvt_LogSlot.h"
#include "kvt_OsTime.h"

namespace {

/* Console and trace-buffer level of one module. Single bytes, read and
 * written without a lock; a change takes effect at the next trace call. */
struct ModuleLevels {
    std::atomic<kvt_TraceLevelT> console{0};
    std::atomic<kvt_TraceLevelT> buffer{0};
};
// Indexed directly by module id, so an id must be compared with KVT_TRACE_MOD_MAX before it is
// used here.
std::array<ModuleLevels, KVT_TRACE_NUM_MODULES> levels;

std::atomic<uint32_t> badModIdCount{0};

/* The trace buffer: any thread writes through it, kvt_TraceInit and
 * kvt_TraceClose (one at a time) make and delete it. */
kvt_LogSlot<kvt_LogBufferS> traceBuffer;
std::mutex lifecycleLock;

/* The FILE given to kvt_TraceInit, and the one remembered by osLogStreamSet. */
std::atomic<FILE *> traceFile{nullptr};
std::atomic<FILE *> logStream{nullptr};

// A module at level 3 lets messages of level 1 to 3 through and stops level 4. The test against 0
// is needed because a message of level 0 would otherwise pass a module that is off (0 >= 0).
constexpr bool passes(kvt_TraceLevelT moduleLevel, kvt_TraceLevelT messageLevel)
{
    return moduleLevel != 0 && moduleLevel >= messageLevel;
}

/* Sites whose bound has been used: a list that only grows (sites are
 * static), pushed once per site. */
std::atomic<kvt_TraceRateS *> rateSites{nullptr};
std::atomic<uint32_t> rateIntervalMs{KVT_TRACE_RATE_INTERVAL_MS};

// Uses the steady clock so that setting the wall clock can neither earn lines nor block them.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* Counts a line of the site, and puts the site on the list at its first. */
void rateCount(kvt_TraceRateS *rate, const char *format)
{
    rate->count.fetch_add(1, std::memory_order_relaxed);
    // A format that is already set means the site is on the list, or that another thread is just
    // putting it there.
    if (rate->format.load(std::memory_order_acquire) != nullptr)
        return;
    const char *none = nullptr;
    // Only the thread that wins this exchange goes on to push the site, so a site cannot enter the
    // list twice. A NULL format is stored as empty text, since NULL has to keep meaning "not used
    // yet".
    if (!rate->format.compare_exchange_strong(none, format != nullptr ? format : ""))
        return;
    // A failed exchange reloads head, so next is written again on each round. Other threads reach
    // the site only once the exchange succeeds, with next already in place.
    kvt_TraceRateS *head = rateSites.load();
    do
        rate->next = head;
    while (!rateSites.compare_exchange_weak(head, rate));
}

/* Takes a counted line from the bound: true when it may be printed, with
 * the number held back since the last printed line in held. */
bool rateTake(kvt_TraceRateS *rate, uint32_t *held)
{
    std::lock_guard<std::mutex> g(rate->lock);
    const int64_t now = nowMs();
    // Time starts to count at the site's first line, not at program start. The burst is already
    // there from the initial token count.
    if (!rate->started) {
        rate->started = true;
        rate->refilledMs = now;
    }
    // Never 0, because kvt_TraceRateIntervalSet stores no 0 and an intervals of 0 counts as 1; the
    // division below relies on it.
    const int64_t interval = static_cast<int64_t>(rateIntervalMs.load(std::memory_order_relaxed)) *
                             (rate->intervals != 0 ? rate->intervals : 1);
    const int64_t earned = (now - rate->refilledMs) / interval;
    // Only whole intervals earn tokens, and the remainder carries over. With an empty bound and an
    // interval of 10000 ms, a line after 25000 ms earns 2 tokens and moves refilledMs on by 20000,
    // leaving 5000 ms towards the next. A full bound restarts at now, so idle time is not saved
    // beyond the burst.
    if (earned > 0) {
        rate->tokens = static_cast<uint32_t>(std::min<int64_t>(KVT_TRACE_RATE_BURST, rate->tokens + earned));
        rate->refilledMs = rate->tokens == KVT_TRACE_RATE_BURST ? now : rate->refilledMs + earned * interval;
    }
    if (rate->tokens == 0) {
        rate->held++;
        rate->suppressed.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    rate->tokens--;
    *held = rate->held;
    // The count passes to the caller, who must report it; clearing it here keeps it from being
    // announced twice.
    rate->held = 0;
    return true;
}

// The format of the held lines is passed as the %s argument, so its own conversions are shown as
// text and need no words.
constexpr const char *HELD_TEXT = "(%u more lines suppressed of: %s)";
constexpr const char *HELD_REPORTS_TEXT = "(%u more reports suppressed of: %s)";

/* The outermost report living on this thread, or NULL. */
thread_local kvt_TraceRateReport *currentReport = nullptr;

} // namespace

kvt_TraceRateReport::kvt_TraceRateReport(kvt_TraceRateS *rate, const char *name)
    : rate_(rate), name_(name != nullptr ? name : ""), outer_(currentReport == nullptr)
{
    // Without a bound the report does not register, so its lines pass freely and a report with a
    // bound opened inside it can still become the current one.
    if (outer_ && rate_ != nullptr)
        currentReport = this;
}

kvt_TraceRateReport::~kvt_TraceRateReport()
{
    // True for inner reports and for those without a bound; they must leave the outer report in
    // place.
    if (currentReport != this)
        return;
    // Must be cleared before the object goes away, or later lines of this thread would follow a
    // dangling pointer.
    currentReport = nullptr;
    if (printed_ && held_ != 0)
        kvt_TraceAlways(HELD_REPORTS_TEXT, kvt_W(held_), kvt_W(name_));
}

bool kvt_TraceRatePasses(void)
{
    kvt_TraceRateReport *r = currentReport;
    if (r == nullptr)
        return true;
    // The bound is asked once and the answer is kept, so a report of seven lines costs one token
    // and is printed whole or not at all.
    if (!r->taken_) {
        r->taken_ = true;
        rateCount(r->rate_, r->name_);
        r->printed_ = rateTake(r->rate_, &r->held_);
    }
    return r->printed_;
}

void kvt_TraceAlwaysRated(kvt_TraceRateS *rate, const char *format, kvt_WordT a1, kvt_WordT a2, kvt_WordT a3,
                          kvt_WordT a4, kvt_WordT a5, kvt_WordT a6)
{
    uint32_t held = 0;
    if (rate != nullptr) {
        rateCount(rate, format);
        // Asked before rateTake so that a line held back with its report does not use up a token
        // of its own site.
        if (!kvt_TraceRatePasses()) {
            rate->suppressed.fetch_add(1, std::memory_order_relaxed); /* held back with its report */
            return;
        }
        if (!rateTake(rate, &held))
            return;
    }
    kvt_TraceAlways(format, a1, a2, a3, a4, a5, a6);
    if (held != 0)
        kvt_TraceAlways(HELD_TEXT, kvt_W(held), kvt_W(format));
}

void kvt_TraceLogRated(kvt_TraceRateS *rate, kvt_TraceModIdT modId, kvt_TraceLevelT level, const char *format,
                       kvt_WordT a1, kvt_WordT a2, kvt_WordT a3, kvt_WordT a4, kvt_WordT a5, kvt_WordT a6)
{
    // The id is checked first, which keeps a bad one from indexing levels.
    const bool shown = modId <= KVT_TRACE_MOD_MAX && (passes(levels[modId].console.load(std::memory_order_relaxed), level) ||
                                                      passes(levels[modId].buffer.load(std::memory_order_relaxed), level));
    if (rate != nullptr)
        rateCount(rate, format);
    // A line that no level lets through takes no token, so switched-off tracing leaves the site's
    // burst untouched.
    if (!shown) {
        kvt_TraceLog(modId, level, format, a1, a2, a3, a4, a5, a6); /* counts a bad id */
        return;
    }
    uint32_t held = 0;
    if (rate != nullptr && !kvt_TraceRatePasses()) {
        rate->suppressed.fetch_add(1, std::memory_order_relaxed); /* held back with its report */
        return;
    }
    if (rate != nullptr && !rateTake(rate, &held))
        return;
    kvt_TraceLog(modId, level, format, a1, a2, a3, a4, a5, a6);
    if (held != 0)
        kvt_TraceLog(modId, level, HELD_TEXT, kvt_W(held), kvt_W(format));
}

bool kvt_TraceRateCountGet(const char *format, uint64_t *count, uint64_t *suppressed)
{
    uint64_t c = 0, s = 0;
    bool found = false;
    // Formats are compared by text, so sites with equal text are added together. A listed site has
    // its format set, because rateCount sets it before the push. Counters are read one by one
    // while other threads may be counting, so the sums are not a single snapshot.
    for (kvt_TraceRateS *r = rateSites.load(); r != nullptr; r = r->next) {
        if (format != nullptr && strcmp(r->format.load(std::memory_order_acquire), format) != 0)
            continue;
        found = true;
        c += r->count.load(std::memory_order_relaxed);
        s += r->suppressed.load(std::memory_order_relaxed);
    }
    if (count != nullptr)
        *count = c;
    if (suppressed != nullptr)
        *suppressed = s;
    return found;
}

void kvt_TraceRateIntervalSet(uint32_t ms)
{
    // Applies to time already elapsed too: with 20000 ms gone since the last refill, a new
    // interval of 1000 earns 20 tokens at the next line, cut to the burst of 5.
    rateIntervalMs.store(ms != 0 ? ms : KVT_TRACE_RATE_INTERVAL_MS, std::memory_order_relaxed);
}

void kvt_TraceRateRefill(void)
{
    for (kvt_TraceRateS *r = rateSites.load(); r != nullptr; r = r->next) {
        std::lock_guard<std::mutex> g(r->lock);
        // The held count stays, so the next printed line still tells how many were held back
        // before the refill.
        r->tokens = KVT_TRACE_RATE_BURST;
    }
}

void kvt_TraceLevelSet(kvt_TraceModIdT modId, kvt_TraceLevelT level)
{
    if (modId <= KVT_TRACE_MOD_MAX)
        levels[modId].console.store(level, std::memory_order_relaxed);
}

void kvt_TraceLevelSetAll(kvt_TraceLevelT level)
{
    for (auto &m : levels)
        m.console.store(level, std::memory_order_relaxed);
}

kvt_TraceLevelT kvt_TraceLevelGet(kvt_TraceModIdT modId)
{
    if (modId > KVT_TRACE_MOD_MAX)
        return KVT_TRACE_LEVEL_INVALID;
    return levels[modId].console.load(std::memory_order_relaxed);
}

void kvt_TraceBufferLevelSet(kvt_TraceModIdT modId, kvt_TraceLevelT level)
{
    if (modId <= KVT_TRACE_MOD_MAX)
        levels[modId].buffer.store(level, std::memory_order_relaxed);
}

void kvt_TraceBufferLevelSetAll(kvt_TraceLevelT level)
{
    for (auto &m : levels)
        m.buffer.store(level, std::memory_order_relaxed);
}

kvt_TraceLevelT kvt_TraceBufferLevelGet(kvt_TraceModIdT modId)
{
    if (modId > KVT_TRACE_MOD_MAX)
        return KVT_TRACE_LEVEL_INVALID;
    return levels[modId].buffer.load(std::memory_order_relaxed);
}

uint32_t kvt_TraceBadModIdCountGet(void)
{
    return badModIdCount.load(std::memory_order_relaxed);
}

void kvt_TraceLog(kvt_TraceModIdT modId, kvt_TraceLevelT level, const char *format, kvt_WordT a1, kvt_WordT a2,
                  kvt_WordT a3, kvt_WordT a4, kvt_WordT a5, kvt_WordT a6)
{
    if (modId > KVT_TRACE_MOD_MAX) [[unlikely]] {
        badModIdCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const ModuleLevels &m = levels[modId];
    const bool console = passes(m.console.load(std::memory_order_relaxed), level);
    const bool buffer = passes(m.buffer.load(std::memory_order_relaxed), level);
    if (!console && !buffer) [[likely]]
        return;
    // Comes after the level check, so a line that nobody would see does not make the report ask
    // its bound.
    if (currentReport != nullptr && !kvt_TraceRatePasses())
        return;
    if (console)
        kvt_LogToMsgQPrint(format, a1, a2, a3, a4, a5, a6);
    if (buffer)
        kvt_TraceBufferLog(modId, level, format, a1, a2, a3, a4, a5, a6);
}

void kvt_TraceAlways(const char *format, kvt_WordT a1, kvt_WordT a2, kvt_WordT a3, kvt_WordT a4, kvt_WordT a5,
                     kvt_WordT a6)
{
    // One answer covers both outputs, so a report that is held back leaves no copy in the buffer
    // either.
    if (currentReport != nullptr && !kvt_TraceRatePasses())
        return;
    kvt_LogToMsgQPrint(format, a1, a2, a3, a4, a5, a6);
    kvt_TraceBufferLog(KVT_TRACE_MOD_ALWAYS, 0, format, a1, a2, a3, a4, a5, a6);
}

void kvt_TraceBufferLog(kvt_TraceModIdT modId, kvt_TraceLevelT level, const char *format, kvt_WordT a1,
                        kvt_WordT a2, kvt_WordT a3, kvt_WordT a4, kvt_WordT a5, kvt_WordT a6)
{
    if (format == nullptr)
        return;
    // The handle lives until the function returns, which keeps the buffer in use while the line is
    // formatted and written.
    auto buffer = traceBuffer.acquire();
    if (!buffer)
        return;

    OsTimeS now{};
    osTimeGet(&now, nullptr);
    char line[KVT_LOG_LINE_SIZE];
    int prefix = snprintf(line, sizeof line, "[%u.%09u, %02u:%u] ", now.seconds, now.nanoseconds,
                          static_cast<unsigned>(static_cast<uint8_t>(modId)), static_cast<unsigned>(level));
    if (prefix < 0)
        return;
    const kvt_WordT words[KVT_FORMAT_WORDS] = {a1, a2, a3, a4, a5, a6};
    kvt_FormatWords(line + prefix, sizeof line - static_cast<size_t>(prefix), format, words);

    // The limit covers prefix and text together. Cutting at 253 leaves room for the two end
    // characters, 255 bytes in all. They overwrite the terminator, so the length is passed on
    // explicitly.
    size_t len = strnlen(line, KVT_TRACE_LINE_TEXT_MAX);
    line[len++] = '\r';
    line[len++] = '\n';
    kvt_LogBufferWrite(buffer.get(), line, len);
}

int osLogStreamSet(FILE *file)
{
    // NULL keeps the stream remembered before, yet queued logging is enabled again in either case.
    if (file != nullptr)
        logStream.store(file);
    kvt_ReEnableLogToMsgQ();
    return 0;
}

int osLogStreamClear(FILE *file)
{
    // The exchange overwrites its expected value on a mismatch, hence the copy. Queued logging is
    // disabled even when file is not the remembered one.
    FILE *expected = file;
    logStream.compare_exchange_strong(expected, nullptr);
    kvt_DisableLogToMsgQ();
    return 0;
}

kvt_StatusE kvt_TraceInit(FILE *file)
{
    std::lock_guard<std::mutex> lock(lifecycleLock);
    traceFile.store(file);

    // A plain peek is enough here, since the lifecycle lock keeps init and close from changing the
    // slot meanwhile. A buffer that is still usable is kept with its contents.
    kvt_LogBufferS *current = traceBuffer.peek();
    if (kvt_LogBufferCheck(current) != KVT_OK) {
        // A failure is printed with printf and does not stop init; the caller sees only the status
        // of the log queue setup.
        kvt_StatusE st = kvt_LogBufferCreate(&current, KVT_TRACE_BUFFER_SIZE);
        if (st != KVT_OK)
            printf("kvt_TraceInit: kvt_LogBufferCreate failed with status %d but will try to continue\n",
                   static_cast<int>(st));
        else
            traceBuffer.replace(current);
    }

    osLogStreamSet(file);
    kvt_StatusE st = kvt_SetupLogToMsgQ(file);
    if (st != KVT_OK)
        fputs("kvt_TraceInit: kvt_SetupLogToMsgQ() failed but system will try to continue\n", stdout);
    return st;
}

kvt_StatusE kvt_TraceClose(FILE *file)
{
    std::lock_guard<std::mutex> lock(lifecycleLock);
    // The log queue is stopped before the buffer is examined, so this happens even when there is
    // no usable buffer and the function returns early.
    osLogStreamClear(file);
    kvt_ShutdownLogToMsgQ(file);

    kvt_StatusE st = kvt_LogBufferCheck(traceBuffer.peek());
    if (st != KVT_OK)
        return st;
    /* No writer can reach the buffer once it is taken out of the slot. */
    kvt_LogBufferS *old = traceBuffer.retire();
    st = kvt_LogBufferDelete(&old);
    if (st != KVT_OK) {
        printf("kvt_TraceClose: Error kvt_LogBufferDelete returned %d\n", static_cast<int>(st));
        // A buffer that could not be deleted goes back into the slot, so tracing can use it and a
        // later close can try again.
        traceBuffer.replace(old);
        return st;
    }
    traceFile.store(nullptr);
    return KVT_OK;
}

uint32_t kvt_TraceBufferDumpToFile(FILE *file, int32_t length, uint32_t consume)
{
    // The handle is held for the whole dump, and its pointer is passed on unchecked, so the result
    // without a buffer is up to the log-buffer call. The functions below work the same way.
    auto buffer = traceBuffer.acquire();
    return kvt_LogBufferDumpToFile(buffer.get(), file, length, consume);
}

uint32_t kvt_TraceBufferDumpToPath(const char *path, int32_t length, uint32_t consume)
{
    auto buffer = traceBuffer.acquire();
    return kvt_LogBufferDumpToPath(buffer.get(), path, length, consume);
}

kvt_StatusE kvt_TraceBufferConsume(uint32_t count)
{
    auto buffer = traceBuffer.acquire();
    return kvt_LogBufferConsume(buffer.get(), count);
}

kvt_StatusE kvt_TraceBufferResize(uint32_t newSize)
{
    auto buffer = traceBuffer.acquire();
    return kvt_LogBufferResize(buffer.get(), newSize);
}

kvt_StatusE kvt_TraceBufferInfoGet(uint32_t *size, uint32_t *count)
{
    auto buffer = traceBuffer.acquire();
    return kvt_LogBufferInfoGet(buffer.get(), size, count);
}
