// printf-style formatting onto a character sink.
// Conversions: %d %i %u %x %X %c %s %% with an optional '-' or '0' flag, a
// width, and 'l' for 32-bit integers. Without 'l' an integer is a 16-bit
// value, as with a DOS C compiler. A conversion not in this list is written
// out as it stands and takes no argument.
#ifndef PLATFORM_COMMON_FORMAT_H
#define PLATFORM_COMMON_FORMAT_H

#include <stdarg.h>

typedef void (*format_sink)(void *ctx, char c);

// Returns the number of characters produced.
int format(format_sink put, void *ctx, const char *fmt, va_list ap);

#endif
