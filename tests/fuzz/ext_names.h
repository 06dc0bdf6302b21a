// Forced into the second, extended-variant build of kbisr/kbisr.cpp for the
// fuzz target: every external name of the library gets an ext_ prefix, so
// that the basic and the extended variant link into one program.
#ifndef KBISR_FUZZ_EXT_NAMES_H
#define KBISR_FUZZ_EXT_NAMES_H

#define kb_install ext_kb_install
#define kb_remove ext_kb_remove
#define kb_pressed ext_kb_pressed
#define kb_down ext_kb_down
#define kb_aborted ext_kb_aborted
#define kb_isr ext_kb_isr
#define hard_abort ext_hard_abort
#define chain_to_bios ext_chain_to_bios
#define callback_enabled ext_callback_enabled
#define old_kbd_vector ext_old_kbd_vector
#define user_callback ext_user_callback
#define e0_pending ext_e0_pending
#define key_latch ext_key_latch
#define key_down ext_key_down

#endif
