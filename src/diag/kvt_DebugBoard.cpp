/*
 * Routes the diagnostics' output and name lookups through a mutex-guarded table of board
 * callbacks. Each accessor copies the table, tests the pointer it needs and falls back to stdout,
 * NULL or false. The show scope swaps the engine's print stream on entry and puts the former one
 * back on exit.
 */
#include "kvt_DebugBoard.h"

#include <cstdarg>
#include <mutex>

#include "kvt_PtpShowOut.h"

namespace {

std::mutex lock;
kvt_DebugBoardFnS fns{};

// Returns a copy, so that the callbacks run after the mutex is released and may themselves
// register a table.
kvt_DebugBoardFnS current()
{
    std::lock_guard<std::mutex> g(lock);
    return fns;
}

} // namespace

void kvt_DebugBoardFnSet(const kvt_DebugBoardFnS *table)
{
    std::lock_guard<std::mutex> g(lock);
    fns = table != nullptr ? *table : kvt_DebugBoardFnS{};
}

FILE *kvt_DebugOut(void)
{
    const kvt_DebugBoardFnS f = current();
    FILE *out = f.outputFile != nullptr ? f.outputFile() : nullptr;
    return out != nullptr ? out : stdout;
}

const char *kvt_DebugRefInputIntfName(int32_t ref)
{
    const kvt_DebugBoardFnS f = current();
    return f.refInputIntfName != nullptr ? f.refInputIntfName(ref) : nullptr;
}

bool kvt_DebugNtwkClockIntfGet(const NtwkClockAppS *app, uint32_t index, kvt_DebugNtwkIntfS *out)
{
    const kvt_DebugBoardFnS f = current();
    return app != nullptr && out != nullptr && f.ntwkClockIntfGet != nullptr && f.ntwkClockIntfGet(app, index, out);
}

int kvt_DebugPrintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vfprintf(kvt_DebugOut(), format, ap);
    va_end(ap);
    return n;
}

kvt_DebugShowScope::kvt_DebugShowScope() : previous_(kvt_PtpShowOutSet(kvt_DebugOut())) {}

kvt_DebugShowScope::~kvt_DebugShowScope()
{
    kvt_PtpShowOutSet(previous_);
}
