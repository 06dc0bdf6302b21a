// keyview: a live map of the keyboard in text mode, the picture of what the
// library sees. Every key is drawn at its place and lit while the events say
// it is held; below, SHIFT, CTRL and ALT by side and the lock states as the
// handler keeps them, the keys held by name, and the last events, newest at
// the bottom, each with the time since the one before and the character it
// types on the layout chosen with an F key (one per layout, up to F12); above
// the keyboard, the lights as the keyboard acknowledged them (the library
// sends them when a lock key is released). Exclusive mode: only the
// hard-abort chord ends it, and the picture then ends on the chord.
#include <stdarg.h>
#include "kbisr/kbisr.h"
#include "platform/common/format.h"
#include "platform/console.h"
#include "platform/hw.h"

namespace {

constexpr uint16_t VIDEO = 0xB800;
constexpr uint8_t SCREEN = 0x07;  // grey on black
constexpr uint8_t KEY = 0x70;     // black on grey
constexpr uint8_t LIT = 0x2F;     // bright white on green
constexpr uint8_t TITLE = 0x0F;

void put(uint8_t row, uint8_t col, char c, uint8_t attr)
{
    const uint16_t at = (uint16_t)((row * 80 + col) * 2);
    pokeb(VIDEO, at, (uint8_t)c);
    pokeb(VIDEO, (uint16_t)(at + 1), attr);
}

// Text at (row, col), cut at the right edge; with fill, the rest of the row
// is cleared.
void text(uint8_t row, uint8_t col, const char *s, uint8_t attr, bool fill = false)
{
    while (*s && col < 80)
        put(row, col++, *s++, attr);
    while (fill && col < 80)
        put(row, col++, ' ', SCREEN);
}

struct line_buf {
    char s[81];
    uint8_t n;
};

void to_line(void *ctx, char c)
{
    line_buf *l = static_cast<line_buf *>(ctx);
    if (l->n < 80)
        l->s[l->n++] = c;
    l->s[l->n] = 0;
}

void linef(line_buf &l, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void linef(line_buf &l, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    format(to_line, &l, fmt, ap);
    va_end(ap);
}

// ---- the keyboard ----

// One key at its place: its row and first column on the screen, its width
// with the gap after it, its key number and its label.
struct place {
    uint8_t row, col, width, key;
    char label[6];
};

// Rows 2 (function keys), 4 to 8 (the main block); the cursor and editing
// pad from column 58, the keypad from 68. A key two rows high has two places.
const place keyboard[] = {
    {2, 0, 4, SC_ESC, "Esc"}, {2, 5, 4, SC_F1, "F1"}, {2, 9, 4, SC_F2, "F2"}, {2, 13, 4, SC_F3, "F3"},
    {2, 17, 4, SC_F4, "F4"}, {2, 22, 4, SC_F5, "F5"}, {2, 26, 4, SC_F6, "F6"}, {2, 30, 4, SC_F7, "F7"},
    {2, 34, 4, SC_F8, "F8"}, {2, 39, 4, SC_F9, "F9"}, {2, 43, 4, SC_F10, "F10"}, {2, 47, 4, SC_F11, "F11"},
    {2, 51, 4, SC_F12, "F12"}, {2, 58, 3, SC_PRINTSCREEN, "Pr"}, {2, 61, 3, SC_SCROLLLOCK, "Sc"},
    {2, 64, 3, SC_PAUSE, "Pa"},

    {4, 0, 4, SC_GRAVE, "`"}, {4, 4, 4, SC_1, "1"}, {4, 8, 4, SC_2, "2"}, {4, 12, 4, SC_3, "3"},
    {4, 16, 4, SC_4, "4"}, {4, 20, 4, SC_5, "5"}, {4, 24, 4, SC_6, "6"}, {4, 28, 4, SC_7, "7"},
    {4, 32, 4, SC_8, "8"}, {4, 36, 4, SC_9, "9"}, {4, 40, 4, SC_0, "0"}, {4, 44, 4, SC_MINUS, "-"},
    {4, 48, 4, SC_EQUALS, "="}, {4, 52, 5, SC_BACKSPACE, "Bksp"},
    {4, 58, 3, SC_INSERT, "In"}, {4, 61, 3, SC_HOME, "Hm"}, {4, 64, 3, SC_PAGEUP, "PU"},
    {4, 68, 3, SC_NUMLOCK, "NL"}, {4, 71, 3, SC_KP_DIVIDE, "/"}, {4, 74, 3, SC_KP_MULTIPLY, "*"},
    {4, 77, 3, SC_KP_MINUS, "-"},

    {5, 0, 5, SC_TAB, "Tab"}, {5, 5, 4, SC_Q, "Q"}, {5, 9, 4, SC_W, "W"}, {5, 13, 4, SC_E, "E"},
    {5, 17, 4, SC_R, "R"}, {5, 21, 4, SC_T, "T"}, {5, 25, 4, SC_Y, "Y"}, {5, 29, 4, SC_U, "U"},
    {5, 33, 4, SC_I, "I"}, {5, 37, 4, SC_O, "O"}, {5, 41, 4, SC_P, "P"}, {5, 45, 4, SC_LBRACKET, "["},
    {5, 49, 4, SC_RBRACKET, "]"}, {5, 53, 4, SC_BACKSLASH, "\\"},
    {5, 58, 3, SC_DELETE, "Dl"}, {5, 61, 3, SC_END, "Ed"}, {5, 64, 3, SC_PAGEDOWN, "PD"},
    {5, 68, 3, SC_KP_7, "7"}, {5, 71, 3, SC_KP_8, "8"}, {5, 74, 3, SC_KP_9, "9"}, {5, 77, 3, SC_KP_PLUS, "+"},

    {6, 0, 5, SC_CAPSLOCK, "Caps"}, {6, 5, 4, SC_A, "A"}, {6, 9, 4, SC_S, "S"}, {6, 13, 4, SC_D, "D"},
    {6, 17, 4, SC_F, "F"}, {6, 21, 4, SC_G, "G"}, {6, 25, 4, SC_H, "H"}, {6, 29, 4, SC_J, "J"},
    {6, 33, 4, SC_K, "K"}, {6, 37, 4, SC_L, "L"}, {6, 41, 4, SC_SEMICOLON, ";"},
    {6, 45, 4, SC_APOSTROPHE, "'"}, {6, 49, 8, SC_ENTER, "Enter"},
    {6, 68, 3, SC_KP_4, "4"}, {6, 71, 3, SC_KP_5, "5"}, {6, 74, 3, SC_KP_6, "6"}, {6, 77, 3, SC_KP_PLUS, ""},

    {7, 0, 5, SC_LSHIFT, "Shft"}, {7, 5, 4, SC_102ND, "102"}, {7, 9, 4, SC_Z, "Z"}, {7, 13, 4, SC_X, "X"},
    {7, 17, 4, SC_C, "C"}, {7, 21, 4, SC_V, "V"}, {7, 25, 4, SC_B, "B"}, {7, 29, 4, SC_N, "N"},
    {7, 33, 4, SC_M, "M"}, {7, 37, 4, SC_COMMA, ","}, {7, 41, 4, SC_PERIOD, "."}, {7, 45, 4, SC_SLASH, "/"},
    {7, 49, 8, SC_RSHIFT, "Shift"},
    {7, 61, 3, SC_ARROW_UP, "\x18"},
    {7, 68, 3, SC_KP_1, "1"}, {7, 71, 3, SC_KP_2, "2"}, {7, 74, 3, SC_KP_3, "3"}, {7, 77, 3, SC_KP_ENTER, "En"},

    {8, 0, 5, SC_LCTRL, "Ctrl"}, {8, 5, 4, SC_LWIN, "Win"}, {8, 9, 4, SC_LALT, "Alt"}, {8, 13, 24, SC_SPACE, ""},
    {8, 37, 4, SC_RALT, "Alt"}, {8, 41, 4, SC_RWIN, "Win"}, {8, 45, 4, SC_MENU, "Mnu"}, {8, 49, 8, SC_RCTRL, "Ctrl"},
    {8, 58, 3, SC_ARROW_LEFT, "\x1B"}, {8, 61, 3, SC_ARROW_DOWN, "\x19"}, {8, 64, 3, SC_ARROW_RIGHT, "\x1A"},
    {8, 68, 6, SC_KP_0, "0"}, {8, 74, 3, SC_KP_PERIOD, "."}, {8, 77, 3, SC_KP_ENTER, ""},
};

uint8_t held[32];  // by key number, as the events left them

bool is_held(uint8_t key) { return (held[key >> 3] >> (key & 7)) & 1; }

// SysRq (ALT+Print Screen) lights Print Screen; Break (CTRL+Pause on a
// keyboard) lights Pause.
bool lit(uint8_t key)
{
    return is_held(key) || (key == SC_PRINTSCREEN && is_held(SC_SYSRQ)) || (key == SC_PAUSE && is_held(SC_BREAK));
}

// The label after a space, unless that leaves it no room.
void draw_key(const place &p)
{
    const uint8_t attr = lit(p.key) ? LIT : KEY;
    uint8_t len = 0;
    while (len < sizeof p.label && p.label[len])
        ++len;
    const char *l = p.label;
    for (uint8_t i = 0; i + 1 < p.width; ++i)
        put(p.row, (uint8_t)(p.col + i), (i > 0 || len + 1 >= p.width) && *l ? *l++ : ' ', attr);
}

void draw_keys(uint8_t key)
{
    for (const place &p : keyboard)
        if (p.key == key || (key == SC_SYSRQ && p.key == SC_PRINTSCREEN) || (key == SC_BREAK && p.key == SC_PAUSE))
            draw_key(p);
}

// ---- what the handler keeps ----

void draw_mods(uint16_t m)
{
    struct side {
        const char *name;
        uint16_t left, right;
    };
    static const side sides[] = {
        {"SHIFT", KB_LSHIFT, KB_RSHIFT}, {"CTRL", KB_LCTRL, KB_RCTRL}, {"ALT", KB_LALT, KB_RALT},
    };
    uint8_t col = 0;
    for (const side &s : sides) {
        text(10, col, s.name, SCREEN);
        col = (uint8_t)(col + 6);
        put(10, col++, m & s.left ? 'L' : '-', m & s.left ? LIT : KEY);
        put(10, col++, ' ', SCREEN);
        put(10, col++, m & s.right ? 'R' : '-', m & s.right ? LIT : KEY);
        col = (uint8_t)(col + 2);
    }
    static const struct {
        const char *name;
        uint16_t bit;
    } locks[] = {{"CAPS LOCK", KB_CAPS}, {"NUM LOCK", KB_NUM}, {"SCROLL LOCK", KB_SCROLL}};
    for (const auto &l : locks) {
        text(10, col, l.name, SCREEN);
        col = (uint8_t)(col + (l.bit == KB_SCROLL ? 12 : 10));
        text(10, col, m & l.bit ? "on " : "off", m & l.bit ? LIT : KEY);
        col = (uint8_t)(col + 4);
    }
}

// The lights as the keyboard acknowledged them (the library sends them in
// exclusive mode when a lock key is released), and the layout kb_char types
// with, chosen with an F key.
void draw_lights(uint16_t leds)
{
    text(1, 0, "lights:", SCREEN);
    static const struct {
        const char *name;
        uint16_t bit;
    } lights[] = {{"NUM", KB_NUM}, {"CAPS", KB_CAPS}, {"SCROLL", KB_SCROLL}};
    uint8_t col = 8;
    for (const auto &l : lights) {
        text(1, col, l.name, leds & l.bit ? LIT : KEY);
        col = (uint8_t)(col + 7);
    }
    text(1, col, leds & KB_LEDS_FAILED ? "(no answer)" : leds & KB_LEDS_PENDING ? "(sending)  " : "           ",
         SCREEN);
}

// The layouts, chosen with the F keys up to F12 in this order: a layout
// added at the front takes the F key left of the others.
const kb_layout_t *const layouts[] = {&kb_layout_it, &kb_layout_es, KB_LAYOUT_US, &kb_layout_uk, &kb_layout_de,
                                      &kb_layout_fr};
constexpr uint8_t LAYOUTS = sizeof layouts / sizeof layouts[0], FIRST_F = 13 - LAYOUTS;
static_assert(LAYOUTS <= 12, "one F key per layout");

// The layout an F key's make chooses, or -1 for another key.
int layout_of_key(uint8_t key)
{
    const int f = key >= SC_F1 && key <= SC_F10 ? key - SC_F1 + 1 : key == SC_F11 ? 11 : key == SC_F12 ? 12 : 0;
    return f >= FIRST_F ? f - FIRST_F : -1;
}

void draw_layout(void)
{
    line_buf l{};
    linef(l, "layout: %s (F%u-F12:", kb_layout_name(kb_get_layout()), (unsigned)FIRST_F);
    for (const kb_layout_t *layout : layouts)
        linef(l, " %s", kb_layout_name(layout));
    linef(l, ")");
    text(1, 42, l.s, SCREEN, true);
}

void draw_held(void)
{
    line_buf l{};
    linef(l, "held:");
    for (uint16_t k = 0; k < 256; ++k)
        if (is_held((uint8_t)k))
            linef(l, " %s", kb_key_name((uint8_t)k));
    text(11, 0, l.s, SCREEN, true);
}

// ---- the events, newest at the bottom ----

constexpr uint8_t FIRST_EVENT_ROW = 13, EVENT_ROWS = 12;
line_buf events[EVENT_ROWS];

void add_event(const kb_event_t &e)
{
    for (uint8_t i = 0; i + 1 < EVENT_ROWS; ++i)
        events[i] = events[i + 1];
    line_buf &l = events[EVENT_ROWS - 1];
    l.n = 0;
    const char *kind = e.flags & KB_LOST ? "lost" : e.flags & KB_BREAK ? "up" : e.flags & KB_REPEAT ? "repeat" : "down";
    linef(l, "%-6s %02Xh %-2s %-12s", kind, e.key, e.flags & KB_E0 ? "E0" : "", kb_key_name(e.key));
    const uint8_t c = kb_char(&e);
    if (c >= ' ')
        linef(l, " '%c'", c);
    else if (c)
        linef(l, " %02Xh", c);
    else
        linef(l, "    ");
    static const struct {
        uint8_t bit;
        const char *name;
    } mods[] = {{KB_SHIFT, "SHIFT"}, {KB_CTRL, "CTRL"}, {KB_ALT, "ALT"}, {KB_CAPS, "CAPS"}, {KB_NUM, "NUM"}};
    for (const auto &m : mods)
        if (e.mods & m.bit)
            linef(l, " %s", m.name);
    // The time since the event before, from the events' timestamps: a
    // key's hold, the keyboard's repeat delay and rate.
    static uint32_t last_time;
    static bool timed;
    if (!timed)
        last_time = e.time, timed = true;
    while (l.n < 56)
        linef(l, " ");
    linef(l, "+%5lu ms", (unsigned long)(e.time - last_time));
    last_time = e.time;
    for (uint8_t i = 0; i < EVENT_ROWS; ++i)
        text((uint8_t)(FIRST_EVENT_ROW + i), 0, events[i].s, SCREEN, true);
}

void draw_dropped(uint32_t n)
{
    line_buf l{};
    linef(l, "events, newest last   bytes dropped: %lu", (unsigned long)n);
    text(12, 0, l.s, SCREEN, true);
}

void video(uint16_t ax, uint16_t cx, uint16_t dx)
{
    struct biosregs r = {};
    r.ax = ax;
    r.cx = cx;
    r.dx = dx;
    int86(0x10, &r, &r);
}

}  // namespace

int main()
{
    atexit(kb_remove);
    video(0x0003, 0, 0);       // 80 x 25 colour text, cleared
    video(0x0100, 0x2000, 0);  // no cursor
    text(0, 0, "keyview: what the library sees.  CTRL+ALT+DEL or CTRL+ALT+ESC ends it.", TITLE);
    for (const place &p : keyboard)
        draw_key(p);
    kb_install(0, 0);
    draw_layout();
    uint16_t leds = (uint16_t)~kb_leds();
    uint16_t mods = (uint16_t)~kb_mods();
    uint32_t dropped = ~kb_dropped();
    for (;;) {
        // The abort flag first: the events read after it end on the chord.
        const bool aborted = kb_aborted() != 0;
        kb_event_t e;
        while (kb_event(&e)) {
            const uint8_t bit = (uint8_t)(1u << (e.key & 7));
            if (e.flags & KB_BREAK)
                held[e.key >> 3] &= (uint8_t)~bit;
            else
                held[e.key >> 3] |= bit;
            draw_keys(e.key);
            draw_held();
            add_event(e);
            if (!(e.flags & (KB_BREAK | KB_REPEAT))) {
                const int choice = layout_of_key(e.key);
                if (choice >= 0) {
                    kb_set_layout(layouts[choice]);
                    draw_layout();
                }
            }
        }
        if (kb_leds() != leds)
            draw_lights(leds = kb_leds());
        if (kb_mods() != mods)
            draw_mods(mods = kb_mods());
        if (kb_dropped() != dropped)
            draw_dropped(dropped = kb_dropped());
        if (aborted)
            break;
    }
    kb_remove();
    video(0x0100, 0x0607, 0);  // the cursor back, on the last row
    video(0x0200, 0, 24 << 8);
    return 0;
}
