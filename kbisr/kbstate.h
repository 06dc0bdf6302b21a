// The library's state and the recording of one keyboard byte, apart from
// ports and vectors so that the host tests reach every case.
#ifndef KBISR_KBSTATE_H
#define KBISR_KBSTATE_H

#include <stdint.h>
#include "../platform/hw.h"
#include "kbisr.h"

#ifndef KBISR_EXTENDED
#define KBISR_EXTENDED 0
#endif

#if KBISR_EXTENDED
typedef uint8_t key_state_t;  // 80h and 81h read as 128 and 129
#else
typedef int8_t key_state_t;
#endif

extern "C" {
extern volatile int16_t hard_abort;
extern volatile int16_t chain_to_bios;
extern volatile int16_t callback_enabled;
extern volatile union far_var old_kbd_vector;
extern volatile union far_var user_callback;
#if KBISR_EXTENDED
extern volatile int16_t e0_pending;
#endif
// Not volatile: the handler is their one writer while it runs, and every
// other access sits between the compiler barriers of irq_save/irq_restore
// (queries) or goes through a volatile pointer (kb_install's clearing).
extern key_state_t key_latch[128];
extern key_state_t key_down[128];
void kb_isr(void);  // the body of the interrupt handler
}

// Records one byte in the tables.
static inline __attribute__((always_inline)) void kb_record(uint16_t code)
{
#if KBISR_EXTENDED
    if (code == 0xE0) {
        e0_pending = 1;
        return;
    }
    const uint8_t bit = e0_pending ? KEY_EXT : KEY_MAIN;
    e0_pending = 0;
#else
    const uint8_t bit = KEY_MAIN;
#endif
    const uint16_t i = code & 0x7F;
    if (code & 0x80) {
        key_down[i] &= (key_state_t)~bit;
    } else {
        key_down[i] |= (key_state_t)bit;
        key_latch[i] |= (key_state_t)bit;
    }
}

// True when CTRL, ALT and DEL or ESC are held: the hard-abort chord.
static inline __attribute__((always_inline)) bool kb_chord(void)
{
    return key_down[SC_CTRL] && key_down[SC_ALT] && (key_down[SC_DEL] || key_down[SC_ESC]);
}

#endif
