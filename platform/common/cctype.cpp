// <ctype.h> in the C locale (ASCII): each class a range test or two, no
// table. EOF (-1), like any value outside 0..127, is in no class: the
// unsigned differences below are then out of range.
#include "../include/ctype.h"

// c in first..last.
static inline int in(int c, int first, int last)
{
    return static_cast<unsigned>(c - first) <= static_cast<unsigned>(last - first);
}

int KB_LIBC_NAME(isdigit)(int c) { return in(c, '0', '9'); }
int KB_LIBC_NAME(isupper)(int c) { return in(c, 'A', 'Z'); }
int KB_LIBC_NAME(islower)(int c) { return in(c, 'a', 'z'); }
// ASCII capitals and small letters differ in bit 5 alone.
int KB_LIBC_NAME(isalpha)(int c) { return in(c | 0x20, 'a', 'z'); }
int KB_LIBC_NAME(isalnum)(int c) { return in(c | 0x20, 'a', 'z') || in(c, '0', '9'); }
int KB_LIBC_NAME(isxdigit)(int c) { return in(c | 0x20, 'a', 'f') || in(c, '0', '9'); }
int KB_LIBC_NAME(isspace)(int c) { return c == ' ' || in(c, '\t', '\r'); }  // HT LF VT FF CR
int KB_LIBC_NAME(isblank)(int c) { return c == ' ' || c == '\t'; }
int KB_LIBC_NAME(iscntrl)(int c) { return in(c, 0, 0x1F) || c == 0x7F; }
int KB_LIBC_NAME(isprint)(int c) { return in(c, ' ', '~'); }
int KB_LIBC_NAME(isgraph)(int c) { return in(c, '!', '~'); }
int KB_LIBC_NAME(ispunct)(int c) { return in(c, '!', '~') && !KB_LIBC_NAME(isalnum)(c); }
int KB_LIBC_NAME(toupper)(int c) { return in(c, 'a', 'z') ? c - 0x20 : c; }
int KB_LIBC_NAME(tolower)(int c) { return in(c, 'A', 'Z') ? c + 0x20 : c; }
