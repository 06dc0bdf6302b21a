// What a run left, for the runner:
//   SCRDUMP    the text screen of page 0 on standard output, one row per line
//              of exactly 80 characters (control bytes as they stand)
//              followed by CR LF, then "CURSOR row col".
//   SCRDUMP p  the PC's state a program must leave as it found it, run right
//              before and right after the program:
//                VECnn SSSS:OOOO ... 16 vectors from nn (hex) a line, all 256;
//                      22h-24h as DOS puts them back when a program ends (this
//                      program's PSP holds them)
//                PIT TOP STEP  channel 0's highest count read first after a
//                      reload and the largest step between two readings (how
//                      close TOP is to the divisor); "PIT none" without a
//                      reload
//                PIC MASK SLAVEMASK INSERVICE  the 8259s' masks, the first
//                      one's in-service register
//                BDA 17h 18h 96h 97h  the BIOS's keyboard flags
//                SPK 61h  port 61h (bits 0-1: the speaker's gate and data)
//              all numbers hex.
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"

// Straight to handle 1, without the stream's LF translation.
static void write_raw(const char *data, uint16_t len)
{
    uint16_t ax = 0x4000;
    asm volatile("int $0x21" : "+a"(ax) : "b"((uint16_t)1), "c"(len), "d"((uint16_t)(uintptr_t)data) : "memory", "cc");
}

// Channel 0 read with interrupts off (one latch per reading): the highest
// count read first after a reload, over up to 8 reloads, as long as 32768
// clocks (27 ms) have not passed since the first one. The first reading after
// a reload is within a step of the divisor. That takes 82 ms at most (18.2 Hz
// in mode 2), in which IRQ 0 rises once at most: its tick waits, none is
// lost. Bounded for a channel that stands still (no count change in 100,000
// readings) or never reloads.
static void pit_state(void)
{
    const uint16_t f = irq_save();
    uint16_t prev = 0, top = 0, step = 0;
    uint8_t reloads = 0, moved = 0;
    uint32_t since = 0;  // clocks counted down since the first reload
    for (uint32_t n = 0; n < 2000000u && reloads < 8 && since < 32768u && (moved || n < 100000u);
         ++n) {
        outb(0x43, 0x00);  // latch channel 0
        const uint8_t lo = inb(0x40);
        const uint16_t c = (uint16_t)(lo | inb(0x40) << 8);
        if (n && c != prev)
            moved = 1;
        if (n && c > prev) {
            ++reloads;
            if (c > top)
                top = c;
        } else if (n) {
            if (prev - c > step)
                step = (uint16_t)(prev - c);
            if (reloads)
                since += (uint16_t)(prev - c);
        }
        prev = c;
    }
    irq_restore(f);
    if (!reloads)
        printf("PIT none\n");
    else
        printf("PIT %04X %04X\n", top, step);
}

static void pc_state(void)
{
    for (uint16_t base = 0; base < 256; base += 16) {
        printf("VEC%02X", base);
        for (uint16_t n = base; n < base + 16; ++n) {
            uint16_t off, seg;
            if (n >= 0x22 && n <= 0x24) {
                // The PSP's copies at 0Ah, 0Eh and 12h, as DOS restores them.
                const uint16_t at = (uint16_t)(0x0A + (n - 0x22) * 4);
                off = (uint16_t)(psp_byte(at) | psp_byte((uint16_t)(at + 1)) << 8);
                seg = (uint16_t)(psp_byte((uint16_t)(at + 2)) | psp_byte((uint16_t)(at + 3)) << 8);
            } else {
                off = peekw(0, (uint16_t)(n * 4));
                seg = peekw(0, (uint16_t)(n * 4 + 2));
            }
            printf(" %04X:%04X", seg, off);
        }
        printf("\n");
    }
    pit_state();
    const uint16_t f = irq_save();
    outb(0x20, 0x0B);  // OCW3: read the in-service register
    const uint8_t isr = inb(0x20);
    outb(0x20, 0x0A);  // and the request register again, the BIOS's choice
    irq_restore(f);
    printf("PIC %02X %02X %02X\n", inb(0x21), inb(0xA1), isr);
    // An E0h or E1h prefix flagged in 40:96h bits 0-1 is a key halfway
    // through its bytes (a key still held and repeating as the program
    // ended): its next byte comes within milliseconds, so the four flags
    // are read together, with interrupts off, once no prefix is flagged; up
    // to 2 ticks (bounded by port reads for a clock that stands still).
    const uint16_t tick = peekw(0x40, 0x6C);
    uint8_t b17, b18, b96, b97;
    for (uint32_t n = 0;; ++n) {
        const uint16_t g = irq_save();
        b17 = bda_read(0x17);
        b18 = bda_read(0x18);
        b96 = bda_read(0x96);
        b97 = bda_read(0x97);
        irq_restore(g);
        if (!(b96 & 0x03) || n >= 2000000u || (uint16_t)(peekw(0x40, 0x6C) - tick) >= 3)
            break;
        inb(0x61);
    }
    printf("BDA %02X %02X %02X %02X\n", b17, b18, b96, b97);
    printf("SPK %02X\n", inb(0x61));
}

int main()
{
    if (command_letter() == 'p') {
        pc_state();
        return 0;
    }
    const uint16_t seg = peekb(0x40, 0x49) == 7 ? 0xB000 : 0xB800;
    const uint16_t cols = peekb(0x40, 0x4A);
    const uint16_t rows = peekb(0x40, 0x84) ? peekb(0x40, 0x84) + 1 : 25;
    char row[134];
    for (uint16_t r = 0; r < rows; ++r) {
        uint16_t n = 0;
        for (uint16_t c = 0; c < cols && n < 132; ++c) {
            const uint8_t ch = peekb(seg, (uint16_t)((r * cols + c) * 2));
            row[n++] = (char)(ch ? ch : ' ');
        }
        row[n++] = '\r';
        row[n++] = '\n';
        write_raw(row, n);
    }
    printf("CURSOR %u %u\n", peekb(0x40, 0x51), peekb(0x40, 0x50));
    return 0;
}
