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
 * calls kb_event, kb_mods, kb_flush or kb_dropped: those bring a handler that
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
    SC_UP = 0x48,
    SC_DOWN = 0x50,
    SC_LEFT = 0x4B,
    SC_RIGHT = 0x4D,
};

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
/* Keyboard bytes dropped since kb_install; stops at FFFFFFFFh. */
uint32_t kb_dropped(void);
/* Forgets every queued event and every latch (what kb_pressed and kb_latched
 * would report of past presses); keys held are released by KB_LOST events. */
void kb_flush(void);

/* SHIFT, CTRL, ALT held now and the lock states (KB_ bits above), right in
 * both modes: the handler toggles the locks itself, and in exclusive mode the
 * BIOS's lock flags with them, from which the BIOS sets the keyboard's lights
 * once it has the keyboard back (the library sends the keyboard nothing: a
 * command may make it drop keys it has yet to send; but see kb_set_leds). */
uint16_t kb_mods(void);

/* The character an event types on a US keyboard with its SHIFT, CTRL, CAPS
 * LOCK and NUM LOCK state: letters, digits, signs, space, 8 (BACKSPACE), 9
 * (TAB), 13 (both ENTER keys), 27 (ESC), CTRL+letter 1 to 26; 0 for a break,
 * for keys that type nothing and for any key with ALT. Repeats type again. */
uint8_t kb_char(const kb_event_t *ev);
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
 * callback; the BIOS's light bits (40:97h bits 0-2) follow. In chaining mode
 * the BIOS owns the lights and the rate: nothing is sent and these calls
 * (but kb_set_repeat(0, 0)) return -1, as they do before kb_install. */
enum { KB_LEDS_LOCKS = -1 };     /* kb_set_leds: the lights follow the lock states */
enum {
    KB_LEDS_PENDING = 0x0100,    /* kb_leds: lights wanted not yet acknowledged */
    KB_LEDS_FAILED = 0x0200      /* kb_leds: the last command was given up */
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
 * BIOS still gets it); any other call switches them on again. The usual rate
 * (500 ms, 10.9 a second) is put back at kb_remove and every way out. */
int16_t kb_set_repeat(uint16_t delay_ms, uint16_t period_ms);
/* Commands given up since kb_install (no answer within 3 BIOS ticks, or a
 * third FEh); stops at FFFFh. */
uint16_t kb_command_failures(void);

/* Inside a callback: the byte the handler is working on (the one it read from
 * port 60h); afterwards the last byte handled. */
extern volatile uint8_t kb_byte;
#ifdef __cplusplus
}
#endif

#endif
