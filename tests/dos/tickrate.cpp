// Measures the BIOS's tick after another program has run: "vec8 SSSS:OOOO"
// (vector 8), "status XX" (channel 0's read-back status), then "clocks N":
// the PIT input clocks over 10 BIOS ticks, counted on channel 0 by latch
// reads in the mode the status gives (65536 per tick at the BIOS's rate: a
// channel left fast gives a count that wraps sooner and ticks that come
// faster, both far off), and "top N": the largest count seen (65535 or near
// it at the BIOS's divisor).
#include "../../platform/console.h"
#include "../../platform/hw.h"

static uint16_t latch(void)
{
    const uint16_t f = irq_save();
    outb(0x43, 0x00);
    const uint16_t lo = inb(0x40), hi = inb(0x40);
    irq_restore(f);
    return (uint16_t)(lo | hi << 8);
}

int main()
{
    const far_ptr v = getvect(8);
    printf("vec8 %04X:%04X\n", far_seg(v), far_off(v));
    uint16_t f = irq_save();
    outb(0x43, 0xE2);
    const uint8_t status = inb(0x40);
    irq_restore(f);
    printf("status %02X\n", status);
    const uint32_t steps = (status & 0x06) == 0x06 ? 2 : 1;
    // From one tick's change to the tenth after it.
    uint16_t t = peekw(0x40, 0x6C);
    while (peekw(0x40, 0x6C) == t) {
    }
    t = peekw(0x40, 0x6C);
    uint32_t done = 0;
    uint16_t prev = latch(), top = 0;
    while ((uint16_t)(peekw(0x40, 0x6C) - t) < 10) {
        const uint16_t now = latch();
        if (now > top)
            top = now;
        done += (uint16_t)(prev - now);
        prev = now;
    }
    printf("clocks %lu\ntop %u\n", (unsigned long)(done / steps), top);
    return 0;
}
