// Channel 0 reprogrammed by hand, as a program without the timer's API does:
// the divisor (0: 65536, the BIOS's 18.2 Hz), mode 3, both bytes.
#ifndef TESTS_DOS_PITRATE_H
#define TESTS_DOS_PITRATE_H

#include "../../platform/hw.h"

static inline void pit_rate(uint16_t divisor)
{
    const uint16_t f = irq_save();
    outb(0x43, 0x36);  // channel 0, both bytes, mode 3
    outb(0x40, (uint8_t)divisor);
    outb(0x40, (uint8_t)(divisor >> 8));
    irq_restore(f);
}

#endif
