/*
 * Wraps C library calls so that null pointers, zero counts and text that does not fit give defined
 * results.
 */
#include "kvt_OsPort.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

int osAbs(int v)
{
    // Negating INT_MIN would overflow, which is undefined for int.
    if (v == INT_MIN)
        return INT_MAX;
    return v < 0 ? -v : v;
}

void *osMemcpy(void *dst, const void *src, size_t n)
{
    // Tested before the pointers, so a null dst with a count of 0 is returned unchanged.
    if (n == 0)
        return dst;
    if (dst == nullptr || src == nullptr)
        return nullptr;
    return memcpy(dst, src, n);
}

void *osMemset(void *dst, int c, size_t n)
{
    if (n == 0)
        return dst;
    if (dst == nullptr)
        return nullptr;
    return memset(dst, c, n);
}

size_t osStrlen(const char *s)
{
    return s == nullptr ? 0 : strlen(s);
}

char *osStrncat(char *dst, const char *src, size_t n)
{
    if (dst == nullptr || src == nullptr)
        return dst;
    return strncat(dst, src, n);
}

int osErrno(void)
{
    return errno;
}

// With size 8 and a 20-character result, 7 characters are stored and 7 is returned. The call
// consumes ap; va_end stays with the caller.
int osVsnprintf(char *buf, size_t size, const char *format, va_list ap)
{
    if (format == nullptr || (buf == nullptr && size > 0))
        return -1;
    if (size == 0)
        return 0;
    int n = vsnprintf(buf, size, format, ap);
    if (n < 0) {
        // Leaves an empty string, not partial output.
        buf[0] = '\0';
        return n;
    }
    /* vsnprintf tells the length the whole text would have; report what fits. */
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

int osSnprintf(char *buf, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = osVsnprintf(buf, size, format, ap);
    va_end(ap);
    return n;
}
