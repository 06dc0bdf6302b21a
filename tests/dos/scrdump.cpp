// Writes the text screen of page 0 to standard output, one row per line of
// exactly 80 characters (control bytes as they stand) followed by CR LF, then
// "CURSOR row col". The end-to-end tests run it after a program to see what
// that program left on the screen.
#include "../../platform/console.h"
#include "../../platform/hw.h"

// Straight to handle 1, without the stream's LF translation.
static void write_raw(const char *data, uint16_t len)
{
    uint16_t ax = 0x4000;
    asm volatile("int $0x21" : "+a"(ax) : "b"((uint16_t)1), "c"(len), "d"((uint16_t)(uintptr_t)data) : "memory", "cc");
}

int main()
{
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
