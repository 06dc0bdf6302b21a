// The handler's core: the library's state, the key tables and the questions
// asked of them, the recording of one byte, the chord, and the handler's body
// as templates that the extras (kbparts.h) compose with their own parts;
// apart from ports and vectors, so that the host tests reach every case.
#ifndef KBISR_KBCORE_H
#define KBISR_KBCORE_H

#include <stdint.h>
#include "../platform/hw.h"
#include "kbisr.h"
#include "kbparts.h"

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
// The filter (kbfilter.cpp): bytes still to keep from the previous handler in
// chaining mode, the current one included; kb_keep alone makes it non-zero.
extern volatile int16_t kb_keeping;
}

// kb_install's resets of the extras (kb_events_reset, kb_cmd_reset): the
// handler was hooked already; the BIOS had the keyboard until now (a first
// install, or from chaining mode).
enum : uint8_t { RESET_HOOKED = 1, RESET_FROM_BIOS = 2 };

// The key tables' questions, asked in one place. A key's bits in key_down:
// KEY_MAIN, and KEY_EXT after E0h in the extended variant (the basic variant
// records both twins as KEY_MAIN).
static inline __attribute__((always_inline)) uint8_t key_bits(uint16_t i)
{
    return (uint8_t)key_down[i];
}

// True when no key is held but, maybe, key i as `bit` (the key whose release
// is being handled). Not counted: index 0, where the keyboard's overrun code
// 00h lands as a make that no release follows, and the KEY_EXT bit of the
// SHIFTs, the fake SHIFTs keyboards send around the grey keys, whose release
// does not come when the real SHIFT is held at the grey key's release.
static inline __attribute__((noinline)) bool no_key_held_but(uint16_t i, uint8_t bit)
{
    for (uint16_t n = 1; n < 128; ++n) {
        uint8_t v = key_bits(n);
        if (!v)
            continue;  // most keys: one load and a test
        if (n == i)
            v &= (uint8_t)~bit;
        if (n == 0x2A || n == 0x36)
            v &= (uint8_t)~KEY_EXT;
        if (v)
            return false;
    }
    return true;
}

static inline bool no_key_held(void) { return no_key_held_but(0, 0); }

enum : uint16_t { BDA_SHIFTS = 0x17, BDA_SHIFTS2 = 0x18, BDA_KBD_STATE = 0x96, BDA_LEDS = 0x97 };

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

// A flag the handler reads once per byte, as a plain load: the compiler may
// then test it in memory (cmp), which it never does with a volatile access.
// Nothing the handler does in between writes it.
static inline __attribute__((always_inline)) int16_t flag(const volatile int16_t &f)
{
    return *const_cast<const int16_t *>(&f);
}

enum : uint16_t { KBD_DATA = 0x60, PORT_B = 0x61, PIC_CMD = 0x20, EOI = 0x20 };

// Bytes taken from the BIOS's keyboard intercept since kb_install (kb_intercepted).
extern "C" volatile uint16_t kb_intercept_count;

// The BIOS's keyboard flags for when it gets the keyboard back (kbisr.cpp).
void kb_bios_flags(bool from_table, bool ctrl_alt);
// The same from the tables with CTRL and ALT, the commands left alone: for a
// byte the filter keeps in chaining mode.
void kb_bios_flags_kept(void);

// One keyboard byte, from port 60h or from the BIOS's keyboard intercept:
// recorded by `track`, if any, for the event queue (kb_isr is built without,
// kb_isr_events with, and kb_install hooks the second when the program has
// it), then in the tables, given to the callback and tested for the chord, on
// which the keyboard goes back to the previous handler. True: the chord.
template <void (*track)(uint16_t)>
static inline __attribute__((always_inline)) bool kb_take(uint16_t code)
{
    // `track` first: it tells a make from a repeat by key_down before this byte.
    if constexpr (track != nullptr)
        track(code);
    kb_record(code);
    kb_byte = (uint8_t)code;
    if (flag(callback_enabled))
        call_far(&user_callback.whole);
    if (!kb_chord())
        return false;
    irq_disable();
    vector_write(9, old_kbd_vector.w.seg, old_kbd_vector.w.off);
    // The BIOS gets the keyboard back: it must find CTRL and ALT released,
    // or the typematic repeat of a held DEL is its CTRL+ALT+DEL. In
    // exclusive mode it missed every byte, so its SHIFT state comes from
    // the tables too.
    kb_bios_flags(!chain_to_bios, false);
    irq_enable();
    old_kbd_vector.w.seg = 0;
    old_kbd_vector.w.off = 0;
    hard_abort = 1;
    return true;
}

// What the keyboard commands (kblights.cpp) say of a byte before it is
// taken: SCREEN_TAKE it; SCREEN_ANSWER, the keyboard's answer to a command
// of the library's, which nothing else sees (the handler ends the interrupt
// itself); SCREEN_DROP, a typematic repeat switched off, which goes on to the
// previous handler in chaining mode only.
enum : uint8_t { SCREEN_TAKE = 0, SCREEN_ANSWER = 1, SCREEN_DROP = 2 };

// A byte read from port 60h, as `skip` says: recorded and so on, then on to
// the previous handler (chaining mode) or the end of interrupt.
template <void (*track)(uint16_t)>
static inline __attribute__((always_inline)) void kb_handle_code(uint16_t code, uint8_t skip)
{
    if (skip != SCREEN_ANSWER && (skip == SCREEN_DROP || !kb_take<track>(code)) && flag(chain_to_bios)) {
        if (flag(kb_keeping) == 0) {
            chain_to_handler(old_kbd_vector.whole);
            return;  // reached on the host only
        }
        kb_kept();  // kept by the filter: ended here as in exclusive mode
    }
    // With interrupts off from here to the iret: no lower-priority interrupt
    // runs on this handler's stack after the end of interrupt, and no second
    // IRQ 1 can come before the handler has left.
    irq_disable();
    const uint8_t v = inb(PORT_B);
    outb(PORT_B, v | 0x80);
    outb(PORT_B, v);
    outb(PIC_CMD, EOI);
}

// The interrupt handler's body: the byte from port 60h, then on to the
// previous handler (chaining mode) or the end of interrupt. `detour`, when
// given, may handle the byte elsewhere (true: it read it and did the rest),
// asked before the read so that nothing is kept across it.
template <void (*track)(uint16_t), bool (*detour)(void) = nullptr>
static inline __attribute__((always_inline)) void kb_handle(void)
{
    irq_enable();
    if constexpr (detour != nullptr)
        if (detour())
            return;
    kb_handle_code<track>(inb(KBD_DATA), SCREEN_TAKE);
}

// A byte the BIOS passes through its keyboard intercept (int 15h, AH = 4Fh)
// while no IRQ 1 is in service: a keyboard the BIOS reads itself (a USB
// keyboard polled from the timer), whose bytes never come through interrupt
// 9. Taken as from port 60h; the result says whether the BIOS may still use
// it (chaining mode, and not the byte that completed the chord).
bool kb_intercepted_byte(uint16_t code);
// The intercept hooked with vector 9 and given back with it (kbintercept.cpp):
// at kb_install, at kb_remove, and its saved vector forgotten at the way out.
void kb_hook15(void);
void kb_unhook15(void);
void kb_unhook15_way_out(void);
// What became of such a byte (kb_take_events): taken, the chord, or a
// typematic repeat dropped (repeats off).
// (kb_take's true, the chord, converts to TAKEN_CHORD.)
enum : uint8_t { TAKEN = 0, TAKEN_CHORD = 1, TAKEN_DROPPED = 2 };

#endif
