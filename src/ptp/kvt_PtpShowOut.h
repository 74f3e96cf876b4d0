/* Where the engine's show routines print. The routines that print a table
 * or a data set (egress overrides, parent data set, timer list, path-trace
 * list, foreign and unicast master tables, the profiles' clock, port and
 * stream data) write through these two calls. By default their lines go
 * where they always have: the printf lines on standard output, the traced
 * lines through kvt_TraceAlways. A caller above the engine (the
 * diagnostics) may give the calling thread a stream for the time of a show
 * command; then every line goes there, once, and nowhere else. Other
 * threads are not affected. */
#ifndef KVT_PTP_SHOW_OUT_H
#define KVT_PTP_SHOW_OUT_H

#include <cstdio>

#include "kvt_Status.h"

/* Sets the calling thread's stream (NULL: the default) and returns the
 * one it replaces, for the caller to put back. The engine's trace lines
 * (a getter's failure for a missing object, say) are no show lines: they
 * stay on the trace. */
FILE *kvt_PtpShowOutSet(FILE *out);

/* printf onto the thread's stream, else standard output. */
int kvt_PtpShowPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* One line of a trace-style format and words: onto the thread's stream
 * with a line end, else kvt_TraceAlways. */
void kvt_PtpShowLine(const char *format, kvt_WordT a1 = 0, kvt_WordT a2 = 0, kvt_WordT a3 = 0, kvt_WordT a4 = 0,
                     kvt_WordT a5 = 0, kvt_WordT a6 = 0);

#endif
