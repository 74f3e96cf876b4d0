/*
 * Routes show output through one thread-local stream: kvt_PtpShowOutSet swaps it, and the two
 * print calls test it on each use, falling back to standard output or to the trace while it is
 * null.
 */
#include "kvt_PtpShowOut.h"

#include <cstdarg>

#include "kvt_Format.h"
#include "kvt_LogMsgQ.h"
#include "kvt_Trace.h"

namespace {

thread_local FILE *showOut = nullptr;

} // namespace

FILE *kvt_PtpShowOutSet(FILE *out)
{
    FILE *previous = showOut;
    showOut = out;
    return previous;
}

int kvt_PtpShowPrintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int n = vfprintf(showOut != nullptr ? showOut : stdout, format, ap);
    va_end(ap);
    return n;
}

// The words go through kvt_FormatWords because trace formats take kvt_WordT arguments, which
// vfprintf could misread.
void kvt_PtpShowLine(const char *format, kvt_WordT a1, kvt_WordT a2, kvt_WordT a3, kvt_WordT a4, kvt_WordT a5,
                     kvt_WordT a6)
{
    if (showOut == nullptr) {
        kvt_TraceAlways(format, a1, a2, a3, a4, a5, a6);
        return;
    }
    if (format == nullptr)
        return;
    const kvt_WordT words[KVT_FORMAT_WORDS] = {a1, a2, a3, a4, a5, a6};
    char line[KVT_LOG_LINE_SIZE];
    kvt_FormatWords(line, sizeof line, format, words);
    fprintf(showOut, "%s\n", line);
}
