// The millisecond clock (platform/clock.h): PIT channel 0 and the BIOS's tick
// count, the same code on DOS and on the simulated PC. clock_ms reads the
// registers into a moment as clock_capture does (on DOS into registers) and
// converts it by the same code that clock_ms_at converts a captured one with.
#include "../clock.h"
#include "../hw.h"

enum : uint32_t { TICKS_PER_DAY = 0x1800B0 };

// The clock's state (the host tests start it afresh).
extern "C" {
uint32_t clock_base;   // ticks of the days (and time set back) gone by
uint32_t clock_ticks;  // the tick count the last call saw
uint32_t clock_last;   // the last result
// The timer's frame (platform/dos/timer.cpp sets it up): while clock_fast,
// the time is the clocks counted by the timer's handler since the BIOS
// frame's origin (its days included), clock_fast_next at the next tick's edge,
// clock_fast_period the tick's divisor. The capture finds clock_fast_next's
// low 31 bits, with bit 31 set, in clock_fast_slot (clock_tick_src).
far_ptr clock_tick_src;
uint8_t clock_fast;
volatile uint64_t clock_fast_next;
volatile uint32_t clock_fast_period = 0x10000;
}
#ifdef PLATFORM_DOS
// At an offset of 0Ch in a paragraph, as 046Ch is in its own: a segment then
// puts it at ES:046Ch.
asm(".pushsection .bss\n\t.balign 16\n\t.skip 12\n\t.globl clock_fast_slot\n"
    "clock_fast_slot:\n\t.skip 4\n\t.popsection");
#else
extern "C" volatile uint32_t clock_fast_slot;
volatile uint32_t clock_fast_slot;
#endif

// The 8254's read-back command (out 43h, C2h), tried at the first reading:
// 1 it answers with a status byte; 2 it answers with the count's bytes (as
// one PC emulator does): then the count is read by the latch command and the
// mode is known from the counts (mode 3's are even). Mode 3's half of the
// period is the status's alone: there channel 0 goes to mode 2 at the same
// divisor (the BIOS counts its ticks alike in both) and goes back at the way
// out (clock_mode_back, its control word).
uint8_t clock_readback;
static uint8_t clock_mode_back;

static inline uint16_t latched_count(void)
{
    outb(0x43, 0x00);
    const uint8_t lo = inb(0x40), hi = inb(0x40);
    return (uint16_t)(lo | hi << 8);
}

// With interrupts off.
static void readback_detect(void)
{
    uint8_t first = 0, works = 1;
    for (uint8_t i = 0; i < 8; ++i) {
        outb(0x43, 0xC2);
        const uint8_t status = inb(0x40);
        inb(0x40);
        inb(0x40);
        // Both bytes, mode 2 or 3 (or 6, 7), binary, the same each time.
        if ((status & 0x35) != 0x34 || (i && (status & 0x3F) != (first & 0x3F)))
            works = 0;
        if (!i)
            first = status;
    }
    clock_readback = works ? 1 : 2;
    if (works)
        return;
    // Counts taken a varying number of port reads apart, so that even an
    // emulator's fixed timing gives mode 2's counts of both parities.
    for (uint8_t i = 0; i < 64; ++i) {
        for (uint8_t k = 0; k < (i & 3); ++k)
            inb(0x61);
        if (latched_count() & 1)
            return;  // mode 2
    }
    outb(0x43, 0x34);
    outb(0x40, 0);
    outb(0x40, 0);
    clock_mode_back = 0x36;
}

// A moment of a timer without the read-back command as it is meant: the
// capture's three reads after C2h gave the count's low byte, its high byte
// and one more; mode 2 (the mode the clock keeps there), output high.
static inline __attribute__((always_inline)) struct clock_moment readback_fixed(const struct clock_moment &m)
{
    struct clock_moment f = m;
    if (clock_readback == 2) {
        f.count = (uint16_t)(m.status | (m.count & 0xFF) << 8);
        f.status = 0xB4;
    }
    return f;
}

