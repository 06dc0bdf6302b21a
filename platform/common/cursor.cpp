/*
 * Turns one byte into a cursor move and calls on the screen's function pointers. A cursor inside
 * the screen stays inside, since the row grows by one at most per call.
 */
#include "cursor.h"

void console_char(const struct text_screen *s, struct text_cursor *cur, uint8_t c)
{
    switch (c) {
    case 0x07:
        s->bell(s->ctx);
        return;
    case 0x08:
        if (cur->col)
            --cur->col;
        return;
    case 0x0A:
        ++cur->row;
        break;
    case 0x0D:
        cur->col = 0;
        return;
    default:
        s->glyph(s->ctx, cur->row, cur->col, c);
        if (++cur->col >= s->cols) {
            cur->col = 0;
            ++cur->row;
        }
        break;
    }
    if (cur->row >= s->rows) {
        s->scroll(s->ctx);
        cur->row = s->rows - 1;
    }
}
