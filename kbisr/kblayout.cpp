// The layout kb_char types with, chosen by the program (kb_set_layout): AltGr
// and the dead keys. Linked only into a program that calls kb_set_layout or
// kb_chars; each layout's table is linked only where the program names it.
#include "kbisr.h"
#include "kblayout.h"

static const kb_layout_t *layout;  // null: US
static uint8_t dead;               // the dead key waiting for its letter, 0 for none
static uint8_t right_alt;          // the right ALT held, as the events given show it

// Per dead key: the accent alone (after SPACE, or before a character it does
// not go with), then pairs of a letter and the accented letter, in code page 850.
static const uint8_t accent_alone[DEAD_LAST] = {'`', 0xEF, '^', 0xF9, '~'};
static const char *const accented[DEAD_LAST] = {
    "a\x85" "e\x8A" "i\x8D" "o\x95" "u\x97" "A\xB7" "E\xD4" "I\xDE" "O\xE3" "U\xEB",
    "a\xA0" "e\x82" "i\xA1" "o\xA2" "u\xA3" "y\xEC" "A\xB5" "E\x90" "I\xD6" "O\xE0" "U\xE9" "Y\xED",
    "a\x83" "e\x88" "i\x8C" "o\x93" "u\x96" "A\xB6" "E\xD2" "I\xD7" "O\xE2" "U\xEA",
    "a\x84" "e\x89" "i\x8B" "o\x94" "u\x81" "y\x98" "A\x8E" "E\xD3" "I\xD8" "O\x99" "U\x9A",
    "a\xC6" "o\xE4" "n\xA4" "A\xC7" "O\xE5" "N\xA5",
};

extern "C" void kb_set_layout(const kb_layout_t *l)
{
    layout = l;
    dead = 0;
    right_alt = 0;
}

extern "C" const kb_layout_t *kb_get_layout(void) { return layout; }

extern "C" const char *kb_layout_name(const kb_layout_t *l) { return l ? l->name : "US"; }

// The character of a key of the layout's table (index i) with the event's
// modifiers, CTRL without ALT aside; a dead key as its DEAD_ number.
static uint8_t layout_char(uint8_t i, uint8_t mods)
{
    // AltGr: the right ALT, or CTRL with ALT (a keyboard without AltGr).
    // SHIFT changes its sign only on the keys that have a fourth one.
    if (mods & KB_ALT) {
        if (!right_alt && !(mods & KB_CTRL))
            return 0;
        const uint8_t c = (mods & KB_SHIFT) ? layout->altgr_shift[i] : 0;
        return c ? c : layout->altgr[i];
    }
    bool shift = (mods & KB_SHIFT) != 0;
    if ((mods & KB_CAPS) && (layout->caps[i >> 3] >> (i & 7) & 1))
        shift = !shift;
    return shift ? layout->shifted[i] : layout->plain[i];
}

extern "C" uint16_t kb_chars(const kb_event_t *ev)
{
    if (!layout)
        return kb_us_char(ev);
    const uint8_t key = ev->key;
    if (key == SC_RALT)
        right_alt = !(ev->flags & KB_BREAK);
    else if (!(ev->mods & KB_ALT))
        right_alt = 0;  // no ALT held: its release was not given (or lost)
    if (ev->flags & KB_BREAK)
        return 0;
    const uint8_t i = key < LAYOUT_102ND ? key : key == SC_102ND ? LAYOUT_102ND : 0;
    if (i != 0 && (ev->mods & (KB_CTRL | KB_ALT)) == KB_CTRL) {
        // CTRL with a letter of the layout's legend: 1 to 26 (no dead key).
        const uint8_t l = layout->plain[i];
        return l >= 'a' && l <= 'z' ? (uint8_t)(l & 0x1F) : 0;
    }
    // Beyond the main block (the keypad, the keypad's ENTER and /) as on the
    // US layout, which types no character 1 to 5 there.
    const uint8_t c = i != 0 ? layout_char(i, ev->mods) : kb_us_char(ev);
    if (c == 0)
        return 0;  // a dead key stays waiting across keys that type nothing
    const uint8_t d = dead;
    if (c <= DEAD_LAST) {
        dead = d ? 0 : c;  // a second dead key types both accents
        return d ? (uint16_t)(accent_alone[d - 1] | accent_alone[c - 1] << 8) : 0;
    }
    if (!d)
        return c;
    dead = 0;
    if (c == ' ')
        return accent_alone[d - 1];
    for (const char *p = accented[d - 1]; *p; p += 2)
        if ((uint8_t)p[0] == c)
            return (uint8_t)p[1];
    return (uint16_t)(accent_alone[d - 1] | c << 8);
}

// kb_char with the layouts: of two characters, the second (the key's own).
uint8_t kb_layout_char(const kb_event_t *ev)
{
    const uint16_t c = kb_chars(ev);
    return c >> 8 ? (uint8_t)(c >> 8) : (uint8_t)c;
}
