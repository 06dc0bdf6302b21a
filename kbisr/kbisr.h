/* kbisr: a keyboard interrupt (interrupt 9, IRQ 1) handler for real-mode DOS.
 *
 * kb_install hooks interrupt 9 and records, per make code, which keys are held
 * now and which were pressed since last asked. Chaining mode (chain non-zero)
 * passes every byte on to the previous handler, so BIOS and DOS keyboard input
 * keep working; exclusive mode keeps the keyboard to the program. CTRL+ALT+DEL
 * or CTRL+ALT+ESC unhooks the handler at once and sets the flag that
 * kb_aborted reports. kb_remove gives interrupt 9 back; call it on every way
 * out of the program.
 *
 * Two variants: the basic one (libkbisr.a) records keys sent after the E0h
 * prefix like their twins; the extended one (libkbisrx.a) records them in bit
 * KEY_EXT, so the keypad ENTER reads as 128 and the main ENTER as 1.
 *
 * Beside the tables, in both variants: a queue of key events (kb_event), the
 * SHIFT, CTRL and ALT keys held and the lock states (kb_mods), the character
 * an event types (kb_char) and a key's name (kb_key_name). Key numbers are in
 * kbkeys.h. The queue, the modifiers and the locks are kept by a program that
 * calls kb_event, kb_peek, kb_wait, kb_struck, kb_mods, kb_flush or
 * kb_dropped: those bring a handler that
 * also records into the queue, which kb_install then hooks; a program that
 * calls none of them keeps the smaller handler. The header is C as well as
 * C++.
 */
#ifndef KBISR_H
#define KBISR_H

#include <stdint.h>
#include "kbkeys.h"

/* Far address of a function with no arguments and no result, or 0 for none:
 * declare the function with FAR_FUNCTION(name) and pass FAR_ADDR(name). */
typedef uint32_t kb_callback_t;

enum {
    SC_ESC = 0x01,
    SC_ENTER = 0x1C,
    SC_CTRL = 0x1D,
    SC_ALT = 0x38,
    SC_DEL = 0x53,
};

/* The arrows: the keypad's make codes, which the table queries take for
 * both arrows of a direction (the low 7 bits). An event carries the key's
 * own number: the grey arrow comes as SC_ARROW_UP (C8h), the keypad's as
 * SC_KP_8 (48h). In C++, an event's key compared with one of these
 * (ev.key == SC_UP) is true for either arrow, as the user of an arrow
 * means; compare with SC_ARROW_UP or SC_KP_8 for one of them, and in C
 * with SC_INDEX(ev.key) == SC_UP for either. */
enum kb_arrow {
    SC_UP = 0x48,
    SC_DOWN = 0x50,
    SC_LEFT = 0x4B,
    SC_RIGHT = 0x4D
};

#ifdef __cplusplus
template <typename K>
constexpr bool operator==(K key, kb_arrow a) { return (key & 0x7F) == (int)a; }
template <typename K>
constexpr bool operator==(kb_arrow a, K key) { return (key & 0x7F) == (int)a; }
template <typename K>
constexpr bool operator!=(K key, kb_arrow a) { return !(key == a); }
template <typename K>
constexpr bool operator!=(kb_arrow a, K key) { return !(key == a); }
constexpr bool operator==(kb_arrow a, kb_arrow b) { return (int)a == (int)b; }
constexpr bool operator!=(kb_arrow a, kb_arrow b) { return (int)a != (int)b; }
#endif

enum {
    KEY_MAIN = 0x01,  /* the key sent without prefix */
    KEY_EXT = 0x80    /* the key sent after E0h (extended variant only) */
};

/* One key event: a key went down (make), repeated while held (make with
 * KB_REPEAT) or came up (break). */
typedef struct kb_event_t {
    uint8_t key;    /* key number (kbkeys.h): make code, plus 80h after E0h */
    uint8_t flags;  /* KB_BREAK, KB_REPEAT, KB_E0, KB_LOST */
    uint8_t mods;   /* KB_SHIFT, KB_CTRL, KB_ALT, KB_NUM, KB_CAPS as this key left them */
    uint32_t time;  /* clock_ms() (platform/clock.h) when the handler took the key's
                       last byte; a KB_LOST release has the time of the bytes lost
                       or of kb_flush. The handler keeps the clock's raw registers
                       (clock_capture); kb_event, kb_peek and kb_wait make them
                       milliseconds (clock_ms_at), with the clock's days as they
                       are then: an event read more than a day after its byte may
                       be a whole day late, one read after the time of day was set
                       back has the time of its reading; none is later than
                       clock_ms() at its reading, none before the event before */
} kb_event_t;

enum {
    KB_BREAK = 0x01,   /* released; otherwise pressed */
    KB_REPEAT = 0x02,  /* a make of a key already held: the keyboard's typematic repeat */
    KB_E0 = 0x04,      /* the key's code came after E0h */
    KB_LOST = 0x08     /* a release the library made up: bytes were lost (a full
                          queue) or kb_flush ran while the key was held */
};

