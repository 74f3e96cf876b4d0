/* Trace: per-module levels, console lines and the circular trace buffer. */
#ifndef KVT_TRACE_H
#define KVT_TRACE_H

#include "kvt_Status.h"

typedef uint32_t kvt_TraceModIdT;
typedef uint8_t kvt_TraceLevelT;

/* Module id of the lines that kvt_TraceAlways keeps in the trace buffer. */
constexpr kvt_TraceModIdT KVT_TRACE_MOD_ALWAYS = 255;

/* Prints at once, whatever the levels, and keeps a copy in the trace buffer. */
void kvt_TraceAlways(const char *format, kvt_WordT a1 = 0, kvt_WordT a2 = 0, kvt_WordT a3 = 0,
                     kvt_WordT a4 = 0, kvt_WordT a5 = 0, kvt_WordT a6 = 0);

/* Keeps the line with a time prefix in the trace buffer; nothing before the trace starts. */
void kvt_TraceBufferLog(kvt_TraceModIdT modId, kvt_TraceLevelT level, const char *format, kvt_WordT a1 = 0,
                        kvt_WordT a2 = 0, kvt_WordT a3 = 0, kvt_WordT a4 = 0, kvt_WordT a5 = 0,
                        kvt_WordT a6 = 0);

#endif
