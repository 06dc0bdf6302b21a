// The PC speaker on PIT channel 2 (mode 3, square wave) and port 61h.
#include "../speaker.h"
#include "../hw.h"

extern "C" void speaker_off(void)
{
    const uint16_t f = irq_save();
    outb(0x61, inb(0x61) & 0xFC);
    irq_restore(f);
}

extern "C" void speaker_tone(uint32_t hz)
{
    if (!hz) {
        speaker_off();
        return;
    }
    uint32_t divisor = 1193182u / hz;
    if (divisor > 0xFFFF)
        divisor = 0xFFFF;
    if (divisor < 2)
        divisor = 2;  // mode 3 counts by 2
    const uint16_t f = irq_save();
    outb(0x43, 0xB6);  // channel 2, low byte then high byte, mode 3, binary
    outb(0x42, (uint8_t)divisor);
    outb(0x42, (uint8_t)(divisor >> 8));
    outb(0x61, inb(0x61) | 0x03);
    irq_restore(f);
}

// Called by way_out (platform/common/hooks.cpp) when this file is linked.
extern "C" void speaker_way_out(void) { outb(0x61, inb(0x61) & 0xFC); }
