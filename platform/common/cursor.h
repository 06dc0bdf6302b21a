// Direct console output of one character at a text cursor:
// BEL rings, BS stops at column 0, LF keeps the column, CR goes to column 0,
// every other byte is a glyph; past the last column the cursor wraps, below
// the last row the screen scrolls up with a blank last row.
#ifndef PLATFORM_COMMON_CURSOR_H
#define PLATFORM_COMMON_CURSOR_H

#include <stdint.h>

struct text_screen {
    uint16_t rows, cols;
    void (*glyph)(void *ctx, uint16_t row, uint16_t col, uint8_t c);
    void (*scroll)(void *ctx);  // up one row, blank last row
    void (*bell)(void *ctx);
    void *ctx;
};

struct text_cursor {
    uint16_t row, col;
};

void console_char(const struct text_screen *s, struct text_cursor *cur, uint8_t c);

#endif
