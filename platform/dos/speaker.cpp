// The PC speaker on PIT channel 2 (mode 3, square wave) and port 61h.
#include "../speaker.h"
#include "../hw.h"

// Port 61h's bits 0-1 (channel 2's gate, the speaker's data) as the program
// found them before its first tone: 0xFF until then. A BIOS may leave the
// gate set (Bochs's does); off and the way out give it back.
static uint8_t found_bits = 0xFF;

extern "C" void speaker_off(void)
{
    const uint16_t f = irq_save();
    if (found_bits != 0xFF)
        outb(0x61, (uint8_t)((inb(0x61) & 0xFC) | (found_bits & 0x01)));
    else
        outb(0x61, inb(0x61) & 0xFD);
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
    if (found_bits == 0xFF)
        found_bits = (uint8_t)(inb(0x61) & 0x03);
    outb(0x43, 0xB6);  // channel 2, low byte then high byte, mode 3, binary
    outb(0x42, (uint8_t)divisor);
    outb(0x42, (uint8_t)(divisor >> 8));
    outb(0x61, inb(0x61) | 0x03);
    irq_restore(f);
}

// Called by way_out (platform/common/hooks.cpp) when this file is linked:
// the bits as found, when a tone was ever given.
extern "C" void speaker_way_out(void)
{
    if (found_bits != 0xFF)
        outb(0x61, (uint8_t)((inb(0x61) & 0xFC) | found_bits));
}
