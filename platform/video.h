// The screen for games: video modes through the BIOS, the vertical retrace,
// mode 13h (320 x 200, 256 colours at A000:0000) and its palette, text-mode
// cells and the cursor (colour text modes, B800h). DOS only; VGA ports.
#ifndef PLATFORM_VIDEO_H
#define PLATFORM_VIDEO_H

#include <stdint.h>

#define VIDEO_TEXT 0x03    // 80 x 25 colour text
#define VIDEO_MODE13 0x13  // 320 x 200, 256 colours
#define VIDEO_WIDTH 320
#define VIDEO_HEIGHT 200

#ifdef __cplusplus
extern "C" {
#endif

// int 10h function 00h: the mode set (the screen cleared); function 0Fh: the
// mode now (bit 7 cleared).
void video_set_mode(uint8_t mode);
uint8_t video_get_mode(void);

// Waits for the next frame, about 70 a second, on every machine: the start of
// the next vertical retrace (bit 3 of port 3DAh from 0 to 1) on a card that
// times it, such as a real VGA or DOSBox's, and returns 1 there, waiting two
// frames (28.5 ms) at most. A card whose retrace bit changes much faster
// (QEMU's VGA: some 20,000 times a second) or not at all is paced by the
// timer instead: frames 1/70 s apart without drift, the call returning at
// the next one, as at a retrace (after 8 frames late the frames start
// afresh), and returns 0. The first call tells the two kinds apart by two retraces (up to
// 28.5 ms). Counts the clock's reading of PIT channel 0 (clock_pit, as
// delay does): right at the BIOS's rate in either mode and at the timer's
// rates (platform/timer.h); not for a program that reprograms channel 0
// itself.
int video_wait_retrace(void);

// Mode 13h: a pixel's colour set or read; outside the screen nothing is set
// and 0 is read.
void video_put_pixel(int x, int y, uint8_t colour);
uint8_t video_get_pixel(int x, int y);
// A rectangle w x h at (x, y) filled, and w x h bytes of the program's
// memory (rows of w bytes, one after another) copied to it; both cut to the
// screen.
void video_fill_rect(int x, int y, int w, int h, uint8_t colour);
void video_blit(int x, int y, int w, int h, const void *pixels);

// Mode 13h text: s drawn with its top left at (x, y) in the BIOS's 8 x 8
// font (characters 0-127, and 128-255 where the BIOS gives their font),
// each character a cell of 8 x 8 pixels in colour on background; cut to the
// screen, no control characters. Returns the x just past the last cell.
int video_draw_text(int x, int y, const char *s, uint8_t colour, uint8_t background);

// The palette (DAC): n colours from `first`, three bytes each (red, green,
// blue, 0..63), written from rgb (ports 3C8h, 3C9h) or read into it (3C7h,
// 3C9h).
void video_set_palette(uint8_t first, uint16_t n, const uint8_t *rgb);
void video_get_palette(uint8_t first, uint16_t n, uint8_t *rgb);

// Text modes: s written at (row, col) of the page shown, each character with
// the attribute attr (background << 4 | foreground), up to the row's end; no
// control characters, the cursor not moved.
void video_text_write(int row, int col, const char *s, uint8_t attr);
// The cell at (row, col): its character in the low byte, attribute in the high.
uint16_t video_text_cell(int row, int col);
// The cursor hidden (0) or shown again with the shape it had (int 10h
// function 01h), and placed (function 02h, the page shown).
void video_cursor_show(int visible);
void video_cursor_move(int row, int col);

#ifdef __cplusplus
}
#endif

#endif
