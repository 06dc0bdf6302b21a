// Text from key events: the character a key types on a US keyboard, and the
// names of the keys.
#include "kbisr.h"
#include "kblayout.h"

// Make codes 00h to 39h without and with SHIFT; letters are taken from the
// first row and SHIFT or CAPS LOCK makes them capitals.
static const char plain[0x3A + 1] =
    "\0\0331234567890-=\b\tqwertyuiop[]\r\0asdfghjkl;'`\0\\zxcvbnm,./\0*\0 ";
static const char shifted[0x3A + 1] =
    "\0\033!@#$%^&*()_+\b\tQWERTYUIOP{}\r\0ASDFGHJKL:\"~\0|ZXCVBNM<>?\0*\0 ";
// The keypad from 47h to 53h with NUM LOCK (or SHIFT without it); its minus
// and plus type without either.
static const char keypad[0x53 - 0x47 + 2] = "789-456+1230.";

// The layouts' version (kblayout.cpp), when the program has chosen one.
uint8_t kb_layout_char(const kb_event_t *ev) __attribute__((weak));

extern "C" uint8_t kb_char(const kb_event_t *ev)
{
    return kb_layout_char ? kb_layout_char(ev) : kb_us_char(ev);
}

uint8_t kb_us_char(const kb_event_t *ev)
{
    const uint8_t key = ev->key, mods = ev->mods;
    if ((ev->flags & KB_BREAK) || (mods & KB_ALT))
        return 0;
    const bool shift = (mods & KB_SHIFT) != 0;
    char c = 0;
    if (key < 0x3A) {
        c = plain[key];
        if (c >= 'a' && c <= 'z') {
            if (shift != ((mods & KB_CAPS) != 0))
                c = (char)(c - 'a' + 'A');
            if (mods & KB_CTRL)
                return (uint8_t)(c & 0x1F);
        } else if (shift) {
            c = shifted[key];
        }
    } else if (key >= SC_KP_7 && key <= SC_KP_PERIOD) {
        c = keypad[key - SC_KP_7];
        if (key != SC_KP_MINUS && key != SC_KP_PLUS && shift == ((mods & KB_NUM) != 0))
            c = 0;  // a cursor key
    } else if (key == SC_102ND) {
        c = shift ? '|' : '\\';
    } else if (key == SC_KP_ENTER) {
        c = '\r';
    } else if (key == SC_KP_DIVIDE) {
        c = '/';
    }
    return (mods & KB_CTRL) ? 0 : (uint8_t)c;
}

// Names of the keys that have one, in the order of their numbers: each name
// follows its number's byte and ends with a zero byte.
static const char names[] =
    "\x01" "ESC\0" "\x0E" "BACKSPACE\0" "\x0F" "TAB\0" "\x1C" "ENTER\0" "\x1D" "LCTRL\0"
    "\x2A" "LSHIFT\0" "\x36" "RSHIFT\0" "\x37" "KP *\0" "\x38" "LALT\0" "\x39" "SPACE\0"
    "\x3A" "CAPS LOCK\0" "\x3B" "F1\0" "\x3C" "F2\0" "\x3D" "F3\0" "\x3E" "F4\0" "\x3F" "F5\0"
    "\x40" "F6\0" "\x41" "F7\0" "\x42" "F8\0" "\x43" "F9\0" "\x44" "F10\0" "\x45" "NUM LOCK\0"
    "\x46" "SCROLL LOCK\0" "\x47" "KP 7\0" "\x48" "KP 8\0" "\x49" "KP 9\0" "\x4A" "KP -\0"
    "\x4B" "KP 4\0" "\x4C" "KP 5\0" "\x4D" "KP 6\0" "\x4E" "KP +\0" "\x4F" "KP 1\0" "\x50" "KP 2\0"
    "\x51" "KP 3\0" "\x52" "KP 0\0" "\x53" "KP .\0" "\x54" "SYSRQ\0" "\x56" "102ND\0" "\x57" "F11\0"
    "\x58" "F12\0" "\x9C" "KP ENTER\0" "\x9D" "RCTRL\0" "\xB5" "KP /\0" "\xB7" "PRINT SCREEN\0"
    "\xB8" "RALT\0" "\xC5" "PAUSE\0" "\xC6" "BREAK\0" "\xC7" "HOME\0" "\xC8" "UP\0" "\xC9" "PAGE UP\0"
    "\xCB" "LEFT\0" "\xCD" "RIGHT\0" "\xCF" "END\0" "\xD0" "DOWN\0" "\xD1" "PAGE DOWN\0"
    "\xD2" "INSERT\0" "\xD3" "DELETE\0" "\xDB" "LWIN\0" "\xDC" "RWIN\0" "\xDD" "MENU\0";

static char name_buf[8];

extern "C" const char *kb_key_name(uint8_t key)
{
    for (const char *p = names; p < names + sizeof names - 1;) {
        const char *name = p + 1;
        if ((uint8_t)*p == key)
            return name;
        while (*p++) {
        }
    }
    // Keys that type a sign are named by it (capital letters).
    uint8_t i = 0;
    const char c = key < 0x3A ? shifted[key] : 0;
    if (c > ' ') {
        name_buf[i++] = c >= 'A' && c <= 'Z' ? c : plain[key];
    } else {
        static const char hex[] = "0123456789ABCDEF";
        if (key & 0x80) {
            name_buf[i++] = 'E';
            name_buf[i++] = '0';
            name_buf[i++] = ' ';
        }
        name_buf[i++] = hex[(key >> 4) & 7];
        name_buf[i++] = hex[key & 15];
        name_buf[i++] = 'h';
    }
    name_buf[i] = 0;
    return name_buf;
}
