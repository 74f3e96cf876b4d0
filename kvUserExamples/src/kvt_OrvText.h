/* Bounded text helpers of the board layer: every copy of host text into a
 * fixed field takes the field's size, and a text that does not fit whole is
 * refused rather than cut. Fixed name fields of host records are read only
 * up to their size, so a field without terminator cannot make a reader run
 * past it. */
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

#endif
