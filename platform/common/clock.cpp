// The millisecond clock (platform/clock.h): PIT channel 0 and the BIOS's tick
// count, the same code on DOS and on the simulated PC.
#include "../clock.h"
#include "../hw.h"

enum : uint32_t { TICKS_PER_DAY = 0x1800B0 };

// The clock's state (the host tests start it afresh).
extern "C" {
uint32_t clock_base;   // ticks of the days (and time set back) gone by
uint32_t clock_ticks;  // the tick count the last call saw
uint32_t clock_last;   // the last result
}

// The BIOS's tick count at 40:6Ch, as one 32-bit read.
static inline uint32_t bios_ticks(void)
{
#ifdef PLATFORM_DOS
    uint32_t t;
    asm volatile("pushw %%fs\n\tpushw $0\n\tpopw %%fs\n\tmovl %%fs:0x46C, %0\n\tpopw %%fs" : "=r"(t) : : "memory");
    return t;
#else
    return (uint32_t)bda_read(0x6C) | (uint32_t)bda_read(0x6D) << 8 | (uint32_t)bda_read(0x6E) << 16 |
           (uint32_t)bda_read(0x6F) << 24;
#endif
}

extern "C" uint32_t clock_ms(void)
{
    const uint16_t f = irq_save();
    // 8254 read-back: channel 0's status and count latched together, so that
    // in mode 3 the output's level (which half of the period) goes with the
    // count.
    outb(0x43, 0xC2);
    const uint8_t status = inb(0x40);
    const uint8_t lo = inb(0x40), hi = inb(0x40);
    outb(0x20, 0x0A);  // the 8259's request register
    const uint8_t irr = inb(0x20);
    uint32_t ticks = bios_ticks();
    // Input clocks since the count was last reloaded (IRQ 0's edge): mode 2
    // counts 65536 down to 1 by 1; mode 3 (and its alias 7) counts 65536 down
    // to 2 by 2 twice, its output high in the first half.
    uint32_t clocks = (uint16_t)-(uint16_t)(lo | hi << 8);
    if ((status & 0x06) == 0x06)
        clocks = (clocks >> 1) + (status & 0x80 ? 0 : 0x8000);
    // Reloaded while IRQ 0 waits: the BIOS has yet to count this tick. (An
    // IRQ 0 pending late in the period came after the latch.)
    if ((irr & 0x01) && clocks < 0x8000)
        ++ticks;
    if (ticks < clock_ticks) {
        // Midnight: the BIOS started again at 0. A smaller step back is a
        // time of day set back: the clock holds and goes on from there.
        clock_base += clock_ticks - ticks > TICKS_PER_DAY / 2 ? TICKS_PER_DAY : clock_ticks - ticks;
    }
    clock_ticks = ticks;
    // 1193182 clocks a second: ms = clocks * 2^32 * 1000 / 1193182 >> 32,
    // the product modulo 2^64 giving the result modulo 2^32.
    const uint64_t all = ((uint64_t)(clock_base + ticks) << 16) + clocks;
    uint32_t ms = (uint32_t)((all * 3599591u) >> 32);
    if ((int32_t)(ms - clock_last) < 0)
        ms = clock_last;
    clock_last = ms;
    irq_restore(f);
    return ms;
}
