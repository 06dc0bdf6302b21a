#include "format.h"
#include <stdint.h>

namespace {

struct sink {
    format_sink put;
    void *ctx;
    int count;
};

void emit(sink &o, char c, int times = 1)
{
    while (times-- > 0) {
        o.put(o.ctx, c);
        ++o.count;
    }
}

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
        bool left = false, zero = false;
        for (; *fmt == '-' || *fmt == '0'; ++fmt)
            (*fmt == '-' ? left : zero) = true;
        int width = 0;
        for (; *fmt >= '0' && *fmt <= '9'; ++fmt)
            width = width * 10 + (*fmt - '0');
        const bool is_long = *fmt == 'l';
        fmt += is_long;

        char buf[12];
        const char *text = buf;
        int len = 0;
        bool neg = false;
        const char conv = *fmt;
        switch (conv) {
        case '%':
            buf[len++] = '%';
            width = 0;
            break;
        case 'c':
            buf[len++] = (char)va_arg(ap, int);
            zero = false;
            break;
        case 's':
            text = va_arg(ap, const char *);
            if (!text)
                text = "(null)";
            while (text[len])
                ++len;
            zero = false;
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            uint32_t v;
            if (conv == 'd' || conv == 'i') {
                const int32_t s = is_long ? (int32_t)va_arg(ap, long) : (int16_t)va_arg(ap, int);
                neg = s < 0;
                v = neg ? 0u - (uint32_t)s : (uint32_t)s;
            } else {
                v = is_long ? (uint32_t)va_arg(ap, unsigned long) : (uint16_t)va_arg(ap, unsigned);
            }
            const unsigned base = conv == 'x' || conv == 'X' ? 16 : 10;
            const char *digits = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
            char *p = buf + sizeof buf;
            do {
                *--p = digits[v % base];
                v /= base;
            } while (v);
            text = p;
            len = (int)(buf + sizeof buf - p);
            break;
        }
        default:
            // Not a conversion of ours: copy it as it stands, read no argument.
            // A '%' at the very end is written alone.
            if (!conv)
                --fmt;
            while (start <= fmt)
                emit(o, *start++);
            continue;
        }
        // [spaces][sign][zeros]text[spaces]
        const int fill = width - len - neg;
        if (!left && !zero)
            emit(o, ' ', fill);
        if (neg)
            emit(o, '-');
        if (!left && zero)
            emit(o, '0', fill);
        for (int i = 0; i < len; ++i)
            emit(o, text[i]);
        if (left)
            emit(o, ' ', fill);
    }
    return o.count;
}
