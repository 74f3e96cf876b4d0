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

#include <cstdio>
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
