// A program that forgets its cleanup, for the runner's check of what a run
// left changed. Each letter of the command line leaves one thing:
//   v  vector 66h (a vector no one uses) set to 1234:5678
//   t  the timer's channel 0 at 1000 Hz
//   m  IRQ 4's bit of the 8259's mask flipped (the serial port's: masked
//      on every machine here, and no interrupt comes from it when unmasked)
//   s  the speaker on (port 61h bits 0-1)
//   k  the BIOS's flags saying left SHIFT is held (40:17h bit 1)
// With none it leaves everything as it found it.
#include "../../platform/hw.h"
#include "cmdline.h"
#include "pitrate.h"

int main()
{
    const uint8_t len = psp_byte(0x80);
    for (uint16_t i = 1; i <= len; ++i) {
        switch (psp_byte((uint16_t)(0x80 + i))) {
        case 'v':
            vector_write(0x66, 0x1234, 0x5678);
            break;
        case 't':
            pit_rate(1193);
            break;
        case 'm':
            outb(0x21, (uint8_t)(inb(0x21) ^ 0x10));
            break;
        case 's':
            outb(0x61, (uint8_t)(inb(0x61) | 0x03));
            break;
        case 'k':
            bda_modify(0x17, 0xFF, 0x02);
            break;
        }
    }
    return 0;
}
