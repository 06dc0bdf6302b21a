// printf-style formatting onto a character sink, as the C standard describes
// it for these pieces:
//   conversions  %d %i %u %o %x %X %c %s %p %%
//   flags        - + space # 0
//   width        digits or * (a negative * width left-justifies)
//   precision    .digits or .* (a negative * precision counts as none)
//   length       hh h l ll j z t
// int and long are 32 bits under -m16, long long and intmax_t 64; z and t
// take long's width. %s of a null pointer prints (null). %p prints the low
// 16 bits of the pointer (a near pointer's offset in a DOS program) as 4 hex
// digits in capitals, like %04X; only the width and '-' apply to it. At an
// unknown conversion (floating point, %n, a length with %c %s %p, any other
// character) the rest of the format, from that '%' on, is written out as it
// stands and no further argument is read, so that nothing after it is printed
// from the wrong argument.
#ifndef PLATFORM_COMMON_FORMAT_H
#define PLATFORM_COMMON_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

typedef void (*format_sink)(void *ctx, char c);

// Returns the number of characters produced.
int format(format_sink put, void *ctx, const char *fmt, va_list ap);

// vsnprintf: at most size - 1 characters into buf and a NUL after them when
// size > 0 (buf may be null when size is 0); returns the number of characters
// the whole output has.
int format_buffer(char *buf, size_t size, const char *fmt, va_list ap);

#endif
