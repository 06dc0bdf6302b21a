/*
 * Printf-style formatting that hands its output to a callback one character at a time, so the core
 * stores no output. format() reads each specification strictly left to right, because every va_arg
 * has to match the caller's next argument. The conversions differ only in the prefix, zeros and
 * text they leave behind; one common tail pads and writes them. format_buffer() runs the same core
 * over a callback that drops what does not fit, while the count goes on.
 */
#include "format.h"
#include <stdint.h>

// The length modifiers map onto three argument types.
static_assert(sizeof(intmax_t) == sizeof(long long), "j reads a long long");
static_assert(sizeof(size_t) == sizeof(long) && sizeof(ptrdiff_t) == sizeof(long), "z and t read a long");

namespace {

struct sink {
    format_sink put;
    void *ctx;
    int count;
};

// Zero or negative times writes nothing, so callers pass a fill that may be below zero.
void emit(sink &o, char c, int times = 1)
{
    while (times-- > 0) {
        o.put(o.ctx, c);
        ++o.count;
    }
}

// A width or precision written in digits.
int digits(const char *&p)
{
    // Without digits the result is 0, so "%.d" has precision 0, not none.
    unsigned n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        n = n * 10 + (unsigned)(*p - '0');
    return (int)n;
}

// v /= base (at most 16), returning the remainder: long division in 16-bit
// steps, since a 64-bit division needs run-time support under -m16.
unsigned divide(uint64_t &v, unsigned base)
{
    // Each remainder is below base, so r << 16 plus 16 new bits fits in 32 bits and each lower
    // quotient fits in 16. For 0x100000005 by 10: hi leaves 1, t = 65536 gives 6553 remainder 6, u
    // = 393221 gives 39322 remainder 1; together 429496730, remainder 1.
    uint32_t hi = (uint32_t)(v >> 32), lo = (uint32_t)v;
    uint32_t r = hi % base;
    hi /= base;
    uint32_t t = r << 16 | lo >> 16;
    r = t % base;
    t /= base;
    uint32_t u = r << 16 | (lo & 0xFFFF);
    r = u % base;
    u /= base;
    v = (uint64_t)hi << 32 | (t << 16 | u);
    return r;
}

// The length modifier at p, passed over: 0 none, 1 h, 2 hh, 3 l (also z
// and t, which have long's width), 4 ll (also j). Kept out of line: the
// branches on its value stay single ones.
__attribute__((noinline)) uint8_t length(const char *&p)
{
    const char c = *p;
    uint8_t size = 0;
    if (c == 'h' || c == 'l') {
        size = c == 'h' ? 1 : 3;
        if (*++p == c) {
            ++size;
            ++p;
        }
    } else if (c == 'j' || c == 'z' || c == 't') {
        ++p;
        size = c == 'j' ? 4 : 3;
    }
    return size;
}

// A flag's index here is its bit number in the enum below, so both must keep the same order.
constexpr char FLAGS[] = "-+ #0";
enum : unsigned { LEFT = 1, PLUS = 2, SPACE = 4, ALT = 8, ZERO = 16 };

}  // namespace

