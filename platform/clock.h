// A monotonic millisecond clock: PIT channel 0's count within the BIOS's
// timer tick, with the tick count at 40:6Ch. Short (interrupts off for a few
// port accesses) and callable inside an interrupt. Where even that is too
// long (the keyboard handler's event timestamps), clock_capture keeps the raw
// registers and clock_ms_at converts them later by the same code.
#ifndef PLATFORM_CLOCK_H
#define PLATFORM_CLOCK_H

#include <stdint.h>
#include "hw.h"

// Milliseconds from an arbitrary origin (the first call's day's midnight);
// differences are what count. Never goes back: across the tick boundary (a
// count reloaded while its IRQ 0 waits, the tick not yet counted), across
// midnight (the tick count back to 0 after 1800B0h ticks: a day is added) and
// in both timer modes the BIOSes leave (mode 2 counts by 1 per clock, mode 3
// by 2, read back from the 8254). Wraps after 2^32 ms (49.7 days).
//
// Channel 0 at the BIOS's rate (18.2 ticks a second, divisor 65536), or at
// any rate of the timer's (platform/timer.h): then the clocks the timer's
// handler has counted, which the BIOS's ticks follow, and the count within
// its tick; monotonic across its changes of rate and across midnight. A
// program that reprograms channel 0 itself, without the timer, leaves the
// clock the tick's resolution only (55 ms), still never going back.
// A program that sets the time of day makes it jump by as much (forward; a
// time set back holds the clock where it was, then it goes on); while the
// timer's handler is in vector 8 the clock runs on, unmoved by it.
PLATFORM_EXTERN_C uint32_t clock_ms(void);

// A moment of the clock, taken cheaply where time is short (inside an
// interrupt) and made into milliseconds later: what the raw registers said,
// as clock_ms reads them (the 8254's read-back status and count latched
// together, then the 8259's request register, then the tick count).
struct clock_moment {
    uint8_t status;  // channel 0's read-back status (mode; output level in mode 3)
    uint8_t irr;     // the 8259's request register (bit 0: IRQ 0 waits)
    uint16_t count;  // channel 0's count
    uint32_t ticks;  // the BIOS's tick count at 40:6Ch, all of it (the same
                     // instructions as its low word: no limit of an hour on a
                     // moment's age, and midnight never mistaken)
};

// Takes a moment into m[i], with interrupts off (the caller's: inside an
// interrupt handler before it enables them), in 17 instructions on DOS.
// The index and the array are apart so that the DOS version addresses the
// entry itself.
//
// The tick count is read at ES:046Ch, ES from clock_tick_src: 0, the BIOS's
// count, or with the timer's handler in vector 8 (platform/timer.h) a segment
// that puts the timer's own count there (the clocks at its next tick, tagged
// by bit 31, which the BIOS's count never has).
PLATFORM_EXTERN_C far_ptr clock_tick_src;
PLATFORM_EXTERN_C volatile uint32_t clock_fast_slot;

static inline __attribute__((always_inline)) void clock_capture(struct clock_moment *m, uint8_t i)
{
#ifdef PLATFORM_DOS
    // ES from clock_tick_src for the tick count, then back to DS, which
    // GCC's code expects in it.
    asm volatile("movb $0xC2, %%al\n\toutb %%al, $0x43\n\t"
                 "inb $0x40, %%al\n\tmovb %%al, %c[m](,%k[i],8)\n\t"
                 "inb $0x40, %%al\n\tmovb %%al, %c[m]+2(,%k[i],8)\n\t"
                 "inb $0x40, %%al\n\tmovb %%al, %c[m]+3(,%k[i],8)\n\t"
                 "movb $0x0A, %%al\n\toutb %%al, $0x20\n\t"
                 "inb $0x20, %%al\n\tmovb %%al, %c[m]+1(,%k[i],8)\n\t"
                 "lesw %[src], %%ax\n\tmovl %%es:0x46C, %%eax\n\tmovl %%eax, %c[m]+4(,%k[i],8)\n\t"
                 "pushw %%ds\n\tpopw %%es"
                 : : [m] "i"(m), [i] "r"((uint32_t)i), [src] "m"(clock_tick_src) : "eax", "memory");
#else
    struct clock_moment *const e = &m[i];
    outb(0x43, 0xC2);
    e->status = inb(0x40);
    const uint8_t lo = inb(0x40), hi = inb(0x40);
    e->count = (uint16_t)(lo | hi << 8);
    outb(0x20, 0x0A);
    e->irr = inb(0x20);
    e->ticks = clock_tick_src ? clock_fast_slot
                              : (uint32_t)bda_read(0x6C) | (uint32_t)bda_read(0x6D) << 8 |
                                    (uint32_t)bda_read(0x6E) << 16 | (uint32_t)bda_read(0x6F) << 24;
#endif
}

// The same reading in PIT input clocks (1,193,182 a second) modulo 2^32, a
// span of an hour: the tick count above channel 0's place in the tick, the
// tick whose IRQ 0 waits counted; no days, and not kept from going back (for
// timing finer than a millisecond, as the retrace wait's). Interrupts are
// off inside it.
PLATFORM_EXTERN_C uint32_t clock_pit(void);

// What clock_ms returned, or would have, at a moment taken by clock_capture
// no more than a day ago: the same reading of the registers (the timer's
// mode and half, the tick whose IRQ 0 waits), the days from the clock's
// state now (a midnight between the moment and now is taken off again; a
// moment more than a day old may come out a day late). Not later than
// clock_ms now (which it calls). A time of day set back since the moment
// gives clock_ms's value now. Interrupts are off inside it, as in clock_ms.
PLATFORM_EXTERN_C uint32_t clock_ms_at(const struct clock_moment *m);

#endif