/* kb_mods: either side, the lock states (at the places of the BIOS's flags at
 * 40:17h), then each side. */
enum {
    KB_SHIFT = 0x0001, KB_CTRL = 0x0002, KB_ALT = 0x0004,
    KB_SCROLL = 0x0010, KB_NUM = 0x0020, KB_CAPS = 0x0040,
    KB_LSHIFT = 0x0100, KB_RSHIFT = 0x0200, KB_LCTRL = 0x0400,
    KB_RCTRL = 0x0800, KB_LALT = 0x1000, KB_RALT = 0x2000
};
/* kb_mods: the Windows keys (E0h 5Bh left, E0h 5Ch right: KB_WIN either) and
 * the Menu key (E0h 5Dh). They type nothing; events carry them as keys
 * (SC_LWIN, SC_RWIN, SC_MENU), their mods do not. */
enum { KB_WIN = 0x0008, KB_MENU = 0x0080, KB_LWIN = 0x4000, KB_RWIN = 0x8000 };

#ifdef __cplusplus
extern "C" {
#endif
void kb_install(int16_t chain, kb_callback_t callback);
void kb_remove(void);
int16_t kb_pressed(int16_t scan);  /* held now or pressed since last asked */
int16_t kb_down(int16_t scan);     /* held now; forgets the press as well */
int16_t kb_aborted(void);          /* 1 after a hard abort */

/* Pressed since last asked, without the held state; forgets the press. */
int16_t kb_latched(int16_t scan);

/* The oldest key event into *ev and 1, or 0 when none waits; never waits.
 * The queue holds the last 255 keyboard bytes not yet read; when it is full a
 * new byte is dropped and counted (kb_dropped), and the keys then held are
 * released by KB_LOST events where the lost bytes were. Pause is one key
 * (SC_PAUSE); the SHIFT codes keyboards send around the grey keys, the
 * keyboard's replies (FAh, FEh, EEh) and its error codes (00h, FFh) are no
 * events. */
int16_t kb_event(kb_event_t *ev);
/* The oldest key event into *ev and 1, as kb_event gives it, but left in the
 * queue: the next kb_peek or kb_event gives it again. 0 when none waits. */
int16_t kb_peek(kb_event_t *ev);
/* The oldest key event into *ev and 1, waiting for one with the processor
 * halted (hlt, interrupts enabled: the keyboard's and the timer's interrupts
 * end each wait); 0 once the queue is empty and the handler is gone: after
 * the hard-abort chord (whose own key events come first), kb_remove, or
 * before kb_install. */
int16_t kb_wait(kb_event_t *ev);
/* Pressed since last asked, as kb_latched, but a typematic repeat (a make of
 * a key the table holds down already) is no press: a key held for seconds
 * is struck once. Forgets the press. A key held since before kb_install
 * reads as struck at its first repeat. Kept by the event queue's handler:
 * a program that calls it has the queue. */
int16_t kb_struck(int16_t scan);
/* Keyboard bytes dropped since kb_install; stops at FFFFFFFFh. */
uint32_t kb_dropped(void);
/* Forgets every queued event and every latch (what kb_pressed and kb_latched
 * would report of past presses); keys held are released by KB_LOST events. */
void kb_flush(void);

/* SHIFT, CTRL, ALT, the Windows and Menu keys held now and the lock states
 * (KB_ bits above), right in both modes: the handler toggles the locks
 * itself, and in exclusive mode the BIOS's lock flags with them, and its
 * light bits (40:97h) to agree, so that the BIOS never sends the lights
 * itself while the program holds the keyboard (a BIOS that does takes the
 * next key byte for the keyboard's answer). When the BIOS gets the keyboard
 * back its light bits say what the keyboard shows, and it sends the lights
 * at its next int 16h. The library sends the keyboard nothing (but see
 * kb_set_leds). */
uint16_t kb_mods(void);

/* The character an event types on the layout set (US until kb_set_layout),
 * 0 for none: docs/api.md. */
uint8_t kb_char(const kb_event_t *ev);
/* The layouts kb_char types with, one per country; each is described in
 * docs/api.md (Layouts) and linked only into a program that names it. */
typedef struct kb_layout_t kb_layout_t;
extern const kb_layout_t kb_layout_uk, kb_layout_de, kb_layout_fr, kb_layout_it, kb_layout_es;
#define KB_LAYOUT_US ((const kb_layout_t *)0)
void kb_set_layout(const kb_layout_t *layout);    /* the layout to type with; forgets a dead key */
const kb_layout_t *kb_get_layout(void);           /* the layout set, KB_LAYOUT_US until set */
const char *kb_layout_name(const kb_layout_t *layout);  /* its two letters: "US", "UK", ... */
/* The characters an event types: a second one, in the high byte, after a
 * dead key the character does not go with. */
uint16_t kb_chars(const kb_event_t *ev);

/* A key number's name ("A", "F1", "LSHIFT", "KP ENTER", "PAUSE"); keys
 * without a name read as their code in hex ("7Ch", "E0 7Ch"), in a buffer the
 * next call may overwrite. */
const char *kb_key_name(uint8_t key);

/* Keyboard bytes taken since kb_install from the BIOS's keyboard intercept
 * (int 15h, AH = 4Fh) rather than from interrupt 9: a BIOS that reads the
 * keyboard itself (SeaBIOS with a USB keyboard) raises no IRQ 1. Stops at
 * FFFFh. A program that sees no key at all, neither by interrupt 9 nor here,
 * runs on a BIOS that offers neither. */
uint16_t kb_intercepted(void);

/* The keyboard's lights and typematic rate. A program that calls any of
 * these four gets the handler that talks to the keyboard (linked only then):
 * in exclusive mode the lights follow the lock states from kb_install on,
 * sent (EDh and the mask) when a lock key is released with no other key held
 * (or at the first release after that leaves none held), the keyboard's
 * answers taken in the handler (FAh; FEh resends, at most three sends a byte,
 * then the command is given up) and kept from the tables, events and
 * callback. In chaining mode the BIOS owns the lights and the rate: nothing
 * is sent and these calls (but kb_set_repeat(0, 0)) return -1, as they do
 * before kb_install. A keyboard the BIOS reads itself (a USB keyboard: its
 * bytes come through the intercept, kb_intercepted() non-zero) is reached
 * by the BIOS alone: its lights follow the locks, sent by the BIOS at its
 * next int 16h (DOS console input or output, or the program's own call);
 * kb_leds reports the BIOS's light bits with KB_LEDS_BIOS; kb_set_leds with
 * a mask and kb_set_repeat with a rate return -1; kb_set_repeat(0, 0)
 * works. Until its first byte the library cannot tell it from a PS/2
 * keyboard. */
enum { KB_LEDS_LOCKS = -1 };     /* kb_set_leds: the lights follow the lock states */
enum {
    KB_LEDS_PENDING = 0x0100,    /* kb_leds: lights wanted not yet acknowledged */
    KB_LEDS_FAILED = 0x0200,     /* kb_leds: the last command was given up */
    KB_LEDS_BIOS = 0x0400        /* kb_leds: a keyboard the BIOS reads itself (see below) */
};
/* KB_SCROLL, KB_NUM, KB_CAPS on the lights whatever the locks, or
 * KB_LEDS_LOCKS; sent at the next moment no key is held. 0, or -1 refused. */
int16_t kb_set_leds(int16_t leds);
/* The lights as the keyboard acknowledged them (KB_SCROLL, KB_NUM, KB_CAPS),
 * with KB_LEDS_PENDING and KB_LEDS_FAILED. */
uint16_t kb_leds(void);
/* The typematic delay (250, 500, 750 or 1000 ms, the nearest) and period
 * between repeats (33 to 500 ms, the nearest of the keyboard's 32), sent with
 * F3h; returns the parameter byte, or -1 refused. kb_set_repeat(0, 0)
 * switches repeats off in the library itself (a make of a key already held
 * is dropped: events and the callback see one make; in chaining mode the
 * BIOS still gets it); a call with a rate switches them on again. The usual rate
 * (500 ms, 10.9 a second) is put back at kb_remove and every way out. */
int16_t kb_set_repeat(uint16_t delay_ms, uint16_t period_ms);
/* Commands given up since kb_install (no answer: see docs/api.md; or a
 * third FEh); stops at FFFFh. */
uint16_t kb_command_failures(void);

/* Inside a callback: the byte the handler is working on (the one it read from
 * port 60h); afterwards the last byte handled. */
extern volatile uint8_t kb_byte;

/* The filter. Inside a callback in chaining mode: keeps the byte being
 * handled (kb_byte), and the rest of its key's sequence, from the previous
 * handler, so that the BIOS and DOS never see it, while every other byte still
 * reaches them (hot keys beside DOS input). Kept at E0h: E0h and the key's
 * code after it; kept at E1h: Pause's triple (E1h 1Dh 45h, and its second
 * E1h 9Dh C5h kept at its own E1h); kept at a key's code after an E0h the BIOS
 * has had: the BIOS forgets the prefix. Keep a key's make and its break alike.
 * The library records every byte as before (tables, events, modifiers), and
 * the chord aborts whatever is kept. Does nothing in exclusive mode (every
 * byte is kept there) or outside a callback's byte. The callback must not
 * wait: in chaining mode the previous handler reads port 60h again, and on
 * some machines (DOSBox) the next byte replaces the current one there about
 * 0.3 ms after the handler's read. */
void kb_keep(void);
#ifdef __cplusplus
}
#endif

#endif
