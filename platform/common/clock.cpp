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
}

// The input clocks of a moment since the count was last reloaded (IRQ 0's
// edge), and its tick as counted: mode 2 counts 65536 down to 1 by 1; mode 3
// (and its alias 7) counts 65536 down to 2 by 2 twice, its output high in the
// first half. Reloaded while IRQ 0 waits: the BIOS has yet to count this
// tick. (An IRQ 0 pending late in the period came after the latch.)
static inline __attribute__((always_inline)) uint32_t moment_clocks(const struct clock_moment &m, uint32_t *ticks)
{
    uint32_t clocks = (uint16_t)-m.count;
    if ((m.status & 0x06) == 0x06)
        clocks = (clocks >> 1) + (m.status & 0x80 ? 0 : 0x8000);
    *ticks = m.ticks + ((m.irr & 0x01) && clocks < 0x8000);
    return clocks;
}

// Milliseconds of ticks (the days' included) and clocks: 1193182 clocks a
// second, ms = clocks * 2^32 * 1000 / 1193182 >> 32, the product modulo 2^64
// giving the result modulo 2^32.
static inline uint32_t to_ms(uint32_t ticks, uint32_t clocks)
{
    const uint64_t all = ((uint64_t)ticks << 16) + clocks;
    return (uint32_t)((all * 3599591u) >> 32);
}

// The registers now, as clock_capture takes them (the same accesses in the
// same order), into registers rather than an array's entry on DOS.
static inline __attribute__((always_inline)) void read_now(struct clock_moment *m)
{
#ifdef PLATFORM_DOS
    static const uint32_t zero = 0;
    uint32_t ticks;
    uint16_t status_irr, count;
    asm volatile("movb $0xC2, %%al\n\toutb %%al, $0x43\n\t"
                 "inb $0x40, %%al\n\tmovb %%al, %%cl\n\t"
                 "inb $0x40, %%al\n\tmovb %%al, %%dl\n\t"
                 "inb $0x40, %%al\n\tmovb %%al, %%dh\n\t"
                 "movb $0x0A, %%al\n\toutb %%al, $0x20\n\t"
                 "inb $0x20, %%al\n\tmovb %%al, %%ch\n\t"
                 "lesw %[zero], %%ax\n\tmovl %%es:0x46C, %%eax\n\t"
                 "pushw %%ds\n\tpopw %%es"
                 : "=a"(ticks), "=c"(status_irr), "=d"(count) : [zero] "m"(zero) : "memory");
    m->status = (uint8_t)status_irr;
    m->irr = (uint8_t)(status_irr >> 8);
    m->count = count;
    m->ticks = ticks;
#else
    clock_capture(m, 0);
#endif
}

// clock_ms with interrupts off.
static uint32_t now_ms(void)
{
    struct clock_moment now;
    read_now(&now);
    uint32_t ticks;
    const uint32_t clocks = moment_clocks(now, &ticks);
    if (ticks < clock_ticks) {
        // Midnight: the BIOS started again at 0. A smaller step back is a
        // time of day set back: the clock holds and goes on from there.
        clock_base += clock_ticks - ticks > TICKS_PER_DAY / 2 ? TICKS_PER_DAY : clock_ticks - ticks;
    }
    clock_ticks = ticks;
    uint32_t ms = to_ms(clock_base + ticks, clocks);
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
    read_now(&now);
    irq_restore(f);
    uint32_t ticks;
    const uint32_t clocks = moment_clocks(now, &ticks);
    return (ticks << 16) + clocks;
}

extern "C" uint32_t clock_ms_at(const struct clock_moment *m)
{
    const uint16_t f = irq_save();
    const uint32_t now = now_ms();
    uint32_t ticks;
    const uint32_t clocks = moment_clocks(*m, &ticks);
    uint32_t ms = now;
    if (ticks <= clock_ticks)
        ms = to_ms(clock_base + ticks, clocks);  // the same day as now
    else if (ticks - clock_ticks > TICKS_PER_DAY / 2)
        ms = to_ms(clock_base - TICKS_PER_DAY + ticks, clocks);  // the day before: midnight since
    // (else a time of day set back since: now.) Never later than now, as
    // clock_ms then was never later than clock_ms now.
    if ((int32_t)(ms - now) > 0)
        ms = now;
    irq_restore(f);
    return ms;
}
