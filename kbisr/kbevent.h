// The event queue and the modifier and lock state: what the handler and the
// reader share (kbevent.cpp has both sides), apart from ports and vectors so
// that the host tests reach every case.
//
// The handler does the least it can. Most bytes cost the clock's raw moment
// (clock_capture), a table lookup and a store into the queue; the few that
// touch the prefix state, SHIFT, CTRL, ALT or a lock (and the byte after a
// prefix) take a longer path. Events, and their times, are made from the
// queue when the program reads it.
//
// How kbevent.cpp is linked and reached (its handler kb_isr_events, the
// reset, the give-back): kbparts.h.
#ifndef KBISR_KBEVENT_H
#define KBISR_KBEVENT_H

#include <stdint.h>
#include "../platform/clock.h"
#include "../platform/hw.h"
#include "kbisr.h"

// A queue entry: the byte (kb_qcode) and its context (kb_qctx): KB_SHIFT,
// KB_CTRL, KB_ALT, KB_NUM and KB_CAPS as the byte left them; the prefix state
// the byte came in (CTX_PREFIX); CTX_LOST when bytes were dropped after this
// entry.
enum : uint8_t {
    CTX_MODS = KB_SHIFT | KB_CTRL | KB_ALT | KB_NUM | KB_CAPS,
    CTX_PREFIX = 0x18,
    PRE_NONE = 0x00,
    PRE_E0 = 0x08,     // after E0h
    PRE_E1 = 0x10,     // after E1h
    PRE_E1_1D = 0x18,  // after E1h 1Dh (or 9Dh): Pause's last byte may follow
    CTX_LOST = 0x80,
};

// kb_keys: the sides held (KB_LSHIFT to KB_RALT), the lock states (KB_SCROLL,
// KB_NUM, KB_CAPS) and the lock keys held (the lock state's bit >> 4, so that
// a typematic repeat toggles nothing).
enum : uint16_t { KEYS_SIDES = 0x3F00, KEYS_LOCKS = KB_SCROLL | KB_NUM | KB_CAPS };
// The Windows keys (KB_LWIN, KB_RWIN) and the Menu key (KB_MENU) held, at
// their places in kb_mods.
enum : uint16_t { KEYS_WIN = KB_LWIN | KB_RWIN | KB_MENU };
enum : uint8_t { LEDS_DOUBT = 0x80 };  // kb_leds_kbd

// kb_class, by a byte's low 7 bits: 0 for most; for a key the handler
// follows, the number of its bit in kb_keys, with CL_TWIN when the key sent
// after E0h has the next bit (the right CTRL and ALT; after E0h the others
// are fake SHIFTs and Break, followed by nothing) and CL_LOCK for a lock key;
// CL_BYTE where the whole byte decides (E0h, E1h, the replies FAh FEh EEh).
// CL_E0 for a key followed only when sent after E0h (the Windows and Menu
// keys; their codes without the prefix are no key the handler follows).
enum : uint8_t { CL_TWIN = 0x10, CL_LOCK = 0x20, CL_BYTE = 0x40, CL_E0 = 0x80, CL_BIT = 0x0F };

#ifdef KBISR_EVENT_DEFINITIONS
#define KB_WEAK
#else
#define KB_WEAK __attribute__((weak))
#endif

extern "C" {
// Not volatile: inside the handler nothing else runs, so its accesses need no
// order; the reader reads the head and the entry and writes the tail in that
// order through volatile accesses (KB_VOLATILE). The entry at kb_head is
// always free: a full queue holds 255.
extern uint8_t kb_qcode[256] KB_WEAK;
extern uint8_t kb_qctx[256] KB_WEAK;
// The clock's raw moment when the byte came (clock_capture), made into
// milliseconds by the reader (clock_ms_at): the handler's part is a few port
// reads and stores. Taken at the handler's start into the entry at kb_head
// (always free), before kb_queue_put fills the rest of it.
extern struct clock_moment kb_qmoment[256] KB_WEAK;
extern uint8_t kb_head KB_WEAK;  // next entry the handler fills; written by it alone
extern uint8_t kb_tail KB_WEAK;  // next entry to read; written by the reader alone
// Written by the handler alone while it runs; read between the compiler
// barriers of irq_save/irq_restore.
extern uint32_t kb_drops KB_WEAK;  // bytes that found the queue full
extern uint8_t kb_prefix KB_WEAK;  // the prefix state after the last byte (PRE_)
extern uint8_t kb_ctx KB_WEAK;     // the context's modifiers after the last byte
extern uint16_t kb_keys;
extern const uint8_t kb_class[128] KB_WEAK;
// The reader's: keys the events read so far left held, by key number, and
// whether they are to be released before the next queued event.
extern uint8_t kb_held_keys[32];
extern uint8_t kb_release;
extern uint8_t kb_last_mods;  // the modifiers of the last entry read
extern uint32_t kb_last_time;  // the time of the last entry read (or of kb_flush)
// kb_struck's latch, by a byte's low 7 bits and with the variant's bit as in
// key_latch, set by the handler for a make of a key key_down did not hold.
extern uint8_t kb_strikes[128];
// Non-zero while the keyboard commands (kblights.cpp) want to see the bytes:
// a command under way or due, or repeats dropped.
extern uint8_t kb_cmd_active;
// The lights the keyboard shows, as far as the library knows (the LED bits of
// 40:97h, bits 0-2), with LEDS_DOUBT once a light command was given up: read
// from 40:97h when the library takes the keyboard from the BIOS, set by the
// keyboard commands at the keyboard's answer, written back to 40:97h when the
// BIOS gets the keyboard from exclusive mode (kb_events_give_back).
extern uint8_t kb_leds_kbd;
}
// The event handler's body with the keyboard commands' detour, which
// kblights.cpp's kb_isr_events runs.
void kb_isr_events_commands(void);
extern "C" {
}
// kb_events_reset (kbparts.h), kb_install's part: an empty queue, no drops,
// no keys held in the events; a first install (no RESET_HOOKED) also takes
// the modifiers and locks from the BIOS's flags and forgets a prefix.

#define KB_VOLATILE(x) (*(volatile __typeof__(x) *)&(x))

// Puts a byte into the queue, with kb_ctx and the prefix state it came in
// (kb_ctx read last, which spares the handler a register).
static inline __attribute__((always_inline)) void kb_queue_put(uint16_t code, uint8_t prefix)
{
    const uint8_t h = kb_head;
    const uint8_t n = (uint8_t)(h + 1);
    if (n == kb_tail) {
        // Full: the newest entry says bytes were lost after it; the count
        // stops at its largest value rather than wrap.
        kb_qctx[(uint8_t)(h - 1)] |= CTX_LOST;
        if (kb_drops != 0xFFFFFFFFu)
            ++kb_drops;
    } else {
        kb_qcode[h] = (uint8_t)code;
        kb_qctx[h] = (uint8_t)(KB_VOLATILE(kb_ctx) | prefix);
        kb_head = n;
    }
}

#endif