int format(format_sink put, void *ctx, const char *fmt, va_list ap)
{
    sink o{put, ctx, 0};
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            emit(o, *fmt);
            continue;
        }
        const char *start = fmt++;
        uint8_t flags = 0;
        for (;;) {
            unsigned i = 0;
            while (FLAGS[i] && FLAGS[i] != *fmt)
                ++i;
            if (!FLAGS[i])
                break;
            flags = (uint8_t)(flags | 1u << i);
            ++fmt;
        }
        int width;
        if (*fmt == '*') {
            ++fmt;
            width = va_arg(ap, int);
            if (width < 0) {
                flags |= LEFT;
                width = (int)(0u - (unsigned)width);
            }
        } else {
            width = digits(fmt);
        }
        int prec = -1;  // none
        if (*fmt == '.') {
            ++fmt;
            if (*fmt == '*') {
                ++fmt;
                // A negative precision from the argument counts as none, like the -1 above.
                prec = va_arg(ap, int);
            } else {
                prec = digits(fmt);
            }
        }
        const uint8_t size = length(fmt);
        const bool plain = !size;

        // [spaces][prefix][zeros]text[spaces]
        char buf[22];  // 64 bits in octal
        const char *text = buf;
        int len = 0;
        char prefix[2];
        int plen = 0;
        int zeros = 0;
        const char conv = *fmt;
        if (conv == '%') {
            emit(o, '%');
            continue;
        } else if (conv == 'c' && plain) {
            buf[len++] = (char)va_arg(ap, int);
            flags &= ~ZERO;
        } else if (conv == 's' && plain) {
            text = va_arg(ap, const char *);
            if (!text)
                text = "(null)";
            // The precision is tested before the byte is read, so "%.3s" works on three characters
            // with no NUL after them.
            while ((prec < 0 || len < prec) && text[len])
                ++len;
            flags &= ~ZERO;
        } else {
            unsigned base = 16;
            uint64_t v;
            if (conv == 'p' && plain) {
                // Only the low 16 bits are shown, as four upper-case digits; of the flags just
                // LEFT survives.
                v = (uint16_t)(uintptr_t)va_arg(ap, void *);
                prec = 4;
                flags &= LEFT;
            } else if (conv == 'd' || conv == 'i') {
                base = 10;
                int64_t s = size == 4 ? va_arg(ap, long long) : size == 3 ? va_arg(ap, long) : va_arg(ap, int);
                // Arguments shorter than int arrive promoted, so they are read as int and cut down
                // here: 300 with "%hhd" prints 44.
                if (size == 1)
                    s = (int16_t)s;
                if (size == 2)
                    s = (int8_t)s;
                v = (uint64_t)s;
                if (s < 0) {
                    // Negated as unsigned, so the most negative value has a magnitude too.
                    v = 0 - v;
                    prefix[plen++] = '-';
                } else if (flags & (PLUS | SPACE)) {
                    prefix[plen++] = flags & PLUS ? '+' : ' ';
                }
            } else if (conv == 'u' || conv == 'o' || conv == 'x' || conv == 'X') {
                base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
                v = size == 4 ? va_arg(ap, unsigned long long)
                    : size == 3 ? va_arg(ap, unsigned long) : va_arg(ap, unsigned);
                if (size == 1)
                    v = (uint16_t)v;
                if (size == 2)
                    v = (uint8_t)v;
            } else {
                // Not a conversion of ours: its argument's type is unknown,
                // so the rest is written out as it stands.
                while (*start)
                    emit(o, *start++);
                return o.count;
            }
            const char *const digit = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
            char *p = buf + sizeof buf;
            // Zero yields no digits at all. The default precision of 1 then supplies its "0",
            // while "%.0d" prints nothing.
            while (v)
                *--p = digit[divide(v, base)];
            text = p;
            len = (int)(buf + sizeof buf - p);
            if (prec >= 0)
                flags &= ~ZERO;
            else
                prec = 1;
            zeros = prec - len;
            if (flags & ALT) {
                // Octal 8 is "10" with zeros at -1, raised to 1 for "010"; a plain 0 already has
                // its one zero and gets no second.
                if (base == 8 && zeros <= 0)
                    zeros = 1;  // the first digit a 0
                if (base == 16 && len) {
                    prefix[plen++] = '0';
                    prefix[plen++] = conv;
                }
            }
            if (zeros < 0)
                zeros = 0;
        }
        // "%+06d" of 42 has plen 1, zeros 0 and len 2, so fill is 3: the sign goes first, then the
        // fill as zeros, giving "+00042".
        const int fill = width - plen - zeros - len;
        if (!(flags & (LEFT | ZERO)))
            emit(o, ' ', fill);
        for (int i = 0; i < plen; ++i)
            emit(o, prefix[i]);
        if ((flags & (LEFT | ZERO)) == ZERO)
            emit(o, '0', fill);
        emit(o, '0', zeros);
        for (int i = 0; i < len; ++i)
            emit(o, text[i]);
        if (flags & LEFT)
            emit(o, ' ', fill);
    }
    return o.count;
}

namespace {

struct buffer {
    char *at;
    size_t room;  // characters that still fit before the NUL
};

void to_buffer(void *ctx, char c)
{
    buffer *b = static_cast<buffer *>(ctx);
    if (b->room) {
        *b->at++ = c;
        --b->room;
    }
}

}  // namespace

int format_buffer(char *buf, size_t size, const char *fmt, va_list ap)
{
    // With size 0 nothing is written, not even the NUL, and buf is never dereferenced.
    buffer b{buf, size ? size - 1 : 0};
    const int n = format(to_buffer, &b, fmt, ap);
    if (size)
        *b.at = 0;
    // The full length, cut or not: a result of size or more means the text was truncated.
    return n;
}
