// Video modes, the retrace, mode 13h, the palette, text cells and the cursor.
#include "../video.h"
#include "../clock.h"
#include "../farmem.h"
#include "../hw.h"

// int 10h with AX, BX, CX, DX; AX after it. Every BIOS keeps SP; some change
// SI and DI, so those are given up.
static uint16_t bios_video(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)
{
    uint32_t a = ax, b = bx, c = cx, d = dx;
    asm volatile(SWINT(0x10) : "+a"(a), "+b"(b), "+c"(c), "+d"(d) : : "esi", "edi", "memory", "cc");
    return (uint16_t)a;
}

extern "C" void video_set_mode(uint8_t mode) { bios_video(mode, 0, 0, 0); }

extern "C" uint8_t video_get_mode(void) { return (uint8_t)(bios_video(0x0F00, 0, 0, 0) & 0x7F); }

// --- The retrace ---
//
// Time in PIT input clocks (1193182 Hz), modulo 2^32 (an hour), from the
// millisecond clock's reading of channel 0 and the tick count (clock_pit).
// QEMU raises the tick's interrupt a little after the count has gone round: a
// time behind the one read before by a tick at most has its tick still to
// come, and is counted with it (such a read came out 53,000 clocks behind once
// per tick there). A tick is the timer's divisor at the timer's own rate.
static uint32_t pit_last;
extern "C" volatile uint32_t clock_fast_period;

static uint32_t pit_time(void)
{
    uint32_t t = clock_pit();
    const uint32_t behind = pit_last - t, tick = clock_fast_period;
    if (behind && behind <= tick)
        t += tick;
    pit_last = t;
    return t;
}

// A VGA frame in the 400-line modes (text, mode 13h): 800 x 449 dots at
// 25.175 MHz, 70.09 a second; two retraces closer together than a third of
// one come from a card that does not time them.
enum : uint32_t { FRAME = 17024, RETRACE_BOUND = 2 * FRAME, TOO_FAST = FRAME / 3 };
enum : uint8_t { RETRACE_UNKNOWN, RETRACE_TIMED, RETRACE_UNTIMED };
static uint8_t retrace_kind;
static uint32_t frame_due;  // untimed: when the last frame was due

// The next start of a retrace (bit 3 of 3DAh seen 0, then 1) within
// RETRACE_BOUND clocks of `from`: 1 and its time in *at, else 0.
static int retrace_start(uint32_t from, uint32_t *at)
{
    uint8_t seen_low = 0;
    for (;;) {
        const uint8_t in_retrace = inb(0x3DA) & 0x08;
        const uint32_t now = pit_time();
        if (!in_retrace)
            seen_low = 1;
        else if (seen_low) {
            *at = now;
            return 1;
        }
        if (now - from >= RETRACE_BOUND)  // a clock gone back is past it too
            return 0;
    }
}

extern "C" int video_wait_retrace(void)
{
    const uint32_t start = pit_time();
    uint32_t first, at;
    if (retrace_kind == RETRACE_UNKNOWN) {
        if (retrace_start(start, &first) && retrace_start(first, &at) && at - first >= TOO_FAST) {
            retrace_kind = RETRACE_TIMED;
            return 1;
        }
        retrace_kind = RETRACE_UNTIMED;
        frame_due = pit_time();
        return 0;
    }
    if (retrace_kind == RETRACE_TIMED)
        return retrace_start(start, &at);
    // Frames on a grid 1/70 s apart, as a retrace comes: a program that
    // comes late waits for the next one (after 8 frames or more, or a clock
    // gone back at midnight, the grid starts afresh).
    frame_due += FRAME;
    const uint32_t late = start - frame_due;
    if ((int32_t)late > 0)
        frame_due = late >= 8 * FRAME ? start : frame_due + (late / FRAME + 1) * FRAME;
    for (;;) {
        const uint32_t now = pit_time();
        if ((int32_t)(now - frame_due) >= 0)
            return 0;
        if (now - start > FRAME) {
            frame_due = now;
            return 0;
        }
    }
}

// --- Mode 13h ---

static int on_screen(int x, int y) { return (unsigned)x < VIDEO_WIDTH && (unsigned)y < VIDEO_HEIGHT; }

extern "C" void video_put_pixel(int x, int y, uint8_t colour)
{
    if (on_screen(x, y))
        pokeb(0xA000, (uint16_t)(y * VIDEO_WIDTH + x), colour);
}

extern "C" uint8_t video_get_pixel(int x, int y)
{
    return on_screen(x, y) ? peekb(0xA000, (uint16_t)(y * VIDEO_WIDTH + x)) : 0;
}

// The part of a w x h rectangle at (*x, *y) on the screen: 0 when none;
// *skip_x and *skip_y are the columns and rows cut off at the left and top.
static int clip(int *x, int *y, int *w, int *h, int *skip_x, int *skip_y)
{
    *skip_x = *x < 0 ? -*x : 0;
    *skip_y = *y < 0 ? -*y : 0;
    *x += *skip_x;
    *y += *skip_y;
    *w -= *skip_x;
    *h -= *skip_y;
    if (*w > VIDEO_WIDTH - *x)
        *w = VIDEO_WIDTH - *x;
    if (*h > VIDEO_HEIGHT - *y)
        *h = VIDEO_HEIGHT - *y;
    return *w > 0 && *h > 0 && *x < VIDEO_WIDTH && *y < VIDEO_HEIGHT;
}

