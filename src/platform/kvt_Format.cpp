/*
 * Turns a printf format and an array of 64-bit words into text in a bounded buffer. The main loop
 * copies plain text straight to an Out; for a conversion it parses flags, width, precision and
 * length, takes the words it needs in order and rebuilds a format holding just that conversion.
 * This format and the word, cast to the matching C type, go through emitStar or emit to snprintf,
 * which does the real formatting. Out goes on counting after the buffer is full, so the return
 * value is the untruncated length.
 */
#include "kvt_Format.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

namespace {

// len may grow past size, so len < size is the test for whether anything can still be written. A
// size of 0 keeps buf untouched, which is what permits a NULL buf.
struct Out {
    char *buf;
    size_t size;
    size_t len = 0; /* characters the full text has so far */

    void put(const char *s, size_t n)
    {
        // The test has to come before the subtraction: with len >= size, size - 1 - len would wrap
        // to a huge unsigned value. One byte stays reserved for the terminator, so size 8 and len
        // 5 leave room for 2 characters.
        if (len < size) {
            size_t room = size - 1 - len;
            memcpy(buf + len, s, n < room ? n : room);
        }
        len += n;
    }
};

/* One conversion formatted on its own; the result goes to the output. */
template <class T>
void emit(Out &out, const char *convSpec, T value)
{
    char tmp[512];
    int n = snprintf(tmp, sizeof tmp, convSpec, value);
    // A failed conversion adds no text and does not change the length.
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof tmp) {
        out.put(tmp, static_cast<size_t>(n));
        return;
    }
    /* Wide field or long text: format again at full size into the output. */
    if (out.len < out.size) {
        // snprintf cuts at the space left and adds a terminator, which later text overwrites if
        // there is room.
        snprintf(out.buf + out.len, out.size - out.len, convSpec, value);
    }
    out.len += static_cast<size_t>(n);
}

// Passes the '*' values ahead of the value, because snprintf reads its arguments in the order the
// format names them. stars must equal the number of '*' in convSpec; with none the work goes to
// emit.
template <class T>
void emitStar(Out &out, const char *convSpec, int stars, const int starVals[2], T value)
{
    char tmp[512];
    int n;
    if (stars == 2)
        n = snprintf(tmp, sizeof tmp, convSpec, starVals[0], starVals[1], value);
    else if (stars == 1)
        n = snprintf(tmp, sizeof tmp, convSpec, starVals[0], value);
    else {
        emit(out, convSpec, value);
        return;
    }
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof tmp) {
        out.put(tmp, static_cast<size_t>(n));
        return;
    }
    /* Wide field or long text: format again at full size into the output, so
     * no byte between the cut copy and the next text is left unwritten. */
    if (out.len < out.size) {
        if (stars == 2)
            snprintf(out.buf + out.len, out.size - out.len, convSpec, starVals[0], starVals[1], value);
        else
            snprintf(out.buf + out.len, out.size - out.len, convSpec, starVals[0], value);
    }
    out.len += static_cast<size_t>(n);
}

} // namespace

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif

