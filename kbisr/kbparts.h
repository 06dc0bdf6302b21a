// The handler's parts and the calls between them, declared once. A program
// links an extra by calling one of its operations (the linker takes an
// archive member for its strong references only); the core and the extras
// below it reach each extra through a weak reference, null (or an empty
// default) when the program has not linked it. Every provider includes this
// header with its own *_DEFINITIONS defined, so its definitions are strong and
// one that drifts from its declaration here fails to compile.
//
// The handler kb_install hooks (kb_handler, kbisr.cpp): the largest the
// program has linked, since it linked the operations that need it:
//   kb_isr           the core: tables, callback, chord (kbisr.cpp);
//   kb_isr_events    the core with the event queue, the modifiers and the
//                    locks (kbevent.cpp: kb_event, kb_peek, kb_wait,
//                    kb_struck, kb_mods, kb_flush, kb_dropped);
//   kb_isr_commands  that with the keyboard commands' screen first while they
//                    have work (kblights.cpp: kb_set_leds, kb_leds,
//                    kb_set_repeat, kb_command_failures; it brings the
//                    events, whose lock states it sends).
// The filter (kbfilter.cpp, kb_keep) adds no handler: the core calls kb_kept
// only while kb_keeping is non-zero, which kb_keep alone makes it.
#ifndef KBISR_KBPARTS_H
#define KBISR_KBPARTS_H

#include <stdint.h>
#include "../platform/hw.h"

#ifdef KBISR_EVENT_DEFINITIONS
#define KB_EVENTS_PART
#else
#define KB_EVENTS_PART __attribute__((weak))
#endif
#ifdef KBISR_COMMAND_DEFINITIONS
#define KB_COMMANDS_PART
#else
#define KB_COMMANDS_PART __attribute__((weak))
#endif
#ifdef KBISR_FILTER_DEFINITIONS
#define KB_FILTER_PART
#else
#define KB_FILTER_PART __attribute__((weak))
#endif

extern "C" {
// kbevent.cpp. Without it: the core's handler; kb_install resets nothing
// more; a byte from the BIOS's intercept goes to the tables alone.
void kb_isr_events(void) KB_EVENTS_PART;
void kb_events_reset(uint8_t how) KB_EVENTS_PART;  // how: RESET_ bits (kbcore.h)
uint8_t kb_take_events(uint16_t code) KB_EVENTS_PART;  // TAKEN, TAKEN_CHORD, TAKEN_DROPPED
// The BIOS gets the keyboard (from_table: from exclusive mode); an empty
// default in kbisr.cpp.
void kb_events_give_back(bool from_table) KB_EVENTS_PART;

// kblights.cpp. Without it: the events' handler; nothing to reset or to
// finish when the BIOS gets the keyboard; no repeat is dropped.
void kb_isr_commands(void) KB_COMMANDS_PART;
void kb_cmd_reset(uint8_t how) KB_COMMANDS_PART;    // from kb_events_reset
void kb_cmd_finish(void) KB_COMMANDS_PART;          // from kb_events_give_back
bool kb_cmd_drop(uint16_t code) KB_COMMANDS_PART;   // from kb_take_events
uint8_t kb_cmd_screen(void) KB_COMMANDS_PART;       // from kb_isr_commands' detour (kbevent.cpp)

// kbfilter.cpp: a byte kept from the previous handler in chaining mode.
// Without it kb_keeping stays zero and it is never called.
void kb_kept(void) KB_FILTER_PART;

#ifdef PLATFORM_DOS
// The handlers' interrupt entries (INTERRUPT_HANDLER).
extern char kb_isr_events_entry[] KB_EVENTS_PART;
extern char kb_isr_commands_entry[] KB_COMMANDS_PART;
#endif
}

// Whether the program has linked a handler: its entry on DOS, its body on
// the host.
#ifdef PLATFORM_DOS
#define KB_LINKED(handler) (handler##_entry != 0)
#else
#define KB_LINKED(handler) (handler != 0)
#endif

#endif