extern "C" void video_fill_rect(int x, int y, int w, int h, uint8_t colour)
{
    int sx, sy;
    if (!clip(&x, &y, &w, &h, &sx, &sy))
        return;
    for (int row = 0; row < h; ++row)
        far_memset(make_far(0xA000, (uint16_t)((y + row) * VIDEO_WIDTH + x)), colour, (uint32_t)w);
}

extern "C" void video_blit(int x, int y, int w, int h, const void *pixels)
{
    const int stride = w;
    int sx, sy;
    if (!clip(&x, &y, &w, &h, &sx, &sy))
        return;
    const uint8_t *src = (const uint8_t *)pixels + sy * stride + sx;
    for (int row = 0; row < h; ++row, src += stride)
        far_memcpy(make_far(0xA000, (uint16_t)((y + row) * VIDEO_WIDTH + x)), far_near(src), (uint32_t)w);
}

// The BIOS's 8 x 8 font: int 10h AX=1130h gives its lower half (BH=03h) and
// its upper half (BH=04h) in ES:BP, asked once.
static uint32_t font_half[2];

static uint32_t bios_font(uint8_t which)
{
    uint32_t a = 0x1130, b = (uint32_t)which << 8, d;
    asm volatile(SWINT_BEFORE "int $0x10\n\tmovw %%es, %%ax\n\tmovw %%bp, %%dx" SWINT_AFTER
                 : "+a"(a), "+b"(b), "=d"(d) : : "ecx", "esi", "edi", "memory", "cc");
    return ((uint32_t)(uint16_t)a << 16) | (uint16_t)d;
}

extern "C" int video_draw_text(int x, int y, const char *s, uint8_t colour, uint8_t background)
{
    if (!font_half[0]) {
        font_half[0] = bios_font(3);
        font_half[1] = bios_font(4);
    }
    uint8_t cell[64];
    for (; *s; ++s, x += 8) {
        const uint8_t c = (uint8_t)*s;
        const uint32_t font = font_half[c >> 7];
        for (int row = 0; row < 8; ++row) {
            const uint8_t bits = font ? peekb((uint16_t)(font >> 16),
                                              (uint16_t)((uint16_t)font + (c & 0x7F) * 8 + row))
                                      : 0;
            for (int col = 0; col < 8; ++col)
                cell[row * 8 + col] = (bits & (0x80 >> col)) ? colour : background;
        }
        video_blit(x, y, 8, 8, cell);
    }
    return x;
}

// --- The palette ---

extern "C" void video_set_palette(uint8_t first, uint16_t n, const uint8_t *rgb)
{
    outb(0x3C8, first);
    for (uint32_t i = 0; i < 3u * n; ++i)
        outb(0x3C9, rgb[i]);
}

extern "C" void video_get_palette(uint8_t first, uint16_t n, uint8_t *rgb)
{
    outb(0x3C7, first);
    for (uint32_t i = 0; i < 3u * n; ++i)
        rgb[i] = inb(0x3C9);
}

// --- Text cells and the cursor ---
//
// The BIOS data area: the columns (4Ah), the page's offset in video memory
// (4Eh), the rows less one (84h; 0 on a BIOS before the EGA: 25 rows), the
// cursor's shape (60h) and the page shown (62h).

static int text_cell_at(int row, int col, uint16_t *off)
{
    const uint16_t cols = peekw(0x40, 0x4A);
    const uint8_t last_row = bda_read(0x84);
    const unsigned rows = last_row ? last_row + 1u : 25u;
    if ((unsigned)row >= rows || (unsigned)col >= cols)
        return 0;
    *off = (uint16_t)(peekw(0x40, 0x4E) + ((unsigned)row * cols + (unsigned)col) * 2);
    return 1;
}

extern "C" void video_text_write(int row, int col, const char *s, uint8_t attr)
{
    uint16_t off;
    if (!text_cell_at(row, col, &off))
        return;
    const uint16_t cols = peekw(0x40, 0x4A);
    for (; *s && (unsigned)col < cols; ++s, ++col, off += 2) {
        pokeb(0xB800, off, (uint8_t)*s);
        pokeb(0xB800, (uint16_t)(off + 1), attr);
    }
}

extern "C" uint16_t video_text_cell(int row, int col)
{
    uint16_t off;
    return text_cell_at(row, col, &off) ? peekw(0xB800, off) : 0;
}

// The shape before the cursor was hidden (start line in the high byte, end
// line in the low; bit 13 hides it); 0607h, the colour modes' own, when the
// program started with it hidden.
static uint16_t cursor_shape;

extern "C" void video_cursor_show(int visible)
{
    const uint16_t now = peekw(0x40, 0x60);
    if (!visible) {
        if (!(now & 0x2000))
            cursor_shape = now;
        bios_video(0x0100, 0, 0x2000, 0);
    } else if (now & 0x2000) {
        bios_video(0x0100, 0, cursor_shape ? cursor_shape : 0x0607, 0);
    }
}

extern "C" void video_cursor_move(int row, int col)
{
    bios_video(0x0200, (uint16_t)(bda_read(0x62) << 8), 0, (uint16_t)((row << 8) | (col & 0xFF)));
}