int kvt_FormatWords(char *buf, size_t size, const char *fmt, const kvt_WordT words[KVT_FORMAT_WORDS])
{
    // Done before the NULL format check, so a refused call still leaves an empty string.
    if (buf != nullptr && size > 0)
        buf[0] = '\0';
    if (fmt == nullptr)
        return -1;
    // A NULL buf gets size 0, which turns the call into a pure length measurement.
    Out out{buf, buf == nullptr ? 0 : size};
    int next = 0;
    auto word = [&]() -> kvt_WordT {
        // next keeps rising past the last word, so it is tested before it is used as an index. A
        // NULL array reads as zeros too.
        kvt_WordT w = (next < KVT_FORMAT_WORDS && words != nullptr) ? words[next] : 0;
        ++next;
        return w;
    };

    const char *p = fmt;
    while (*p != '\0') {
        if (*p != '%') {
            const char *q = strchr(p, '%');
            size_t n = q ? static_cast<size_t>(q - p) : strlen(p);
            out.put(p, n);
            p += n;
            continue;
        }
        const char *start = p++;
        if (*p == '%') {
            out.put("%", 1);
            ++p;
            continue;
        }
        /* flags, width, precision */
        int stars = 0;
        int starVals[2] = {0, 0};
        while (*p != '\0' && strchr("-+ #0'", *p) != nullptr)
            ++p;
        if (*p == '*') {
            // Words are taken in printf argument order: "%*.*f" uses one for the width, one for
            // the precision, then one for the value.
            starVals[stars++] = static_cast<int>(word());
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                // stars is both count and index: in "%.*s" there is no width star, so the
                // precision lands in starVals[0].
                starVals[stars++] = static_cast<int>(word());
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    ++p;
            }
        }
        /* length modifier */
        enum { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_J, LEN_Z, LEN_T, LEN_BIGL } len = LEN_NONE;
        // The two-letter modifiers are tested first; otherwise "hh" would match as "h" and leave
        // the second h to be read as the conversion.
        if (p[0] == 'h' && p[1] == 'h') { len = LEN_HH; p += 2; }
        else if (p[0] == 'h') { len = LEN_H; ++p; }
        else if (p[0] == 'l' && p[1] == 'l') { len = LEN_LL; p += 2; }
        else if (p[0] == 'l') { len = LEN_L; ++p; }
        else if (p[0] == 'q') { len = LEN_LL; ++p; }
        else if (p[0] == 'j') { len = LEN_J; ++p; }
        else if (p[0] == 'z') { len = LEN_Z; ++p; }
        else if (p[0] == 't') { len = LEN_T; ++p; }
        else if (p[0] == 'L') { len = LEN_BIGL; ++p; }

        char conv = *p;
        // The format ended inside a conversion: "%-5" at the end is output as those three
        // characters.
        if (conv == '\0') {
            out.put(start, static_cast<size_t>(p - start));
            break;
        }
        ++p;
        /* The convSpec handed to snprintf: flags, width and precision as written,
         * the length modifier the value is passed with, the conversion. */
        char convSpec[64];
        size_t headLen = static_cast<size_t>(p - start);
        // The margin of 4 covers what finish appends: at most two modifier letters, the conversion
        // and the terminator. Longer conversions are output as text.
        if (headLen >= sizeof convSpec - 4) {
            out.put(start, headLen);
            continue;
        }
        /* copy up to the length modifier */
        const char *lenStart = start + 1;
        // No flag, digit, '.' or '*' is in this set, so the scan stops at the modifier or at the
        // conversion. For "%-8qd" pre is 3, and finish("ll") then builds "%-8lld".
        while (lenStart < p - 1 && strchr("hljztLq", *lenStart) == nullptr)
            ++lenStart;
        size_t pre = static_cast<size_t>(lenStart - start);
        memcpy(convSpec, start, pre);
        auto finish = [&](const char *mod) {
            size_t m = strlen(mod);
            memcpy(convSpec + pre, mod, m);
            convSpec[pre + m] = conv;
            convSpec[pre + m + 1] = '\0';
        };

        switch (conv) {
        case 'd':
        case 'i': {
            kvt_WordT w = word();
            switch (len) {
            // Types narrower than int travel through "..." as int, so the word is first cut to its
            // low byte and then widened: 0x1FF under %hhd prints -1.
            case LEN_HH: finish("hh"); emitStar(out, convSpec, stars, starVals, static_cast<int>(static_cast<signed char>(w))); break;
            case LEN_H: finish("h"); emitStar(out, convSpec, stars, starVals, static_cast<int>(static_cast<short>(w))); break;
            case LEN_L: finish("l"); emitStar(out, convSpec, stars, starVals, static_cast<long>(w)); break;
            case LEN_LL: case LEN_J: case LEN_BIGL: finish("ll"); emitStar(out, convSpec, stars, starVals, static_cast<long long>(w)); break;
            case LEN_Z: case LEN_T: finish("l"); emitStar(out, convSpec, stars, starVals, static_cast<long>(w)); break;
            // Only the low 32 bits count: the word 0xFFFFFFFF prints -1 under %d.
            default: finish(""); emitStar(out, convSpec, stars, starVals, static_cast<int>(static_cast<uint32_t>(w))); break;
            }
            break;
        }
        case 'u': case 'o': case 'x': case 'X': {
            kvt_WordT w = word();
            switch (len) {
            case LEN_HH: finish("hh"); emitStar(out, convSpec, stars, starVals, static_cast<unsigned>(static_cast<unsigned char>(w))); break;
            case LEN_H: finish("h"); emitStar(out, convSpec, stars, starVals, static_cast<unsigned>(static_cast<unsigned short>(w))); break;
            // The value is passed as unsigned long, so the rebuilt format says "l" even where "z"
            // or "t" was written; modifier and argument type must agree.
            case LEN_L: case LEN_Z: case LEN_T: finish("l"); emitStar(out, convSpec, stars, starVals, static_cast<unsigned long>(w)); break;
            case LEN_LL: case LEN_J: case LEN_BIGL: finish("ll"); emitStar(out, convSpec, stars, starVals, static_cast<unsigned long long>(w)); break;
            default: finish(""); emitStar(out, convSpec, stars, starVals, static_cast<unsigned>(w)); break;
            }
            break;
        }
        case 'c': {
            kvt_WordT w = word();
            finish("");
            emitStar(out, convSpec, stars, starVals, static_cast<int>(static_cast<unsigned char>(w)));
            break;
        }
        case 's': {
            const char *s = reinterpret_cast<const char *>(static_cast<uintptr_t>(word()));
            // Any length modifier is dropped, since "%ls" would make snprintf expect wide
            // characters. NULL is replaced because passing it to %s is undefined.
            finish("");
            emitStar(out, convSpec, stars, starVals, s != nullptr ? s : "(null)");
            break;
        }
        case 'p': {
            const void *v = reinterpret_cast<const void *>(static_cast<uintptr_t>(word()));
            finish("");
            emitStar(out, convSpec, stars, starVals, v);
            break;
        }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
            // The word holds the bit pattern of a double, not a number to convert. An "L" is
            // dropped because the argument is a double, not a long double.
            double d = std::bit_cast<double>(word());
            finish("");
            emitStar(out, convSpec, stars, starVals, d);
            break;
        }
        // The word is still taken, so that the conversions after it stay in step with their
        // arguments.
        case 'n':
            (void)word(); /* never written through */
            break;
        default:
            /* unknown conversion: keep its text */
            out.put(start, headLen);
            break;
        }
    }
    // put adds no terminator, so it is set here, on the last byte if the text was cut: 20
    // characters into size 8 put it at buf[7], and 20 is returned.
    if (out.size > 0)
        out.buf[out.len < out.size ? out.len : out.size - 1] = '\0';
    return static_cast<int>(out.len);
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
