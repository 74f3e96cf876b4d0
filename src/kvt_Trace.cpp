/*
 * Prints an unconditional trace through the message queue log first, then passes the same format
 * and six words to the trace buffer under the always module at level 0.
 */
#include "kvt_Trace.h"

#include "kvt_LogMsgQ.h"

void kvt_TraceAlways(const char *format, kvt_WordT a1, kvt_WordT a2, kvt_WordT a3, kvt_WordT a4, kvt_WordT a5,
                     kvt_WordT a6)
{
    kvt_LogToMsgQPrint(format, a1, a2, a3, a4, a5, a6);
    kvt_TraceBufferLog(KVT_TRACE_MOD_ALWAYS, 0, format, a1, a2, a3, a4, a5, a6);
}

void kvt_TraceBufferLog(kvt_TraceModIdT, kvt_TraceLevelT, const char *, kvt_WordT, kvt_WordT, kvt_WordT,
                        kvt_WordT, kvt_WordT, kvt_WordT)
{
    /* no trace buffer yet */
}
