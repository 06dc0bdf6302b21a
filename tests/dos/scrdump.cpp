// Writes the text screen of page 0 to standard output, one row of 80
// characters per line, then "CURSOR row col". The end-to-end tests run it
// after a program to see what that program left on the screen.
#include "../../platform/console.h"
#include "../../platform/hw.h"

static uint8_t peek(uint16_t seg, uint16_t off)
{
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0" : "=q"(v) : "r"(seg), "r"((uint32_t)off));
    return v;
}

int main()
{
    const uint16_t seg = peek(0x40, 0x49) == 7 ? 0xB000 : 0xB800;
    const uint16_t cols = peek(0x40, 0x4A);
    const uint16_t rows = peek(0x40, 0x84) ? peek(0x40, 0x84) + 1 : 25;
    for (uint16_t r = 0; r < rows; ++r) {
        for (uint16_t c = 0; c < cols; ++c) {
            uint8_t ch = peek(seg, (uint16_t)((r * cols + c) * 2));
            putc(ch ? ch : ' ', stdout);
        }
        putc('\n', stdout);
    }
    printf("CURSOR %u %u\n", peek(0x40, 0x51), peek(0x40, 0x50));
    return 0;
}
