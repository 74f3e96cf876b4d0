/* The log path: print at once, or queue to the log task. */
#ifndef KVT_LOG_MSGQ_H
#define KVT_LOG_MSGQ_H

#include <cstdio>
#include "kvt_Status.h"

struct kvt_LogBufferS;

/* Longest formatted line: 255 characters plus the terminator. */
constexpr int KVT_LOG_LINE_SIZE = 256;

/* Kinds of kvt_LogToMsgQ: 1 prints at once. */
constexpr int KVT_LOG_PRINT_NOW = 1;

/* Log output FILE (NULL: stdout) and the log-queue buffer (NULL until the log queue is set up). */
FILE *kvt_LogOutFileGet(void);
kvt_LogBufferS *kvt_LogQueueBufferGet(void);

/* Formats one line (at most 255 characters), keeps a copy in the log-queue
 * buffer and writes it to file; with a NULL file only the character count is
 * returned. */
int kvt_LogPrintf(FILE *file, const char *format, ...) __attribute__((format(printf, 2, 3)));

int kvt_LogToMsgQ(int kind, const char *format, kvt_WordT a1 = 0, kvt_WordT a2 = 0, kvt_WordT a3 = 0,
                  kvt_WordT a4 = 0, kvt_WordT a5 = 0, kvt_WordT a6 = 0);

int kvt_LogToMsgQPrint(const char *format, kvt_WordT a1 = 0, kvt_WordT a2 = 0, kvt_WordT a3 = 0,
                       kvt_WordT a4 = 0, kvt_WordT a5 = 0, kvt_WordT a6 = 0);

#endif
