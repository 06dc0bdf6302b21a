// Commands to the keyboard (its lights, EDh, and its typematic rate, F3h),
// each followed by its parameter byte, and the keyboard's answers (FAh, FEh
// resend) taken by a state machine in the handler: what the handler, the
// program's calls and the host tests share (kblights.cpp has both sides).
//
// How kblights.cpp is linked and reached: kbparts.h.
//
// A command goes out in exclusive mode only, and only when nothing can be
// lost by it: no key held in the tables (the byte just taken was a key's
// release, or the program asked while nothing was held) and for a while no
// byte pending at the controller (port 64h bits 0 and 1 clear). A keyboard
// keeps the bytes it has yet to send when it receives EDh or F3h; DOSBox's
// drops them, and with no key held what it may drop is never a release.
#ifndef KBISR_KBCMD_H
#define KBISR_KBCMD_H

#include <stdint.h>
#include "../platform/hw.h"

enum : uint8_t {
    CMD_IDLE = 0,   // nothing under way
    CMD_SENT = 1,   // the command byte is out, its FAh awaited
    CMD_PARAM = 2,  // the parameter is out, its FAh awaited

    CMD_LEDS = 0xED,
    CMD_RATE = 0xF3,
    KBD_ACK = 0xFA,
    KBD_RESEND = 0xFE,

    CMD_TRIES = 3,       // sends of one byte before the command is given up
    CMD_TICKS = 3,       // BIOS ticks (55 ms) without an answer or a byte waiting: lost
    CMD_KEYS = 16,       // key bytes a keyboard may have queued before the command
    LEDS_FOLLOW = 0x80,  // kb_leds_want: the lights follow the lock states
    LEDS_NONE = 0xFF,    // kb_leds_sent: nothing sent yet
    RATE_NONE = 0xFF,    // kb_rate_want: nothing to send; kb_rate_kbd: never set
    // The rate put back at every way out: the keyboard's own after a reset,
    // 500 ms and 10.9 a second.
    RATE_USUAL = 0x2B,
};

enum : uint16_t { KBD_STATUS = 0x64, CMD_QUIET_POLLS = 1000, CMD_WAIT_POLLS = 0xFFFF };
// The polling's bound in channel 0's steps: 110 ms in mode 2 (one step a
// clock), 55 ms in mode 3 (two).
enum : uint32_t { CMD_WAIT_CLOCKS = 0x20000 };

extern "C" {
// The handler is their writer while a command is under way; the program's
// calls change them with interrupts off.
extern uint8_t kb_cmd_state;    // CMD_IDLE, CMD_SENT, CMD_PARAM
extern uint8_t kb_cmd_byte;     // the command under way
extern uint8_t kb_cmd_param;    // and its parameter
extern uint8_t kb_cmd_tries;    // sends of the byte now out
extern uint8_t kb_cmd_tick;     // 40:6Ch's low byte when it went out
extern uint8_t kb_cmd_keys;     // key bytes since the command went out
extern uint8_t kb_leds_want;    // the lights the program asked for (LED bits), or LEDS_FOLLOW
extern uint8_t kb_leds_sent;    // the lights last sent, answered or given up (LEDS_NONE)
extern uint8_t kb_rate_want;    // a rate to send (RATE_NONE)
extern uint8_t kb_rate_kbd;     // the rate the keyboard acknowledged last (RATE_NONE)
extern uint8_t kb_cmd_failed;   // the last command was given up
extern uint16_t kb_cmd_failures;  // commands given up since kb_install; stops at FFFFh
extern uint8_t kb_no_repeats;   // typematic repeats are dropped

// kbparts.h declares the parts the others call: kb_cmd_reset, kb_install's
// (from the BIOS's hands the lights it sent are the ones sent); kb_cmd_finish,
// kb_remove's and the way out's (interrupts off on return as on entry): a
// command under way finished and the rate put back, by polling the
// controller with interrupts off, bounded; kb_cmd_screen, the byte in kb_byte
// while the commands have work (a command under way or due, repeats off):
// SCREEN_TAKE, SCREEN_ANSWER or SCREEN_DROP (kbcore.h); kb_cmd_drop, a byte
// of the BIOS's intercept with repeats off.
// After a byte went to the tables (or from the program, interrupts off): the
// next command due, if it is one and the moment is right.
void kb_cmd_next(void);
}

#endif
