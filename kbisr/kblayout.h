// A keyboard layout for kb_char (kblayout.cpp), and the US one it falls back
// on (kbtext.cpp).
#ifndef KBISR_KBLAYOUT_H
#define KBISR_KBLAYOUT_H

#include <stdint.h>
#include "kbisr.h"

// Characters of code page 850 by make code, 00h to 39h, and at 3Ah the key
// beside the left SHIFT (56h); 0 types nothing. In the planes, 1 to 5 are the
// dead keys (DEAD_ below).
enum : uint8_t { LAYOUT_KEYS = 0x3B, LAYOUT_102ND = 0x3A };
enum : uint8_t { DEAD_GRAVE = 1, DEAD_ACUTE, DEAD_CIRCUMFLEX, DEAD_DIAERESIS, DEAD_TILDE, DEAD_LAST = DEAD_TILDE };

struct kb_layout_t {
    char name[3];                      // "UK", "DE", ... (kb_layout_name)
    uint8_t caps[8];                   // the keys CAPS LOCK capitalises, a bit per index
    uint8_t plain[LAYOUT_KEYS];
    uint8_t shifted[LAYOUT_KEYS];
    uint8_t altgr[LAYOUT_KEYS];        // with AltGr
    uint8_t altgr_shift[LAYOUT_KEYS];  // with AltGr and SHIFT; 0: as with AltGr alone
};

// The character an event types on the US layout (kb_char without a layout).
uint8_t kb_us_char(const kb_event_t *ev);

#endif
