/* Circular in-memory text buffer behind the trace and the log queue. */
#ifndef KVT_LOG_BUFFER_H
#define KVT_LOG_BUFFER_H

#include <cstddef>
#include "kvt_Status.h"

struct kvt_LogBufferS;

/* Appends len characters of text; a NULL buffer is ignored. */
kvt_StatusE kvt_LogBufferWrite(kvt_LogBufferS *buffer, const char *text, size_t len);

#endif
