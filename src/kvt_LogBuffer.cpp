/*
 * Checks the buffer handle and answers null with KVT_INVALID_POINTER.
 */
#include "kvt_LogBuffer.h"

kvt_StatusE kvt_LogBufferWrite(kvt_LogBufferS *buffer, const char *text, size_t len)
{
    (void)text;
    (void)len;
    if (buffer == nullptr)
        return KVT_INVALID_POINTER;
    return KVT_OK;
}
