/* Porting wrappers: the C library calls that the rest of the library makes
 * through these names. Formatted output is always bounded by the size of its
 * destination. */
#ifndef KVT_OS_PORT_H
#define KVT_OS_PORT_H

#include <cstdarg>
#include <cstddef>

/* Absolute value; INT_MIN, whose absolute value no int holds, gives INT_MAX. */
int osAbs(int v);

/* memcpy and memset. A count of 0 does nothing; a NULL pointer with a
 * non-zero count does nothing and returns NULL. */
void *osMemcpy(void *dst, const void *src, size_t n);
void *osMemset(void *dst, int c, size_t n);

/* strlen; NULL has length 0. */
size_t osStrlen(const char *s);

/* strncat: appends at most n characters of src and a terminator, so dst needs
 * room for strlen(dst) + n + 1 bytes. NULL pointers append nothing. */
char *osStrncat(char *dst, const char *src, size_t n);

/* errno of the calling thread. */
int osErrno(void);

/* Formats into buf, writing at most size bytes including the terminator (the
 * text is cut to fit). Returns the number of characters stored, never more
 * than size - 1 (0 when size is 0), so adding results up never runs past the
 * buffer; a negative value when formatting fails, the format is NULL, or buf
 * is NULL with a non-zero size. */
int osVsnprintf(char *buf, size_t size, const char *format, va_list ap) __attribute__((format(printf, 3, 0)));
int osSnprintf(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* Formats into a character array, bounded by the array's own size; results as
 * osSnprintf. It takes arrays only: a destination known only by a pointer
 * has no size to bound it, so such callers use osSnprintf with the size. */
template <size_t N>
__attribute__((format(printf, 2, 3))) int osSprintf(char (&buf)[N], const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = osVsnprintf(buf, N, format, ap);
    va_end(ap);
    return n;
}

#endif
