// The BIOS keyboard buffer and DOS console input, around a program under test.
//   KEYBUF s XXXX ...  puts keystrokes into the BIOS keyboard buffer (int 16h,
//                      AH = 05h), each given as four hex digits, scan code then
//                      character (1E61 is "a"): type-ahead, waiting for the next
//                      program. Prints "stored N" (N: how many fitted).
//   KEYBUF p           takes every character DOS console input holds now and
//                      prints them: "pending: 61 0D" or "pending:" when none.
//   KEYBUF w           the same, after waiting up to 3 s for the first one.
//   KEYBUF t           a program that draws once a BIOS tick, as a game's
//                      loop does: at each tick the characters typed since go
//                      to the screen; ESC ends it.
#include "../../platform/console.h"
#include "../../platform/hw.h"
#include "cmdline.h"

static uint16_t ticks(void) { return peekw(0x40, 0x6C); }

static int hex_digit(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = (uint8_t)(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Stores the keystrokes of the command line after the mode letter; a word
// that is not four hex digits ends the list.
static uint16_t store_keys(void)
{
    const uint16_t end = (uint16_t)(0x81 + psp_byte(0x80));
    uint16_t i = 0x81, stored = 0;
    while (i < end && psp_byte(i) == ' ')
        ++i;
    ++i;  // the mode letter
    for (;;) {
        while (i < end && psp_byte(i) == ' ')
            ++i;
        if (i + 4 > end)
            break;
        uint16_t key = 0;
        for (uint16_t k = 0; k < 4; ++k) {
            const int d = hex_digit(psp_byte((uint16_t)(i + k)));
            if (d < 0)
                return stored;
            key = (uint16_t)(key << 4 | d);
        }
        i = (uint16_t)(i + 4);
        struct biosregs r = {};
        r.ax = 0x0500;
        r.cx = key;
        int86(0x16, &r, &r);
        if (r.ax & 0xFF)  // AL = 1: the buffer is full
            break;
        ++stored;
    }
    return stored;
}

int main()
{
    const char mode = command_letter();
    if (mode == 's') {
        printf("stored %u\n", store_keys());
        return 0;
    }
    if (mode == 't') {
        char typed[80];
        for (;;) {
            const uint16_t t0 = ticks();
            while (ticks() == t0) {
            }
            uint16_t n = 0;
            bool esc = false;
            while (kbhit() && n + 1u < sizeof typed) {
                const int c = getch();
                if (c == 27)
                    esc = true;
                else
                    typed[n++] = (char)c;
            }
            typed[n] = 0;
            cputs(typed);
            if (esc)
                return 0;
        }
    }
    if (mode != 'p' && mode != 'w') {
        fputs("usage: KEYBUF s XXXX ... | p | w | t\n", stderr);
        return 2;
    }
    if (mode == 'w') {
        const uint16_t t0 = ticks();
        while (!kbhit() && (uint16_t)(ticks() - t0) < 55) {
        }
    }
    printf("pending:");
    while (kbhit())
        printf(" %02X", getch());
    printf("\n");
    return 0;
}
