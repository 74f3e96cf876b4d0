/* Log buffer: a mutex-guarded circular byte buffer that keeps the newest
 * output text. Writers append and overwrite the oldest bytes when it is full;
 * readers dump the oldest, the newest or all bytes to a FILE or a file,
 * optionally consuming what they dumped. A buffer of size 0 exists but is
 * disabled. The trace buffer and the log-queue buffer are log buffers. */
#ifndef KVT_LOG_BUFFER_H
#define KVT_LOG_BUFFER_H

#include <cstddef>
#include <cstdio>
#include "kvt_OsSema.h"
#include "kvt_Status.h"

struct kvt_LogBufferS {
    uint32_t readPos;   /* offset of the oldest byte held */
    uint32_t writePos;  /* offset where the next byte goes */
    uint32_t count;     /* bytes held, 0..size */
    uint32_t size;      /* capacity in bytes; 0 = disabled */
    OsSemaIdT mutex;    /* guards all fields and the data */
    uint8_t *data;      /* size bytes; NULL when size is 0 */
};
/* Invariants: writePos = (readPos + count) mod size; count = size means full,
 * and then readPos = writePos. */

/* Sizes are taken as unsigned 32-bit values; one that would be negative as a
 * signed 32-bit value is refused with KVT_PARAMETER_INVALID. */

/* Creates a buffer of size bytes into *pBuffer. KVT_OK; KVT_INVALID_POINTER
 * for a NULL pBuffer; KVT_MULTIPLE_INIT_ATTEMPT when *pBuffer already holds a
 * buffer with a mutex (the buffer is kept); KVT_PARAMETER_INVALID;
 * KVT_NO_MEMORY; KVT_MUTEX_CREATE_FAILED; KVT_MUTEX_TAKE_FAILED. */
kvt_StatusE kvt_LogBufferCreate(kvt_LogBufferS **pBuffer, uint32_t size);

/* Deletes *pBuffer and sets it to NULL. KVT_OK; KVT_INVALID_POINTER;
 * KVT_NOT_INITIALISED when there is no buffer or no mutex. The caller makes
 * sure that no other thread still uses the buffer. */
kvt_StatusE kvt_LogBufferDelete(kvt_LogBufferS **pBuffer);

/* KVT_OK for a usable buffer; KVT_NOT_INITIALISED when there is no buffer or
 * no mutex; KVT_TABLE_EMPTY when it is disabled (size 0); KVT_MUTEX_TAKE_FAILED. */
kvt_StatusE kvt_LogBufferCheck(kvt_LogBufferS *buffer);

/* Appends len bytes of text; a write longer than the buffer keeps its first
 * size bytes. KVT_OK; KVT_NOT_INITIALISED; KVT_TABLE_EMPTY; KVT_MUTEX_TAKE_FAILED;
 * KVT_INVALID_POINTER for NULL text with a non-zero length. */
kvt_StatusE kvt_LogBufferWrite(kvt_LogBufferS *buffer, const char *text, size_t len);

/* Writes bytes to file: length >= 0 the oldest (that many when 0 < length <
 * bytes held, else all), length < 0 the newest -length. With consume 1 as
 * many bytes as were selected are then discarded from the oldest end. The
 * number of bytes written; 0 without a usable buffer or FILE. */
uint32_t kvt_LogBufferDumpToFile(kvt_LogBufferS *buffer, FILE *file, int32_t length, uint32_t consume);

/* As kvt_LogBufferDumpToFile, appending to the file at path; 0 also when
 * the file cannot be opened. */
uint32_t kvt_LogBufferDumpToPath(kvt_LogBufferS *buffer, const char *path, int32_t length, uint32_t consume);

/* Discards count bytes from the oldest end (0: all). KVT_OK; KVT_NOT_INITIALISED;
 * KVT_TABLE_EMPTY; KVT_MUTEX_TAKE_FAILED. */
kvt_StatusE kvt_LogBufferConsume(kvt_LogBufferS *buffer, uint32_t count);

/* Changes the capacity, keeping the newest bytes that fit. KVT_OK;
 * KVT_NOT_INITIALISED; KVT_PARAMETER_INVALID; KVT_MUTEX_TAKE_FAILED;
 * KVT_NO_MEMORY (the buffer is unchanged). */
kvt_StatusE kvt_LogBufferResize(kvt_LogBufferS *buffer, uint32_t newSize);

/* Capacity and bytes held; either out pointer may be NULL. KVT_OK;
 * KVT_NOT_INITIALISED; KVT_MUTEX_TAKE_FAILED. */
kvt_StatusE kvt_LogBufferInfoGet(kvt_LogBufferS *buffer, uint32_t *size, uint32_t *count);

#endif
