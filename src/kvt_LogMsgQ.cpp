/*
 * Formats log messages and prints them at once in the calling thread. kvt_LogToMsgQ expands six
 * argument words into text and passes it to kvt_LogPrintf, which offers it to the queue buffer, if
 * set, and then to the file.
 */
#include "kvt_LogMsgQ.h"

#include <cstdarg>
#include <cstring>

#include "kvt_Format.h"
#include "kvt_LogBuffer.h"

namespace {
FILE *logOutFile = nullptr;
kvt_LogBufferS *logQueueBuffer = nullptr;
} // namespace

FILE *kvt_LogOutFileGet(void)
{
    return logOutFile;
}

kvt_LogBufferS *kvt_LogQueueBufferGet(void)
{
    return logQueueBuffer;
}

int kvt_LogPrintf(FILE *file, const char *format, ...)
{
    char text[KVT_LOG_LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    // Longer output is cut to fit the array, terminator included.
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0)
        return n;
    text[sizeof text - 1] = '\0';
    size_t len = strlen(text);

    kvt_LogBufferS *buffer = kvt_LogQueueBufferGet();
    if (buffer != nullptr)
        kvt_LogBufferWrite(buffer, text, len);

    // With a file the result is that of fputs, not the length.
    if (file != nullptr)
        return fputs(text, file);
    return static_cast<int>(len);
}

int kvt_LogToMsgQ(int kind, const char *format, kvt_WordT a1, kvt_WordT a2, kvt_WordT a3, kvt_WordT a4,
                  kvt_WordT a5, kvt_WordT a6)
{
    (void)kind;
    if (format == nullptr) {
        fputs("kvt_LogToMsgQ: No format string provided!\n", stdout);
        return KVT_ERROR;
    }
    const kvt_WordT words[KVT_FORMAT_WORDS] = {a1, a2, a3, a4, a5, a6};
    char text[KVT_LOG_LINE_SIZE];
    kvt_FormatWords(text, sizeof text, format, words);
    FILE *out = kvt_LogOutFileGet();
    // The finished text goes through "%s", so percent signs in it are not expanded again.
    return kvt_LogPrintf(out != nullptr ? out : stdout, "%s\r\n", text);
}

int kvt_LogToMsgQPrint(const char *format, kvt_WordT a1, kvt_WordT a2, kvt_WordT a3, kvt_WordT a4,
                       kvt_WordT a5, kvt_WordT a6)
{
    return kvt_LogToMsgQ(KVT_LOG_PRINT_NOW, format, a1, a2, a3, a4, a5, a6);
}
