/* VIDTEST: the video layer (platform/video.h) and time() as a C program uses
 * them. Standard output, one line per check, for the end-to-end test:
 *
 *   mode START SET13 SET3   the mode at start, after setting 13h, after 3
 *   modes HEX...            modes 01h, 12h, 13h, 03h, 01h set and read back
 *   narrow CELL...          in mode 01h "ABCD" written at column 38: cells
 *                           (0, 38), (0, 39), (0, 40: none), (1, 0)
 *   palette MISMATCHES      colours 0..47 set, read back, compared
 *   pixels MISMATCHES       what was drawn read back with video_get_pixel
 *   retrace STARTS FRAMES TIMED   over 18 BIOS ticks (0.99 s): bit 3 of 3DAh
 *                           going from 0 to 1, video_wait_retrace calls, and
 *                           how many of them returned 1
 *   retrace-work MS FRAMES  the same calls with MS ms of work after each
 *   cells ...               text cells read back (character, attribute)
 *   cursor HIDDEN SHOWN ROW COL   the BIOS's cursor shape after hiding and
 *                           showing it, and its place after moving it
 *   time T Y M D h m s      time(), and DOS's date and time read just before
 *
 * Between the two screens it waits for a key: mode 13h with the picture
 * below, then the text screen, each held for a screenshot. */
#include <time.h>
#include "platform/console.h"
#include "platform/hw.h"
#include "platform/video.h"

/* Colours 0..47: each its own red, green and blue. */
static void colour(int i, unsigned char *rgb)
{
    rgb[0] = (unsigned char)i;
    rgb[1] = (unsigned char)(63 - i);
    rgb[2] = (unsigned char)((i * 5) % 64);
}

#define CHECKER 16
static unsigned char checker[CHECKER * CHECKER];
static unsigned char stripes[8 * 16]; /* 16 wide, 8 high */

/* The picture, also worked out by the test: its colour at (x, y). */
static int expected(int x, int y)
{
    if (x >= 200 && x < 240 && y == x - 180)
        return 20 + (x - 200) % 8;                      /* a diagonal of pixels */
    if (x >= 100 && x < 100 + CHECKER && y >= 50 && y < 50 + CHECKER)
        return (x + y) % 2 ? 19 : 18;                   /* blit, whole */
    if (x >= 312 && y >= 100 && y < 108)
        return 32 + (x - 312);                          /* blit cut at the right edge */
    if (x < 8 && y < 4)
        return 40 + (x + 8 * y) % 8;                    /* blit cut at the top left */
    if (x >= 10 && x < 60 && y >= 10 && y < 40)
        return 16;                                      /* a rectangle */
    if (x < 15 && y >= 190)
        return 17;                                      /* a rectangle cut at the bottom left */
    return 1;
}

static long dos_ticks(void)
{
    return (long)(peekw(0x40, 0x6C) | ((unsigned long)peekw(0x40, 0x6E) << 16));
}

static void retrace_rate(void)
{
    long start = dos_ticks(), starts = 0, frames = 0, timed = 0;
    int was = 1;
    while (dos_ticks() == start) {
    }
    start = dos_ticks();
    while (dos_ticks() - start < 18) {
        const int now = (inb(0x3DA) & 8) != 0;
        starts += now && !was;
        was = now;
    }
    video_wait_retrace(); /* the first call finds out what kind of card this is */
    start = dos_ticks();
    while (dos_ticks() == start) {
    }
    start = dos_ticks();
    while (dos_ticks() - start < 18) {
        timed += video_wait_retrace();
        ++frames;
    }
    printf("retrace %ld %ld %ld\n", starts, frames, timed);
    /* A game's work between frames: 5 ms (each frame still made), 20 ms
       (every second frame). */
    for (int work = 5; work <= 20; work += 15) {
        start = dos_ticks();
        while (dos_ticks() == start) {
        }
        start = dos_ticks();
        frames = 0;
        while (dos_ticks() - start < 18) {
            video_wait_retrace();
            delay((uint16_t)work);
            ++frames;
        }
        printf("retrace-work %d %ld\n", work, frames);
    }
}

