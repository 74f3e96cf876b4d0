/*
 * Defines the process-wide shutdown word, which starts at 0: not shutting down.
 */
#include "kvt_OsShutdown.h"

std::atomic<uint32_t> osShutdownInProgress{0};
