// Direct console output through the BIOS cursor of page 0 and video memory,
// and DOS console input.
#include "../common/cursor.h"
#include "../console.h"
#include "../hw.h"

static void bios_video(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)
{
    asm volatile(SWINT(0x10) : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx) : : "memory", "cc");
}

static uint16_t video_seg_now(void) { return peekb(0x40, 0x49) == 7 ? 0xB000 : 0xB800; }

static void glyph(void *, uint16_t row, uint16_t col, uint8_t c)
{
    uint16_t cols = peekb(0x40, 0x4A);
    uint16_t off = (uint16_t)((row * cols + col) * 2);
    uint16_t seg = video_seg_now();
    pokeb(seg, off, c);
    pokeb(seg, off + 1, 0x07);
}

static void scroll(void *ctx)
{
    const struct text_screen *s = (const struct text_screen *)ctx;
    bios_video(0x0601, 0x0700, 0x0000, (uint16_t)(((s->rows - 1) << 8) | (s->cols - 1)));
}

static void bell(void *) { bios_video(0x0E07, 0x0000, 0, 0); }

// The screen's size and the cursor are read from the BIOS at the start of a
// call and the cursor is set at its end.
static struct text_screen screen = {25, 80, glyph, scroll, bell, &screen};
static struct text_cursor cursor;

static void begin(void)
{
    screen.cols = peekb(0x40, 0x4A);
    const uint8_t last_row = peekb(0x40, 0x84);  // EGA and later keep rows - 1 there
    screen.rows = last_row ? last_row + 1 : 25;
    uint16_t ax = 0x0300, bx = 0, cx = 0, dx = 0;
    asm volatile(SWINT(0x10) : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx) : : "cc");
    cursor.row = dx >> 8;
    cursor.col = dx & 0xFF;
}

static void end(void) { bios_video(0x0200, 0, 0, (uint16_t)((cursor.row << 8) | cursor.col)); }

extern "C" int putch(int c)
{
    if (refused_in_interrupt("putch"))
        return EOF;
    begin();
    console_char(&screen, &cursor, (uint8_t)c);
    end();
    return (unsigned char)c;
}

extern "C" int cputs(const char *s)
{
    if (refused_in_interrupt("cputs"))
        return EOF;
    begin();
    while (*s)
        console_char(&screen, &cursor, (uint8_t)*s++);
    end();
    return 0;
}

extern "C" int getch(void)
{
    if (refused_in_interrupt("getch"))
        return EOF;
    uint16_t ax = 0x0700;
    asm volatile(SWINT(0x21) : "+a"(ax) : : "memory", "cc");
    return ax & 0xFF;
}

extern "C" int getche(void)
{
    if (refused_in_interrupt("getche"))
        return EOF;
    int c = getch();
    putch(c);
    return c;
}

extern "C" int kbhit(void)
{
    if (refused_in_interrupt("kbhit"))
        return 0;
    uint16_t ax = 0x0B00;
    asm volatile(SWINT(0x21) : "+a"(ax) : : "memory", "cc");
    return (int8_t)(ax & 0xFF);
}
