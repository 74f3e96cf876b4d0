/* printf-style formatting of the six 64-bit words that trace and log calls
 * carry. Each conversion takes the next word and reads it as the type its
 * length modifier names (%d an int, %ld a long, %p a pointer, %s a text
 * pointer), so a %d never consumes a 64-bit argument. */
#ifndef KVT_FORMAT_H
#define KVT_FORMAT_H

#include <cstddef>
#include "kvt_Status.h"

constexpr int KVT_FORMAT_WORDS = 6;

/* Formats into buf (always terminated when size > 0). Returns the length the
 * whole text would have, like snprintf, or a negative value for a NULL
 * format. %n is never written through. Conversions beyond the sixth word
 * read 0. */
int kvt_FormatWords(char *buf, size_t size, const char *fmt, const kvt_WordT words[KVT_FORMAT_WORDS]);

#endif
