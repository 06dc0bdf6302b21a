#include "format.h"
#include <stdint.h>

namespace {

struct out {
    format_sink put;
    void *ctx;
    int count;
    void ch(char c)
    {
        put(ctx, c);
        ++count;
    }
    void pad(int n, char c)
    {
        while (n-- > 0)
            ch(c);
    }
};

// Writes text of length n in a field of the given width.
void field(out &o, const char *text, int n, int width, bool left, bool zero)
{
    int fill = width > n ? width - n : 0;
    if (!left && !zero)
        o.pad(fill, ' ');
    if (zero && !left && (*text == '-')) {  // sign goes ahead of the zeros
        o.ch(*text++);
        --n;
    }
    if (zero && !left)
        o.pad(fill, '0');
    while (n-- > 0)
        o.ch(*text++);
    if (left)
        o.pad(fill, ' ');
}

}  // namespace

int format(format_sink put, void *ctx, const char *fmt, va_list ap)
{
    out o{put, ctx, 0};
    while (*fmt) {
        if (*fmt != '%') {
            o.ch(*fmt++);
            continue;
        }
        const char *start = fmt++;
        bool left = false, zero = false, is_long = false;
        for (;; ++fmt) {
            if (*fmt == '-')
                left = true;
            else if (*fmt == '0')
                zero = true;
            else
                break;
        }
        int width = 0;
        while (*fmt >= '0' && *fmt <= '9')
            width = width * 10 + (*fmt++ - '0');
        if (*fmt == 'l') {
            is_long = true;
            ++fmt;
        }
        char conv = *fmt;
        char buf[12];
        int n = 0;
        switch (conv) {
        case '%':
            o.ch('%');
            ++fmt;
            continue;
        case 'c':
            buf[0] = (char)va_arg(ap, int);
            field(o, buf, 1, width, left, false);
            ++fmt;
            continue;
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s)
                s = "(null)";
            int len = 0;
            while (s[len])
                ++len;
            field(o, s, len, width, left, false);
            ++fmt;
            continue;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            uint32_t v;
            bool neg = false;
            if (conv == 'd' || conv == 'i') {
                int32_t s = is_long ? (int32_t)va_arg(ap, long) : (int16_t)va_arg(ap, int);
                neg = s < 0;
                v = neg ? 0u - (uint32_t)s : (uint32_t)s;
            } else {
                v = is_long ? (uint32_t)va_arg(ap, unsigned long) : (uint16_t)va_arg(ap, unsigned);
            }
            unsigned base = (conv == 'x' || conv == 'X') ? 16 : 10;
            const char *digits = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
            char tmp[11];
            int k = 0;
            do {
                tmp[k++] = digits[v % base];
                v /= base;
            } while (v);
            if (neg)
                buf[n++] = '-';
            while (k)
                buf[n++] = tmp[--k];
            field(o, buf, n, width, left, zero);
            ++fmt;
            continue;
        }
        default:
            // Not a conversion of ours: copy it as it stands, read no argument.
            // A '%' at the very end is written alone.
            if (conv)
                ++fmt;
            while (start < fmt)
                o.ch(*start++);
            continue;
        }
    }
    return o.count;
}
