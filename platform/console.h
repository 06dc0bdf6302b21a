// Console, streams, program end, video BIOS and timing: the services the
// programs use. Implemented for DOS in platform/dos; the rules they follow
// (cursor movement, line ends, buffering, formatting) live in platform/common
// and are tested on the host.
#ifndef PLATFORM_CONSOLE_H
#define PLATFORM_CONSOLE_H

#include <stdarg.h>
#include <stdint.h>
#include "common/stream.h"

typedef struct stream FILE;
extern FILE *const stdout;
extern FILE *const stderr;

#define EOF (-1)

// Direct console output at the BIOS cursor; nothing turned into CR LF.
extern "C" int putch(int c);
extern "C" int cputs(const char *s);

// DOS console input.
extern "C" int getch(void);   // wait for a character, no echo (0..255)
extern "C" int getche(void);  // the same, echoed with putch
extern "C" int kbhit(void);   // 0 when no character waits, else -1

// Standard streams: every LF reaches the handle as CR LF.
extern "C" int puts(const char *s);
extern "C" int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
extern "C" int putc(int c, FILE *f);
extern "C" int fputs(const char *s, FILE *f);

// Exit-time handlers (at least 32; a full list refuses with -1) and the end.
extern "C" int atexit(void (*fn)(void));
extern "C" __attribute__((noreturn)) void exit(int status);

// Software interrupt with one register block in and out.
struct biosregs {
    uint16_t ax, bx, cx, dx, si, di;
    uint16_t cflag;  // carry flag after the call: 0 or 1
};
extern "C" void int86(uint8_t n, const struct biosregs *in, struct biosregs *out);

// Busy wait of ms milliseconds on PIT channel 0, interrupts left enabled.
extern "C" void delay(uint16_t ms);

#endif