// The input clocks from a moment to the count's next reload (IRQ 0's edge)
// in a tick of `period` clocks: mode 2 counts period down to 1 by 1 (or to 0); mode 3
// (and its alias 7) counts it down to 2 by 2 twice, its output high in the
// first half. Reloaded while IRQ 0 waits (*uncounted): the handler has yet
// to count this tick. (An IRQ 0 pending late in the period came after the
// latch.)
static inline __attribute__((always_inline)) uint32_t moment_remaining(const struct clock_moment &m, uint32_t period,
                                                                       int *uncounted)
{
    // A count of 0: the reload value 65536 at the BIOS's divisor; at a
    // smaller one the end of the tick (DOSBox's mode 2 counts down to 0).
    uint32_t left = m.count ? m.count : period >= 0x10000 ? 0x10000 : 0;
    if ((m.status & 0x06) == 0x06)
        left = (left >> 1) + (m.status & 0x80 ? period >> 1 : 0);
    *uncounted = (m.irr & 0x01) && left > period >> 1;
    return left;
}

// The BIOS frame: the tick count's ticks (of the moment, the waiting one
// counted) and the clocks since the last.
static inline __attribute__((always_inline)) uint32_t moment_clocks(const struct clock_moment &m, uint32_t *ticks)
{
    int uncounted;
    const uint32_t clocks = 0x10000 - moment_remaining(m, 0x10000, &uncounted);
    *ticks = m.ticks + (uint32_t)uncounted;
    return clocks;
}

// The timer's frame: the clocks of a moment whose slot held the low 31 bits
// of the next edge, from `next`, a next edge as late as the moment's or later
// (less than 2^31 clocks, half an hour, later).
static inline uint64_t fast_clocks(const struct clock_moment &m, uint64_t next)
{
    int uncounted;
    const uint32_t period = clock_fast_period;
    const uint32_t left = moment_remaining(m, period, &uncounted);
    const uint64_t at_edge = next - (((uint32_t)next - m.ticks) & 0x7FFFFFFFu);
    return at_edge - left + (uncounted ? period : 0);
}

// Milliseconds of clocks: 1193182 clocks a second, ms = clocks * 2^32 * 1000 /
// 1193182 >> 32, the product modulo 2^64 giving the result modulo 2^32.
static inline uint32_t all_ms(uint64_t all) { return (uint32_t)((all * 3599591u) >> 32); }

static inline uint32_t to_ms(uint32_t ticks, uint32_t clocks) { return all_ms(((uint64_t)ticks << 16) + clocks); }

// The registers now, as clock_capture takes them (the same accesses in the
// same order), into registers rather than an array's entry on DOS.
static inline __attribute__((always_inline)) void read_now(struct clock_moment *m)
{
#ifdef PLATFORM_DOS
    uint32_t ticks;
    uint16_t status_irr, count;
    asm volatile("movb $0xC2, %%al\n\toutb %%al, $0x43\n\t"
                 "inb $0x40, %%al\n\tmovb %%al, %%cl\n\t"
                 "inb $0x40, %%al\n\tmovb %%al, %%dl\n\t"
                 "inb $0x40, %%al\n\tmovb %%al, %%dh\n\t"
                 "movb $0x0A, %%al\n\toutb %%al, $0x20\n\t"
                 "inb $0x20, %%al\n\tmovb %%al, %%ch\n\t"
                 "lesw %[src], %%ax\n\tmovl %%es:0x46C, %%eax\n\t"
                 "pushw %%ds\n\tpopw %%es"
                 : "=a"(ticks), "=c"(status_irr), "=d"(count) : [src] "m"(clock_tick_src) : "memory");
    m->status = (uint8_t)status_irr;
    m->irr = (uint8_t)(status_irr >> 8);
    m->count = count;
    m->ticks = ticks;
#else
    clock_capture(m, 0);
#endif
}

// The registers now with the latch command instead of the read-back one.
static void read_latched(struct clock_moment *m)
{
    m->count = latched_count();
    m->status = 0xB4;
    outb(0x20, 0x0A);
    m->irr = inb(0x20);
    m->ticks = clock_tick_src ? clock_fast_slot
                              : (uint32_t)bda_read(0x6C) | (uint32_t)bda_read(0x6D) << 8 |
                                    (uint32_t)bda_read(0x6E) << 16 | (uint32_t)bda_read(0x6F) << 24;
}

// The registers now, by the read-back command where it works.
static inline __attribute__((always_inline)) void read_any(struct clock_moment *m)
{
    if (clock_readback == 1) {
        read_now(m);
        return;
    }
    if (!clock_readback)
        readback_detect();
    if (clock_readback == 1)
        read_now(m);
    else
        read_latched(m);
}

