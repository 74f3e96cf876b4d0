/* Bounded text helpers of the board layer and the application: every copy
 * of host text into a fixed field takes the field's size. The board's copy
 * refuses a text that does not fit whole; the application's names are cut
 * to their field, as its records have always kept them. Fixed name fields
 * of host records are read only up to their size, so a field without
 * terminator cannot make a reader run past it. */
#ifndef KVT_ORV_TEXT_H
#define KVT_ORV_TEXT_H

#include <cstddef>
#include <cstring>
#include <string_view>

/* The text of a fixed field: up to the first NUL or the field's end. */
template <size_t N>
inline std::string_view kvt_OrvField(const char (&field)[N])
{
    return std::string_view(field, strnlen(field, N));
}

/* True when src (not NULL) fits into a field of size bytes with its terminator. */
inline bool kvt_OrvTextFits(const char *src, size_t size)
{
    return src != nullptr && size > 0 && strnlen(src, size) < size;
}

/* Copies src with its terminator into dst of size bytes; false (dst
 * untouched) when src is NULL or does not fit whole. */
inline bool kvt_OrvTextCopy(char *dst, size_t size, const char *src)
{
    if (dst == nullptr || !kvt_OrvTextFits(src, size))
        return false;
    memcpy(dst, src, strlen(src) + 1);
    return true;
}

template <size_t N>
inline bool kvt_OrvTextCopy(char (&dst)[N], const char *src)
{
    return kvt_OrvTextCopy(dst, N, src);
}

/* Copies at most size - 1 bytes of src into dst and fills the rest of the
 * field with NULs (NULL src: an empty field). Nothing is written for size 0. */
inline void kvt_OrvTextCopyCut(char *dst, size_t size, const char *src)
{
    if (dst == nullptr || size == 0)
        return;
    const size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
    if (n != 0)
        memcpy(dst, src, n);
    memset(dst + n, 0, size - n);
}

#endif
