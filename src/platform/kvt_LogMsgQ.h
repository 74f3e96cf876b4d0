/* The log path. Kind (id) 1 of kvt_LogToMsgQ prints at once; every other id
 * formats the message into a fixed-size record and drops it into the log
 * queue without waiting, and the low-priority log task prints it later in
 * the form of its id range. The module owns the log output FILE (NULL:
 * stdout; always the caller's, never closed here) and the log-queue buffer,
 * which keeps a copy of every printed line. */
#ifndef KVT_LOG_MSGQ_H
#define KVT_LOG_MSGQ_H

#include <cstdio>
#include "kvt_OsTime.h"
#include "kvt_Status.h"

/* Longest formatted line: 255 characters plus the terminator. */
constexpr int KVT_LOG_LINE_SIZE = 256;

/* Kinds of kvt_LogToMsgQ: 1 prints at once. */
constexpr int KVT_LOG_PRINT_NOW = 1;

/* Longest format that the queued kinds take, and longest expanded text. */
constexpr int KVT_LOG_MAX_FMT_LEN = 253;
constexpr int KVT_LOG_MAX_TEXT_LEN = 252;

/* The log queue: slots, and the log task. */
constexpr uint32_t KVT_LOG_QUEUE_SLOTS = 128;
constexpr const char *KVT_LOG_TASK_NAME = "kvLogToMsgQTaskkvt";
constexpr int KVT_LOG_TASK_PRIORITY = 55;
constexpr int KVT_LOG_TASK_STACK = 8000;
constexpr uint32_t KVT_LOG_BUFFER_SIZE = 131072;

/* Kinds of record. */
enum : uint32_t { KVT_LOG_MSG_ENUM = 0, KVT_LOG_MSG_TEXT = 1, KVT_LOG_MSG_STOP = 2 };

/* One queued message (336 bytes), zeroed before it is filled. */
struct kvt_LogMsgS {
    uint32_t logMsgType;        /* KVT_LOG_MSG_ENUM, _TEXT or _STOP */
    uint32_t eNumId;            /* message id */
    OsTimeS time;               /* wall-clock time when the message was made */
    kvt_WordT args[6];          /* the six argument words */
    const char *textRef;        /* set by the log task to text when it takes the record out */
    uint8_t reserved[8];
    char text[KVT_LOG_LINE_SIZE]; /* the expanded format, at most 252 characters, zero-filled */
};
static_assert(sizeof(kvt_LogMsgS) == 336, "a log record is 336 bytes");

/* Formats one line (at most 255 characters), keeps a copy in the log-queue
 * buffer and writes it to file; with a NULL file only the character count is
 * returned. A negative value when formatting fails. */
int kvt_LogPrintf(FILE *file, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* id 1: prints the line with "\r\n" at once to the log output FILE (or
 * stdout); the result of kvt_LogPrintf, KVT_ERROR for a NULL format.
 * Other ids: queues the message without waiting; 336 when queued; 0 when the
 * format is longer than 253 characters; KVT_NOT_RUNNING when queued logging
 * is disabled or not set up; KVT_MSGQ_SEND_FAILED when the queue is full
 * (reported once on stderr until a send succeeds again). */
int kvt_LogToMsgQ(int kind, const char *format, kvt_WordT a1 = 0, kvt_WordT a2 = 0, kvt_WordT a3 = 0,
                  kvt_WordT a4 = 0, kvt_WordT a5 = 0, kvt_WordT a6 = 0);

/* kvt_LogToMsgQ with kind 1. */
int kvt_LogToMsgQPrint(const char *format, kvt_WordT a1 = 0, kvt_WordT a2 = 0, kvt_WordT a3 = 0,
                       kvt_WordT a4 = 0, kvt_WordT a5 = 0, kvt_WordT a6 = 0);

/* kvt_LogToMsgQ with "[sec.nsec, caller:line] " (wall clock) put before the format. */
int kvt_Log3ToMsgQ(int kind, const char *format, kvt_WordT a1, kvt_WordT a2, kvt_WordT a3, kvt_WordT a4,
                   kvt_WordT a5, kvt_WordT a6, const void *callerId, uint16_t line);

/* Sets up the log-queue buffer, the queue (128 slots of 336 bytes) and the
 * log task; a non-NULL file becomes the log output FILE. KVT_OK;
 * KVT_MULTIPLE_INIT_ATTEMPT when the queue or the task is already there; a
 * log-buffer create status. A queue or task that cannot be made is fatal. */
kvt_StatusE kvt_SetupLogToMsgQ(FILE *file);

/* Stops and deletes the log task, deletes the queue and the log-queue buffer
 * and forgets the log output FILE, then flushes file (may be NULL). KVT_OK;
 * KVT_TASK_DELETE_FAILED; KVT_MSGQ_DELETE_FAILED; a log-buffer delete status.
 * Never waits long on a full queue. When it returns no library thread writes
 * to the former log output FILE any more. */
kvt_StatusE kvt_ShutdownLogToMsgQ(FILE *file);

/* Enable and disable queued logging; while disabled sends return
 * KVT_NOT_RUNNING and the log task idles. Both return 0; the disable takes
 * 500 ms. */
int kvt_ReEnableLogToMsgQ(void);
int kvt_DisableLogToMsgQ(void);

/* Makes file the log output FILE. KVT_OK, or KVT_INVALID_POINTER for NULL.
 * The former FILE is not closed (it is the caller's); when the call returns
 * no library thread writes to it any more. */
kvt_StatusE kvt_ChangeLogToMsgQFilePtr(FILE *file);

/* Statistics are not kept: prints that on file. The result of kvt_LogPrintf. */
int kvt_LogToMsgQPrintStats(FILE *file);

/* Entry of the log task; returns 0 after a stop record. */
int kvt_MsgQLogTaskFn(int argument);

/* Prints one record taken out of the queue as the log task does, on out
 * (NULL: stdout). */
void kvt_LogMsgPrint(const kvt_LogMsgS *msg, FILE *out);

/* The log-queue buffer through the log-buffer operations (kvt_LogBuffer.h). */
uint32_t kvt_LogToMsgQBufferDumpToPath(const char *path, int32_t length, uint32_t consume);
uint32_t kvt_LogToMsgQBufferDumpToFile(FILE *file, int32_t length, uint32_t consume);
kvt_StatusE kvt_LogToMsgQBufferConsume(uint32_t count);
kvt_StatusE kvt_LogToMsgQBufferResize(uint32_t newSize);
kvt_StatusE kvt_LogToMsgQBufferInfoGet(uint32_t *size, uint32_t *count);

#endif