int main(void)
{
    const int start_mode = video_get_mode();
    /* Modes set and read back; in 40-column text a string is cut at column
       40 (the columns from the BIOS). */
    static const unsigned char modes[] = {0x01, 0x12, 0x13, 0x03, 0x01};
    char modes_seen[40], *p = modes_seen;
    for (unsigned i = 0; i < sizeof modes; ++i) {
        video_set_mode(modes[i]);
        p += snprintf(p, 8, " %02X", video_get_mode());
    }
    video_text_write(0, 38, "ABCD", 0x1F);
    const unsigned narrow[3] = {video_text_cell(0, 38), video_text_cell(0, 39), video_text_cell(0, 40)};
    const unsigned next_row = video_text_cell(1, 0);
    video_set_mode(VIDEO_MODE13);
    const int mode13 = video_get_mode();

    unsigned char set[48 * 3], got[48 * 3];
    for (int i = 0; i < 48; ++i)
        colour(i, set + 3 * i);
    video_set_palette(0, 48, set);
    video_get_palette(0, 48, got);
    int palette_wrong = 0;
    for (int i = 0; i < 48 * 3; ++i)
        palette_wrong += set[i] != got[i];
    /* One colour set alone, read alone. */
    unsigned char one[3] = {5, 6, 7}, back[3];
    video_set_palette(47, 1, one);
    video_get_palette(47, 1, back);
    palette_wrong += back[0] != 5 || back[1] != 6 || back[2] != 7;
    video_set_palette(47, 1, set + 3 * 47);

    video_fill_rect(0, 0, VIDEO_WIDTH, VIDEO_HEIGHT, 1);
    video_fill_rect(10, 10, 50, 30, 16);
    video_fill_rect(-5, 190, 20, 20, 17);
    video_fill_rect(330, 0, 10, 10, 17); /* wholly off the screen */
    video_fill_rect(0, 0, 0, 10, 17);    /* empty */
    for (int y = 0; y < CHECKER; ++y)
        for (int x = 0; x < CHECKER; ++x)
            checker[y * CHECKER + x] = (unsigned char)((100 + x + 50 + y) % 2 ? 19 : 18);
    video_blit(100, 50, CHECKER, CHECKER, checker);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            stripes[y * 16 + x] = (unsigned char)(32 + x);
    video_blit(312, 100, 16, 8, stripes);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            stripes[y * 16 + x] = (unsigned char)(40 + x % 8);
    video_blit(-8, -4, 16, 8, stripes); /* columns 8..15 and rows 4..7 land on (0..7, 0..3) */
    for (int i = 0; i < 40; ++i)
        video_put_pixel(200 + i, 20 + i, (unsigned char)(20 + i % 8));
    video_put_pixel(-1, 0, 17);
    video_put_pixel(320, 0, 17);
    video_put_pixel(0, 200, 17);

    long pixels_wrong = 0;
    for (int y = 0; y < VIDEO_HEIGHT; ++y)
        for (int x = 0; x < VIDEO_WIDTH; ++x)
            pixels_wrong += video_get_pixel(x, y) != expected(x, y);
    pixels_wrong += video_get_pixel(-1, 0) != 0;
    pixels_wrong += video_get_pixel(0, 200) != 0;

    getch();
    retrace_rate();

    /* Text in mode 13h, after the screenshot: the glyph of I as its rows'
     * bit masks (leftmost pixel the top bit), the x past the text, and text
     * cut at the right edge, nothing of it on the next row's left. */
    char glyph[40], *g = glyph;
    const int past = video_draw_text(296, 180, "I", 50, 51);
    int stray = 0;
    for (int y = 180; y < 188; ++y) {
        unsigned bits = 0;
        for (int x = 296; x < 304; ++x) {
            const int c = video_get_pixel(x, y);
            bits = bits << 1 | (c == 50);
            stray += c != 50 && c != 51;
        }
        g += snprintf(g, 4, " %02X", bits);
    }
    video_fill_rect(0, 190, 8, 10, 1);
    const int cut_past = video_draw_text(316, 190, "II", 50, 51);
    for (int y = 190; y < 200; ++y)
        for (int x = 0; x < 8; ++x)
            stray += video_get_pixel(x, y) != 1;
    stray += video_get_pixel(316, 190) != 50 && video_get_pixel(316, 190) != 51;

    video_set_mode(VIDEO_TEXT);
    const int mode3 = video_get_mode();
    video_text_write(2, 5, "Hello", 0x1E);
    video_text_write(10, 0, "attr", 0x70);
    video_text_write(24, 75, "EDGE-CUT", 0x4F);
    video_text_write(25, 0, "off", 0x4F); /* below the last row: nothing */
    video_text_write(0, 80, "off", 0x4F);
    video_cursor_show(0);
    const unsigned hidden = peekw(0x40, 0x60);
    video_cursor_move(12, 34);
    getch();
    video_cursor_show(1);
    const unsigned shown = peekw(0x40, 0x60);
    const unsigned place = peekw(0x40, 0x50);

    printf("mode %d %d %d\n", start_mode, mode13, mode3);
    printf("modes%s\n", modes_seen);
    printf("narrow %04X %04X %04X %04X\n", narrow[0], narrow[1], narrow[2], next_row);
    printf("palette %d\n", palette_wrong);
    printf("pixels %ld\n", pixels_wrong);
    printf("text13%s %d %d %d\n", glyph, past, cut_past, stray);
    printf("cells %04X %04X %04X %04X %04X\n", (unsigned)video_text_cell(2, 5), (unsigned)video_text_cell(2, 9),
           (unsigned)video_text_cell(24, 79), (unsigned)video_text_cell(10, 3), (unsigned)video_text_cell(25, 0));
    printf("cursor %04X %04X %u %u\n", hidden, shown, place >> 8, place & 0xFF);

    struct biosregs in = {0}, date, clock;
    in.ax = 0x2A00;
    int86(0x21, &in, &date);
    in.ax = 0x2C00;
    int86(0x21, &in, &clock);
    time_t t2, t = time(&t2);
    printf("time %lu %u %u %u %u %u %u %d\n", (unsigned long)t, date.cx, date.dx >> 8, date.dx & 0xFF,
           clock.cx >> 8, clock.cx & 0xFF, clock.dx >> 8, t == t2);
    return 0;
}