// The clocks now since the clock's origin, with interrupts off: in the BIOS
// frame the tick count's (its day's midnight and time set back followed), in
// the timer's the handler's count.
static uint64_t now_clocks(void)
{
    struct clock_moment now;
    read_any(&now);
    if (clock_fast)
        return fast_clocks(now, clock_fast_next);
    uint32_t ticks;
    const uint32_t clocks = moment_clocks(now, &ticks);
    if (ticks < clock_ticks) {
        // Midnight: the BIOS started again at 0. A smaller step back is a
        // time of day set back: the clock holds and goes on from there.
        clock_base += clock_ticks - ticks > TICKS_PER_DAY / 2 ? TICKS_PER_DAY : clock_ticks - ticks;
    }
    clock_ticks = ticks;
    return ((uint64_t)(clock_base + ticks) << 16) + clocks;
}

// clock_ms with interrupts off.
static uint32_t now_ms(void)
{
    uint32_t ms = all_ms(now_clocks());
    if ((int32_t)(ms - clock_last) < 0)
        ms = clock_last;
    clock_last = ms;
    return ms;
}

extern "C" uint32_t clock_ms(void)
{
    const uint16_t f = irq_save();
    const uint32_t ms = now_ms();
    irq_restore(f);
    return ms;
}

extern "C" uint32_t clock_pit(void)
{
    const uint16_t f = irq_save();
    struct clock_moment now;
    read_any(&now);
    uint32_t t;
    if (clock_fast) {
        t = (uint32_t)fast_clocks(now, clock_fast_next);
    } else {
        uint32_t ticks;
        const uint32_t clocks = moment_clocks(now, &ticks);
        t = (ticks << 16) + clocks;
    }
    irq_restore(f);
    return t;
}

extern "C" uint64_t clock_clocks(void)
{
    const uint16_t f = irq_save();
    const uint64_t c = now_clocks();
    irq_restore(f);
    return c;
}

extern "C" void clock_frame_timer(uint64_t next, uint32_t period)
{
    clock_fast_next = next;
    clock_fast_period = period;
    clock_fast_slot = (uint32_t)next | 0x80000000u;
#ifdef PLATFORM_DOS
    const uint16_t off = (uint16_t)(uintptr_t)&clock_fast_slot;
    clock_tick_src = make_far((uint16_t)(code_seg() + ((int32_t)off - 0x46C) / 16), 0);
#else
    clock_tick_src = make_far(0x1234, 0);
#endif
    clock_fast = 1;
}

extern "C" void clock_frame_bios(uint32_t ticks)
{
    // The tick count agrees with the handler's last counted edge: the BIOS
    // frame goes on from there (its days in clock_base).
    const uint64_t edge = clock_fast_next - clock_fast_period;
    clock_base = (uint32_t)(edge >> 16) - ticks;
    clock_ticks = ticks;
    clock_tick_src = 0;
    clock_fast = 0;
    clock_fast_period = 0x10000;
}

extern "C" uint32_t clock_ms_at(const struct clock_moment *m)
{
    const uint16_t f = irq_save();
    const uint32_t now = now_ms();
    const struct clock_moment at = readback_fixed(*m);
    uint32_t ms = now;
    if (at.ticks & 0x80000000u) {
        // Taken in the timer's frame (now or, after it ended, its last edge).
        ms = all_ms(fast_clocks(at, clock_fast_next));
    } else {
        uint32_t ticks;
        const uint32_t clocks = moment_clocks(at, &ticks);
        if (ticks <= clock_ticks)
            ms = to_ms(clock_base + ticks, clocks);  // the same day as now
        else if (ticks - clock_ticks > TICKS_PER_DAY / 2)
            ms = to_ms(clock_base - TICKS_PER_DAY + ticks, clocks);  // the day before: midnight since
        // (else a time of day set back since: now.)
    }
    // Never later than now, as clock_ms then was never later than clock_ms now.
    if ((int32_t)(ms - now) > 0)
        ms = now;
    irq_restore(f);
    return ms;
}

// The timer's part of the way out (platform/dos/timer.cpp, when linked),
// then channel 0's mode 3 back if the clock changed it: called by way_out
// (platform/common/hooks.cpp) with interrupts off.
extern "C" __attribute__((weak, noinline)) void timer_isr_way_out(void) {}

extern "C" void timer_way_out(void)
{
    timer_isr_way_out();
    if (clock_mode_back) {
        outb(0x43, clock_mode_back);
        outb(0x40, 0);
        outb(0x40, 0);
        clock_mode_back = 0;
    }
}
