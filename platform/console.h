// Console, streams, program end, video BIOS and timing: the services the
// programs use. Implemented for DOS in platform/dos; the rules they follow
// (cursor movement, line ends, buffering, formatting) live in platform/common
// and are tested on the host.
#ifndef PLATFORM_CONSOLE_H
#define PLATFORM_CONSOLE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include "common/stream.h"

// The FILE of <stdio.h>: a program may include both, and the declarations
// below that <stdio.h> has too are the same as there.
#ifndef KBISR_LIBC_FILE
#define KBISR_LIBC_FILE
typedef struct stream FILE;
#endif
#ifdef __cplusplus
extern "C" {
#endif
extern FILE *const stdout;
extern FILE *const stderr;
#ifdef __cplusplus
}
#endif

#ifndef EOF
#define EOF (-1)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Direct console output at the BIOS cursor; nothing turned into CR LF.
int putch(int c);
int cputs(const char *s);

// DOS console input.
int getch(void);   // wait for a character, no echo (0..255)
int getche(void);  // the same, echoed with putch
int kbhit(void);   // 0 when no character waits, else -1

// Standard streams: every LF reaches the handle as CR LF.
int puts(const char *s);
int putc(int c, FILE *f);
int fputs(const char *s, FILE *f);

// Formatted output; the conversions, flags and lengths are listed in docs/api.md.
// Each returns the number of characters produced; the snprintf pair writes at
// most size - 1 of them and a NUL when size > 0, and returns the length the
// whole output has.
int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int fprintf(FILE *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int vprintf(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
int vfprintf(FILE *f, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
int vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));

// Exit-time handlers (at least 32; a full list refuses with -1) and the end.
int atexit(void (*fn)(void));
__attribute__((noreturn)) void exit(int status);

// Software interrupt with one register block in and out.
struct biosregs {
    uint16_t ax, bx, cx, dx, si, di;
    uint16_t cflag;  // carry flag after the call: 0 or 1
};
void int86(uint8_t n, const struct biosregs *in, struct biosregs *out);

// Busy wait of ms milliseconds on PIT channel 0 (the clock's clock_pit:
// right at the BIOS's rate and at the timer's, platform/timer.h),
// interrupts left enabled.
void delay(uint16_t ms);

#ifdef __cplusplus
}
#endif

#endif
