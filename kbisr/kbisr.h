// kbisr: a keyboard interrupt (interrupt 9, IRQ 1) handler for real-mode DOS.
//
// kb_install hooks interrupt 9 and records, per make code, which keys are held
// now and which were pressed since last asked. Chaining mode (chain non-zero)
// passes every byte on to the previous handler, so BIOS and DOS keyboard input
// keep working; exclusive mode keeps the keyboard to the program. CTRL+ALT+DEL
// or CTRL+ALT+ESC unhooks the handler at once and sets the flag that
// kb_aborted reports. kb_remove gives interrupt 9 back; call it on every way
// out of the program.
//
// Two variants: the basic one (libkbisr.a) records keys sent after the E0h
// prefix like their twins; the extended one (libkbisrx.a) records them in bit
// KEY_EXT, so the keypad ENTER reads as 128 and the main ENTER as 1.
#ifndef KBISR_H
#define KBISR_H

#include <stdint.h>

// Far address of a function with no arguments and no result, or 0 for none:
// declare the function with FAR_FUNCTION(name) and pass FAR_ADDR(name).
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
    KEY_MAIN = 0x01,  // the key sent without prefix
    KEY_EXT = 0x80,   // the key sent after E0h (extended variant only)
};

extern "C" {
void kb_install(int16_t chain, kb_callback_t callback);
void kb_remove(void);
int16_t kb_pressed(int16_t scan);  // held now or pressed since last asked
int16_t kb_down(int16_t scan);     // held now; forgets the press as well
int16_t kb_aborted(void);          // 1 after a hard abort
}

#endif
